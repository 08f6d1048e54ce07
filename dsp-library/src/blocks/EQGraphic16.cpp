/*
 * Sixteen fixed-frequency EQ bands, from 25 Hz to 20 kHz, run as one equaliser over a block of DSP
 * addresses. The constructor builds each band through one helper and owns it from then on. Reset,
 * plot and the settings records reach the bands through the same ordered array, while callers
 * adjust a single band through its accessor.
 */
#include "zeltadsp/EQGraphic16.h"

#include "EQPlotSum.h"

namespace {

constexpr float kGraphicQ = 2.15f;

// Bands sit five addresses apart: with address 100, index 3 starts at 115 and index 15 at 175.
std::unique_ptr<EQGraphic> band(uint16_t address, int index, uint16_t frequency)
{
	return std::make_unique<EQGraphic>(static_cast<uint16_t>(address + 5 * index), frequency,
					   0.0f, kGraphicQ, false);
}

}  // namespace

EQGraphic16::EQGraphic16(uint16_t address)
	: _mChannel25Hz(band(address, 0, 25)),
	  _mChannel40Hz(band(address, 1, 40)),
	  _mChannel63Hz(band(address, 2, 63)),
	  _mChannel100Hz(band(address, 3, 100)),
	  _mChannel160Hz(band(address, 4, 160)),
	  _mChannel250Hz(band(address, 5, 250)),
	  _mChannel400Hz(band(address, 6, 400)),
	  _mChannel630Hz(band(address, 7, 630)),
	  _mChannel1000Hz(band(address, 8, 1000)),
	  _mChannel1600Hz(band(address, 9, 1600)),
	  _mChannel2500Hz(band(address, 10, 2500)),
	  _mChannel4000Hz(band(address, 11, 4000)),
	  _mChannel6300Hz(band(address, 12, 6300)),
	  _mChannel10000Hz(band(address, 13, 10000)),
	  _mChannel16000Hz(band(address, 14, 16000)),
	  _mChannel20000Hz(band(address, 15, 20000))
{
}

EQGraphic16::~EQGraphic16() = default;

// Lowest frequency first. The settings records pair this order with their keys by index, so entry
// 3 must stay the 100 Hz band or GEQ100HZ would load into another one.
std::array<EQGraphic*, 16> EQGraphic16::mBands()
{
	return {_mChannel25Hz.get(),   _mChannel40Hz.get(),   _mChannel63Hz.get(),
		_mChannel100Hz.get(),  _mChannel160Hz.get(),  _mChannel250Hz.get(),
		_mChannel400Hz.get(),  _mChannel630Hz.get(),  _mChannel1000Hz.get(),
		_mChannel1600Hz.get(), _mChannel2500Hz.get(), _mChannel4000Hz.get(),
		_mChannel6300Hz.get(), _mChannel10000Hz.get(), _mChannel16000Hz.get(),
		_mChannel20000Hz.get()};
}

// Flattens the curve by boost alone; frequency and Q stay as built.
uint8_t EQGraphic16::mResetEQ()
{
	for (EQGraphic* b : mBands())
		b->mSetBoost(0.0f);
	return eDSPReturnSuccess;
}

// Band levels add in dB, so +3 and +2 at one point plot as +5.
std::vector<std::pair<float, float>> EQGraphic16::mGetPlot(uint32_t points)
{
	return zeltadsp::sumPlots(mBands(), points, 1);
}

// The accessors lend their pointers: the equaliser still owns the band, so none may outlive it.
EQGraphic* EQGraphic16::mChannel25Hz() { return _mChannel25Hz.get(); }
EQGraphic* EQGraphic16::mChannel40Hz() { return _mChannel40Hz.get(); }
EQGraphic* EQGraphic16::mChannel63Hz() { return _mChannel63Hz.get(); }
EQGraphic* EQGraphic16::mChannel100Hz() { return _mChannel100Hz.get(); }
EQGraphic* EQGraphic16::mChannel160Hz() { return _mChannel160Hz.get(); }
EQGraphic* EQGraphic16::mChannel250Hz() { return _mChannel250Hz.get(); }
EQGraphic* EQGraphic16::mChannel400Hz() { return _mChannel400Hz.get(); }
EQGraphic* EQGraphic16::mChannel630Hz() { return _mChannel630Hz.get(); }
EQGraphic* EQGraphic16::mChannel1000Hz() { return _mChannel1000Hz.get(); }
EQGraphic* EQGraphic16::mChannel1600Hz() { return _mChannel1600Hz.get(); }
EQGraphic* EQGraphic16::mChannel2500Hz() { return _mChannel2500Hz.get(); }
EQGraphic* EQGraphic16::mChannel4000Hz() { return _mChannel4000Hz.get(); }
EQGraphic* EQGraphic16::mChannel6300Hz() { return _mChannel6300Hz.get(); }
EQGraphic* EQGraphic16::mChannel10000Hz() { return _mChannel10000Hz.get(); }
EQGraphic* EQGraphic16::mChannel16000Hz() { return _mChannel16000Hz.get(); }
EQGraphic* EQGraphic16::mChannel20000Hz() { return _mChannel20000Hz.get(); }
