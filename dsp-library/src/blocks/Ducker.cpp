#include "zeltadsp/Ducker.h"

#include <cmath>

namespace {

constexpr uint8_t kLines = 7;
constexpr uint8_t kDuckedLines = 3;
constexpr int16_t kOpen = 0;
constexpr int16_t kClosed = -144;

}  // namespace

Ducker::Ducker(uint16_t inRouterAddress, uint16_t outRouterAddress, uint16_t compCurveAddress,
	       uint16_t compTimingAddress, uint16_t selectAddress)
	: _Select(std::make_unique<Switch>(selectAddress, kInputs, false)),
	  _in(std::make_unique<RouterSimple>(inRouterAddress, kInputs, kLines)),
	  _out(std::make_unique<RouterSimple>(outRouterAddress, kLines, kInputs)),
	  _comp(std::make_unique<CompStdRMS>(compCurveAddress, compTimingAddress, false)),
	  uMaster(1),
	  sMaster("IN1"),
	  uChannels(kInputs),
	  fHold(500.0f),
	  fThreshold(-20.0f),
	  bDucked{false, false, false, false}
{
	// The compressor and routers already exist here, so the defaults can be sent. The hold and
	// threshold calls repeat the initial field values, yet still reach the compressor.
	_comp->mSetRatio(100.0f);
	mSetDuckHoldmS(500.0f);
	mSetDuckingThrehold(-20.0f);
	mInitDucker();
}

Ducker::~Ducker() = default;

void Ducker::mSetInCross(uint8_t input, uint8_t line)
{
	// Makes the line carry exactly one input: that crosspoint is set to 0 dB and the others to
	// -144 dB. Other lines are not touched.
	for (uint8_t j = 0; j < kInputs; j++)
		_in->mSetCrossGain(j, line, j == input ? kOpen : kClosed);
	CLog::Write(1, "In Cross\n");
}

void Ducker::mSetOutCross(uint8_t line, uint8_t output)
{
	for (uint8_t j = 0; j < kLines; j++)
		_out->mSetCrossGain(j, output, j == line ? kOpen : kClosed);
	CLog::Write(1, "Out Cross\n");
}

void Ducker::mInitDucker()
{
	// Starts with nothing ducked: ducked lines closed, direct lines open.
	for (uint8_t line = 0; line < kLines; line++)
		_in->mSetOutputGain(line, line < kDuckedLines ? kClosed : kOpen);
	for (uint8_t o = 0; o < kInputs; o++)
		_out->mSetOutputGain(o, kOpen);

	for (uint8_t line = 0; line < kDuckedLines; line++)
		mSetInCross(line, line);
	for (uint8_t i = 0; i < kInputs; i++)
		mSetInCross(i, static_cast<uint8_t>(kDuckedLines + i));
	for (uint8_t o = 0; o < kInputs; o++)
		mSetOutCross(static_cast<uint8_t>(kDuckedLines + o), o);
}

void Ducker::mUpdateDucker()
{
	CLog::Write(1, "Duck Update!!!!!!!!!!!!!!!!!!!!!!!\n");
	uint8_t k = 0;
	for (uint8_t i = 0; i < kInputs; i++) {
		const uint8_t direct = static_cast<uint8_t>(kDuckedLines + i);
		// The master is one of the four, so at most three inputs take
		// the three ducked lines.
		if (bDucked[i] && i + 1 != uMaster && k < kDuckedLines) {
			mSetInCross(i, k);
			mSetOutCross(k, i);
			// Each ducked input leaves its direct line, so its output is fed by the ducked line
			// alone.
			_in->mSetOutputGain(direct, kClosed);
			_in->mSetOutputGain(k, kOpen);
			k++;
		} else {
			_in->mSetOutputGain(direct, kOpen);
			mSetOutCross(direct, i);
		}
	}
	for (; k < kDuckedLines; k++)
		_in->mSetOutputGain(k, kClosed);
}

// The arrays hold four inputs whatever a settings file said.
bool Ducker::mIsInput(uint8_t input) const
{
	// Inputs count from 1 here, so callers subtract 1 for the arrays. With uChannels at 2, inputs
	// 3 and 4 are refused.
	return input >= 1 && input <= uChannels && input <= kInputs;
}

uint8_t Ducker::mSetMaster(uint8_t master)
{
	if (!mIsInput(master))
		return eDSPReturnFailure;
	const bool same = master == uMaster;
	// The new master's duck flag is kept but ignored while it is master; it ducks again once
	// another input takes over.
	uMaster = master;
	sMaster = "IN" + std::to_string(master);
	// The switch counts from 0, the master from 1.
	_Select->mSetActive(static_cast<uint8_t>(master - 1));
	mUpdateDucker();
	return same ? eDSPReturnNoUpdate : eDSPReturnSuccess;
}

uint8_t Ducker::mSetMaster(std::string name)
{
	for (uint8_t m = 1; m <= kInputs; m++)
		if (name == "IN" + std::to_string(m))
			return mSetMaster(m);
	return eDSPReturnFailure;
}

uint8_t Ducker::mGetMaster()
{
	return uMaster;
}

std::string Ducker::mGetMasterStr()
{
	if (uMaster >= 1 && uMaster <= kInputs)
		return "IN" + std::to_string(uMaster);
	return "";
}

uint8_t Ducker::mSetDuckEnabled(uint8_t input)
{
	if (!mIsInput(input))
		return eDSPReturnFailure;
	const bool already = bDucked[input - 1];
	bDucked[input - 1] = true;
	mUpdateDucker();
	return already ? eDSPReturnNoUpdate : eDSPReturnSuccess;
}

uint8_t Ducker::mSetDuckDisabled(uint8_t input)
{
	if (!mIsInput(input))
		return eDSPReturnFailure;
	bDucked[input - 1] = false;
	mUpdateDucker();
	return eDSPReturnSuccess;
}

bool Ducker::mGetDuckEnabled(uint8_t input)
{
	if (!mIsInput(input))
		return false;
	return bDucked[input - 1];
}

uint8_t Ducker::mSetDuckHoldmS(float ms)
{
	if (_comp->mSetHoldMS(ms) != eDSPReturnSuccess)
		return eDSPReturnFailure;
	const bool same = ms == fHold;
	fHold = ms;
	_comp->mSetHoldMS(ms);
	return same ? eDSPReturnNoUpdate : eDSPReturnSuccess;
}

uint8_t Ducker::mSetDuckingThrehold(float dB)
{
	// The side chain limits any number to its range, but a value that is
	// not a number cannot be kept as the ducker's setting.
	if (!std::isfinite(dB))
		return eDSPReturnFailure;
	if (_comp->mSetThreshold(dB) != eDSPReturnSuccess)
		return eDSPReturnFailure;
	const bool same = dB == fThreshold;
	// Keeps the value asked for, so the getter returns that and not a limited one.
	fThreshold = dB;
	_comp->mSetThreshold(dB);
	return same ? eDSPReturnNoUpdate : eDSPReturnSuccess;
}

float Ducker::mGetDuckHoldmS()
{
	return fHold;
}

float Ducker::mGetDuckingThreshold()
{
	return fThreshold;
}
