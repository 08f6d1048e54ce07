#pragma once
// Logic the amplifier models (AMP, AMPG1, AMPG2) share. The models differ in
// strip types, line types, addresses and texts; those come in as arguments,
// the flow lives here once so the generations cannot drift apart.
#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "zeltadsp/GPIO.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/RouterSimple.h"
#include "RecordMembers.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/ePresetOverwiteMode.h"

namespace zeltadsp::amp {

constexpr int16_t kMuted = -144;
constexpr const char* kDefaultPresetDir = "/etc/korvane/preset/";

// Every amplifier board numbers its pairs' lines alike: AB, then CD.
template <class Line>
using Slots = std::array<std::unique_ptr<Line>*, 2>;

// Opens the lines of the first `pairs` pairs, kind by kind: clip inputs
// (two a pair), bridge inputs, DisRP inputs, mute lines, then standby
// lines where the model reads them (standby slots not null).
template <class Mute, class Standby = GPIOIN>
void openPairLines(size_t pairs, Slots<GPIOIN> clips1, Slots<GPIOIN> clips2, Slots<GPIOIN> bridges,
		   Slots<GPIOIN> disRPs, Slots<Mute> mutes, Slots<Standby> standbys = {})
{
	constexpr uint32_t kClip1[2] = {506, 498}, kClip2[2] = {505, 497}, kBridge[2] = {45, 23};
	constexpr uint32_t kDisRP[2] = {504, 496}, kMute[2] = {507, 499}, kStandby[2] = {508, 500};
	for (size_t k = 0; k < pairs; ++k) {
		*clips1[k] = std::make_unique<GPIOIN>(kClip1[k]);
		*clips2[k] = std::make_unique<GPIOIN>(kClip2[k]);
	}
	for (size_t k = 0; k < pairs; ++k)
		*bridges[k] = std::make_unique<GPIOIN>(kBridge[k]);
	for (size_t k = 0; k < pairs; ++k)
		*disRPs[k] = std::make_unique<GPIOIN>(kDisRP[k]);
	for (size_t k = 0; k < pairs; ++k)
		*mutes[k] = std::make_unique<Mute>(kMute[k]);
	for (size_t k = 0; k < pairs; ++k)
		if (standbys[k])
			*standbys[k] = std::make_unique<Standby>(kStandby[k]);
}

// The pairs' temperature sensors on IIO device `device`: AB on channel 2, CD on 1.
inline void openTemps(size_t pairs, uint16_t device, Slots<Temp> temps)
{
	for (size_t k = 0; k < pairs; ++k)
		*temps[k] = std::make_unique<Temp>(device, static_cast<uint16_t>(2 - k));
}

// Network matrix (4 x 4, 0-based) one-to-one, every output at 0 dB; the
// last write's result.
inline int resetMatrix(RouterSimple& matrix)
{
	int result = 0;
	for (uint8_t o = 0; o < 4; ++o)
		result = matrix.mSetOutputGain(o, 0);
	for (uint8_t i = 0; i < 4; ++i)
		for (uint8_t o = 0; o < 4; ++o)
			result = matrix.mSetCrossGain(i, o, i == o ? 0 : kMuted);
	return result;
}

// Analog router: every input and output gain 0 dB, then the cross points
// input by input, open where open(i, o) says; the last write's result.
template <class Open>
int initRouter(Router& router, Open open)
{
	const uint8_t inputs = router.mGetInputChannels();
	const uint8_t outputs = router.mGetOutputChannels();
	int result = 0;
	for (uint8_t i = 1; i <= inputs; ++i)
		result = router.mSetInputGain(i, 0);
	for (uint8_t o = 1; o <= outputs; ++o)
		result = router.mSetOutputGain(o, 0);
	for (uint8_t i = 1; i <= inputs; ++i)
		for (uint8_t o = 1; o <= outputs; ++o)
			result = router.mSetCrossGain(i, o, open(i, o) ? 0 : kMuted);
	return result;
}

// Whether output pair (a, b), fed by inputs p and q of the first `inputs`
// router inputs, plays nothing: every cross point to it closed, both of its
// outputs muted, or one feeding input muted with all the others closed.
inline bool pairSilent(Router& r, uint8_t a, uint8_t b, uint8_t p, uint8_t q, uint8_t inputs)
{
	auto muted = [](int16_t dB) { return dB == kMuted; };
	auto closedExcept = [&](uint8_t skip) {
		for (uint8_t i = 1; i <= inputs; ++i)
			if (i != skip && !(muted(r.mGetCrossGain(i, a)) && muted(r.mGetCrossGain(i, b))))
				return false;
		return true;
	};
	return closedExcept(0) || (muted(r.mGetOutputGain(a)) && muted(r.mGetOutputGain(b))) ||
	       (muted(r.mGetInputGain(p)) && closedExcept(p)) || (muted(r.mGetInputGain(q)) && closedExcept(q));
}

inline void arm(TLVDSPControl& access, uint8_t pair, bool armed)
{
	access.mDSP()->dsp_enable_alsa_mute(pair, armed);
}

// A bridged pair (its input reads non-zero) plays mono.
inline void bridgeFrom(Switch& sw, GPIOIN& input)
{
	sw.mSetActive(input.mGetValue() != 0 ? 1 : 0);
}

// Both lines up; exactlyOne asks for the value 1 rather than any positive one.
template <class Line>
bool pairUp(Line* mute, Line* standby, bool exactlyOne)
{
	const auto m = mute->mGetValue();
	const auto s = standby->mGetValue();
	return exactlyOne ? (m == 1 && s == 1) : (m > 0 && s > 0);
}

// The input while both of its pair's lines read 1, else 1.
template <class Line>
uint16_t guarded(GPIOIN* input, Line* mute, Line* standby)
{
	return pairUp(mute, standby, true) ? input->mGetValue() : 1;
}

// Another strip carrying the same preset name as `strip`: mode 0 gets the
// empty preset, 1 the preset again, anything else loses the name.
template <class Strips, class Strip>
void changePresetName(Strips& strips, Strip& strip, ePresetOverwiteMode mode)
{
	const std::string name = strip.mGetPresetName();
	for (auto& other : strips) {
		if (other.get() == &strip || other->mGetPresetName() != name)
			continue;
		if (mode == 0)
			other->mSetPreset("");
		else if (mode == 1)
			other->mSetPreset(name);
		else
			other->mClearPresetName();
	}
}

// Strip k is named prefix and k + 1, in grey.
template <class Strips>
void labelStrips(Strips& strips, const char* prefix)
{
	for (size_t k = 0; k < strips.size(); ++k) {
		strips[k]->mSetName(prefix + std::to_string(k + 1));
		strips[k]->mSetColor("grey");
	}
}

template <class Strips, class Callback>
void watchPinkNoise(Strips& strips, size_t n, Callback cb)
{
	for (size_t k = 0; k < n; ++k)
		strips[k]->mENPNSwitch()->mSetCallback(cb);
}

// Pink noise on either strip of a pair disarms that pair; with none on
// anywhere, reevaluate() lets the router decide for all pairs.
template <class Strips, class Arm, class Reevaluate>
void pinkNoise(Strips& strips, size_t pairs, Arm arm, Reevaluate reevaluate)
{
	bool any = false;
	for (size_t p = 0; p < pairs; ++p) {
		if (strips[2 * p]->mGetENPN() || strips[2 * p + 1]->mGetENPN()) {
			arm(static_cast<uint8_t>(p), false);
			any = true;
		}
	}
	if (!any)
		reevaluate();
}

using record::kSaving;
using record::member;
using record::members;
using record::value;

// "<prefix>AB", "<prefix>CD" for the first n pairs.
template <class Ar, class Ptrs>
bool pairMembers(Ar& ar, const char* prefix, Ptrs& objects, size_t n)
{
	static const char* const kPairs[2] = {"AB", "CD"};
	bool ok = true;
	for (size_t k = 0; k < n; ++k) {
		const std::string key = std::string(prefix) + kPairs[k];
		ok &= member(ar, key.c_str(), *objects[k]);
	}
	return ok;
}

}  // namespace zeltadsp::amp
