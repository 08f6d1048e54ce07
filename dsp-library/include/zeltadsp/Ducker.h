#pragma once
// Input ducker: one of four inputs (the master) lowers chosen other inputs
// while it carries signal. A ducked input takes one of three paths through
// a side-chain compressor keyed by the master (router lines 0 to 2); the
// others go straight through on their own line (3 to 6).
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/CompStdRMS.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/Switch.h"

class Ducker {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Master IN1, nothing ducked, hold 500 ms, threshold -20 dB; the side
	// chain at ratio 100. Default chip type.
	Ducker(uint16_t inRouterAddress, uint16_t outRouterAddress, uint16_t compCurveAddress,
	       uint16_t compTimingAddress, uint16_t selectAddress);
	~Ducker();
	Ducker(const Ducker&) = delete;
	Ducker& operator=(const Ducker&) = delete;

	// 1..4; 2 otherwise.
	uint8_t mSetMaster(uint8_t master);
	// "IN1".."IN4"; 2 otherwise.
	uint8_t mSetMaster(std::string name);
	uint8_t mGetMaster();
	std::string mGetMasterStr();
	uint8_t mSetDuckEnabled(uint8_t input);
	uint8_t mSetDuckDisabled(uint8_t input);
	bool mGetDuckEnabled(uint8_t input);
	// The side chain's hold, 1..2000 ms.
	uint8_t mSetDuckHoldmS(float ms);
	// The side chain's threshold; the value asked for is kept here even
	// where the compressor limits it.
	uint8_t mSetDuckingThrehold(float dB);
	float mGetDuckHoldmS();
	float mGetDuckingThreshold();

	// Rewires the routers from the ducked marks and the master.
	void mUpdateDucker();

	// A file's "Channels" outside 1..4 is refused (the inputs stay four).
	static constexpr uint8_t kInputs = 4;

private:
	bool mIsInput(uint8_t input) const;
	void mInitDucker();
	// Line `line` of the input router takes input `input` alone.
	void mSetInCross(uint8_t input, uint8_t line);
	// Output `output` of the output router takes line `line` alone.
	void mSetOutCross(uint8_t line, uint8_t output);

	std::unique_ptr<Switch> _Select;
	std::unique_ptr<RouterSimple> _in;
	std::unique_ptr<RouterSimple> _out;
	std::unique_ptr<CompStdRMS> _comp;
	uint8_t uMaster;
	std::string sMaster;
	uint8_t uChannels;
	float fHold;
	float fThreshold;
	bool bDucked[4];
};
