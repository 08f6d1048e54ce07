#pragma once
// A small DSP model for the settings-file tests and the fuzz target: an
// analog input strip ("In1"), a plain input strip ("In2"), a switch ("SW")
// and a delay ("Delay"), under the top node "strips". Either strip can be
// left out, so a file holds exactly one strip record.
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/AmpAnalogChannel.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/Delay.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Switch.h"

namespace stripmodel {

constexpr uint8_t kGainDevice = 3;
constexpr uint16_t kSwitch = 200;
constexpr uint16_t kDelay = 300;
constexpr uint16_t kMaxDelaySamples = 1440;

// Argument i (1-based) of the analog strip; the plain strip sits 4000 above.
constexpr uint16_t analogAddress(int i)
{
	return static_cast<uint16_t>(1000 + 100 * i);
}
constexpr uint16_t inputAddress(int i)
{
	return static_cast<uint16_t>(analogAddress(i) + 4000);
}

struct Parts {
	bool analog = true;
	bool input = true;
};

class StripModel : public zeltadsp::SettingsModel {
public:
	StripModel(std::string settingsPath, Parts parts = {}) : SettingsModel("strips")
	{
		if (parts.analog)
			analog = build<AmpAnalogChannel>(analogAddress, kGainDevice);
		if (parts.input)
			input = build<InputChannel>(inputAddress);
		sw = std::make_unique<Switch>(kSwitch, 3, false);
		delay = std::make_unique<Delay>(kDelay, kMaxDelaySamples, false);
		mSetSettingsPath(std::move(settingsPath));
		loaded = mApplySettingsFile();
	}

	std::unique_ptr<AmpAnalogChannel> analog;
	std::unique_ptr<InputChannel> input;
	std::unique_ptr<Switch> sw;
	std::unique_ptr<Delay> delay;
	bool loaded = false;

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override
	{
		bool failed = false;
		if (analog)
			failed |= !zeltadsp::record::nested(ar, "In1", [&] { analog->save(ar); });
		if (input)
			failed |= !zeltadsp::record::nested(ar, "In2", [&] { input->save(ar); });
		failed |= !zeltadsp::record::nested(ar, "SW", [&] { sw->save(ar); });
		failed |= !zeltadsp::record::nested(ar, "Delay", [&] { delay->save(ar); });
		if (failed)
			CLog::Write(1, "JSON Error Strips Save");
	}
	void mLoadRecord(zeltadsp::record::In& ar) override
	{
		bool failed = false;
		if (analog)
			failed |= !zeltadsp::record::nested(ar, "In1", [&] { analog->load(ar); });
		if (input)
			failed |= !zeltadsp::record::nested(ar, "In2", [&] { input->load(ar); });
		failed |= !zeltadsp::record::nested(ar, "SW", [&] { sw->load(ar); });
		failed |= !zeltadsp::record::nested(ar, "Delay", [&] { delay->load(ar); });
		if (failed)
			CLog::Write(1, "JSON Error Strips Load");
	}

private:
	template <class T, class Address, class... Rest>
	static std::unique_ptr<T> build(Address a, Rest... rest)
	{
		return std::make_unique<T>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11),
					   a(12), a(13), a(14), a(15), a(16), a(17), a(18), a(19), a(20),
					   a(21), a(22), a(23), a(24), a(25), a(26), a(27), a(28), a(29), rest...);
	}
};

}  // namespace stripmodel
