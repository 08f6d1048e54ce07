#pragma once
// Sixteen-band graphic equaliser, 25 Hz to 20 kHz: band k at address + 5k,
// Q 2.15, default chip type.
#include <array>
#include <memory>

#include "zeltadsp/EQChannel.h"
#include "zeltadsp/RecordArchives.h"

class EQGraphic16 {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Builds and writes the sixteen flat bands.
	explicit EQGraphic16(uint16_t address);
	~EQGraphic16();
	EQGraphic16(const EQGraphic16&) = delete;
	EQGraphic16& operator=(const EQGraphic16&) = delete;

	// Boost 0 on every band.
	uint8_t mResetEQ();
	// Sum of the bands' levels at each point.
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

	EQGraphic* mChannel25Hz();
	EQGraphic* mChannel40Hz();
	EQGraphic* mChannel63Hz();
	EQGraphic* mChannel100Hz();
	EQGraphic* mChannel160Hz();
	EQGraphic* mChannel250Hz();
	EQGraphic* mChannel400Hz();
	EQGraphic* mChannel630Hz();
	EQGraphic* mChannel1000Hz();
	EQGraphic* mChannel1600Hz();
	EQGraphic* mChannel2500Hz();
	EQGraphic* mChannel4000Hz();
	EQGraphic* mChannel6300Hz();
	EQGraphic* mChannel10000Hz();
	EQGraphic* mChannel16000Hz();
	EQGraphic* mChannel20000Hz();

private:
	std::unique_ptr<EQGraphic> _mChannel25Hz;
	std::unique_ptr<EQGraphic> _mChannel40Hz;
	std::unique_ptr<EQGraphic> _mChannel63Hz;
	std::unique_ptr<EQGraphic> _mChannel100Hz;
	std::unique_ptr<EQGraphic> _mChannel160Hz;
	std::unique_ptr<EQGraphic> _mChannel250Hz;
	std::unique_ptr<EQGraphic> _mChannel400Hz;
	std::unique_ptr<EQGraphic> _mChannel630Hz;
	std::unique_ptr<EQGraphic> _mChannel1000Hz;
	std::unique_ptr<EQGraphic> _mChannel1600Hz;
	std::unique_ptr<EQGraphic> _mChannel2500Hz;
	std::unique_ptr<EQGraphic> _mChannel4000Hz;
	std::unique_ptr<EQGraphic> _mChannel6300Hz;
	std::unique_ptr<EQGraphic> _mChannel10000Hz;
	std::unique_ptr<EQGraphic> _mChannel16000Hz;
	std::unique_ptr<EQGraphic> _mChannel20000Hz;

	std::array<EQGraphic*, 16> mBands();
};
