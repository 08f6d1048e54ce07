/*
 * Builds and operates the blocks the amplifier generations have in common: preset lists, network
 * matrix, analog router, mono switches, detectors and DSP access. A derived constructor calls
 * makePresetLists(), fills _In and then calls makeBlocks(). The other methods rely on those
 * members and mostly hand them to the free functions in zeltadsp::amp.
 */
#include "zeltadsp/AmpModelBase.h"

#include "AmpModelShared.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/MaskingPreset.h"

template <class Strip, class Line>
AmpModelBase<Strip, Line>::AmpModelBase(std::string topNode) : SettingsModel(std::move(topNode))
{
}

template <class Strip, class Line>
AmpModelBase<Strip, Line>::~AmpModelBase() = default;

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::makePresetLists(std::string presetDir)
{
	_PresetList = std::make_unique<AmpPresetList>(std::move(presetDir));
	_MaskingList = std::make_unique<MaskingPresetList>();
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::makeBlocks(const Layout& at)
{
	// Dereferences each strip, so _In must be completely filled by now.
	zeltadsp::amp::labelStrips(_In, "Label ");

	_NetMatrix = std::make_unique<RouterSimple>(at.matrix, 4, 4);
	mResetInputMap();
	_AnalogRouter = std::make_unique<Router>(at.router, at.routerInputs, 4, this);
	zeltadsp::amp::initRouter(*_AnalogRouter, at.routeOpen);

	_MonoAB = std::make_unique<Switch>(at.monoAB, 1, false);
	_MonoCD = std::make_unique<Switch>(at.monoCD, 1, false);
	_MonoAB->mSetActive(1);
	_MonoCD->mSetActive(1);

	// arm() works through this object, so no pair can be armed or disarmed earlier in
	// construction.
	_DSPAccess = std::make_unique<TLVDSPControl>(0, false);
	_DetectAB = std::make_unique<SignalDetect>(at.detectAB, -70, 200.0f, false);
	_DetectCD = std::make_unique<SignalDetect>(at.detectCD, -70, 200.0f, false);
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::mChangePresetName(Strip& strip, ePresetOverwiteMode mode)
{
	zeltadsp::amp::changePresetName(_In, strip, mode);
}

template <class Strip, class Line>
int AmpModelBase<Strip, Line>::mResetInputMap()
{
	return zeltadsp::amp::resetMatrix(*_NetMatrix);
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::arm(uint8_t pair, bool armed)
{
	zeltadsp::amp::arm(*_DSPAccess, pair, armed);
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::bridgeFrom(Switch& sw, GPIOIN& input)
{
	zeltadsp::amp::bridgeFrom(sw, input);
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::mAfterLoad()
{
	// Dereferences the list unchecked, so makePresetLists() must have run before.
	_PresetList->mLoadPresets();
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::watchPinkNoise(size_t n)
{
	zeltadsp::amp::watchPinkNoise(_In, n, [this] { mPNCallbackAny(); });
}

template <class Strip, class Line>
void AmpModelBase<Strip, Line>::pinkNoise(size_t pairs)
{
	// With two pairs and noise on strip 3 alone, pair 1 is disarmed, pair 0 keeps its state and
	// visit() is skipped.
	zeltadsp::amp::pinkNoise(
		_In, pairs, [this](uint8_t pair, bool armed) { arm(pair, armed); },
		[this] { visit(_AnalogRouter.get()); });
}

template <class Strip, class Line>
bool AmpModelBase<Strip, Line>::pairUp(Line* mute, Line* standby, bool exactlyOne)
{
	return zeltadsp::amp::pairUp(mute, standby, exactlyOne);
}

template <class Strip, class Line>
uint16_t AmpModelBase<Strip, Line>::guarded(GPIOIN* input, Line* mute, Line* standby)
{
	return zeltadsp::amp::guarded(input, mute, standby);
}

// The member bodies live in this source file, so a new combination of strip and line type needs
// its own instantiation here to link.
template class AmpModelBase<AmpAnalogChannelG1, GPIODriver>;
template class AmpModelBase<AmpAnalogChannelG2, GPIOIN>;
