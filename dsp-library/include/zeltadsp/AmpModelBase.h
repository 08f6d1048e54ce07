#pragma once
// What the amplifier generations (AMPG1.h, AMPG2.h) have in common: four
// preset-carrying strips, the network matrix, the analog router (the model
// is its visitor), the mono switches, the pairs' signal detectors, lines
// and temperature sensors, and the guarded readers of those lines. Strip
// is the generation's strip type, Line the type of its mute and standby
// lines (driven on the first generation, only read on the second).
// AmpFourChannel adds the CD pair's accessors of the four-channel models.
//
// Threads: none of its own and no locks; one caller thread at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpAnalogChannelG2.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/InputValidator.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/Visitor.h"

class AmpPresetList;
class MaskingPresetList;

template <class Strip, class Line>
class AmpModelBase : public zeltadsp::SettingsModel, public Visitor, public InputValidator {
public:
	~AmpModelBase() override;

	// Another strip carrying the same preset name: mode 0 gets the empty
	// preset, 1 the preset again, anything else loses the name.
	using InputValidator::mChangePresetName;
	void mChangePresetName(Strip& strip, ePresetOverwiteMode mode) override;

	// Network matrix one-to-one, every output at 0 dB.
	int mResetInputMap();

	bool mGetAmpStandbyEnable() const { return _StandbyEnable; }

	Strip* mIN1() { return _In[0].get(); }
	Strip* mIN2() { return _In[1].get(); }
	Switch* mMonoSWAB() { return _MonoAB.get(); }
	Switch* mMonoSWCD() { return _MonoCD.get(); }
	GPIOIN* mClipABCH1() { return _ClipAB1.get(); }
	GPIOIN* mClipABCH2() { return _ClipAB2.get(); }
	GPIOIN* mBridgeAB() { return _BridgeAB.get(); }
	GPIOIN* mDisRPAB() { return _DisRPAB.get(); }
	Line* mMuteAB() { return _MuteAB.get(); }
	Router* mAnalogRouter() { return _AnalogRouter.get(); }
	// The network matrix, which the input routers also drive.
	RouterSimple* mNetworkMatrix() { return _NetMatrix.get(); }
	AmpPresetList* mPresetList() { return _PresetList.get(); }
	SignalDetect* mSignalDetectAmpAB() { return _DetectAB.get(); }
	SignalDetect* mSignalDetectAmpCD() { return _DetectCD.get(); }
	Temp* mTempAB() { return _TempAB.get(); }

	// The pair's temperature while its mute and standby lines are up, else 32.
	int16_t mGetTempAB() { return pairUp(_MuteAB.get(), _StandbyAB.get(), false) ? _TempAB->mGetTemp() : 32; }
	// The input while both of the pair's lines read 1, else 1.
	uint16_t mGetClipAB1() { return guarded(_ClipAB1.get(), _MuteAB.get(), _StandbyAB.get()); }
	uint16_t mGetClipAB2() { return guarded(_ClipAB2.get(), _MuteAB.get(), _StandbyAB.get()); }

protected:
	explicit AmpModelBase(std::string topNode);

	// Where a generation's program keeps the blocks both have.
	struct Layout {
		uint16_t matrix;
		uint16_t router;
		uint8_t routerInputs;
		// The analog router's cross points open at start (1-based).
		bool (*routeOpen)(uint8_t input, uint8_t output);
		uint16_t monoAB, monoCD;
		uint16_t detectAB, detectCD;
	};
	void makePresetLists(std::string presetDir);
	// Names the strips, then builds the matrix (reset), the analog router
	// (set up), the mono switches (both mono), chip access and the pairs'
	// signal detectors.
	void makeBlocks(const Layout& at);

	// Strip k (0-based) disarms its pair while its pink noise is on.
	bool pinkNoiseOn(size_t k) { return _In[k]->mGetENPN(); }
	// Tells the DSP driver whether the pair's mute line follows the sound card's mute.
	void arm(uint8_t pair, bool armed);
	void bridgeFrom(Switch& sw, GPIOIN& input);
	void mAfterLoad() override;
	// Installs mPNCallbackAny on the pink-noise switches of the first n strips.
	void watchPinkNoise(size_t n);
	virtual void mPNCallbackAny() {}
	// Pink noise on either strip of a pair disarms that pair; with none on,
	// the router decides. `pairs` pairs.
	void pinkNoise(size_t pairs);

	static bool pairUp(Line* mute, Line* standby, bool exactlyOne);
	static uint16_t guarded(GPIOIN* input, Line* mute, Line* standby);

	std::unique_ptr<AmpPresetList> _PresetList;
	std::unique_ptr<MaskingPresetList> _MaskingList;
	std::array<std::unique_ptr<Strip>, 4> _In;
	std::unique_ptr<RouterSimple> _NetMatrix;
	std::unique_ptr<Router> _AnalogRouter;
	std::unique_ptr<Switch> _MonoAB;
	std::unique_ptr<Switch> _MonoCD;
	std::unique_ptr<TLVDSPControl> _DSPAccess;
	std::unique_ptr<SignalDetect> _DetectAB;
	std::unique_ptr<SignalDetect> _DetectCD;
	bool _StandbyEnable = false;

	// Lines and sensors of the concrete models (CD ones 4C only).
	std::unique_ptr<Line> _StandbyAB, _StandbyCD;
	std::unique_ptr<GPIOIN> _ClipAB1, _ClipAB2, _ClipCD1, _ClipCD2;
	std::unique_ptr<GPIOIN> _BridgeAB, _BridgeCD, _DisRPAB, _DisRPCD;
	std::unique_ptr<Line> _MuteAB, _MuteCD;
	std::unique_ptr<Temp> _TempAB, _TempCD;
};

// The CD pair of a four-channel model.
template <class Model>
class AmpFourChannel : public Model {
public:
	using Strip = std::remove_pointer_t<decltype(std::declval<Model&>().mIN1())>;
	using Line = std::remove_pointer_t<decltype(std::declval<Model&>().mMuteAB())>;

	Strip* mIN3() { return this->_In[2].get(); }
	Strip* mIN4() { return this->_In[3].get(); }
	GPIOIN* mClipCDCH1() { return this->_ClipCD1.get(); }
	GPIOIN* mClipCDCH2() { return this->_ClipCD2.get(); }
	GPIOIN* mBridgeCD() { return this->_BridgeCD.get(); }
	GPIOIN* mDisRPCD() { return this->_DisRPCD.get(); }
	Line* mMuteCD() { return this->_MuteCD.get(); }
	Temp* mTempCD() { return this->_TempCD.get(); }

	int16_t mGetTempCD()
	{
		return Model::pairUp(this->_MuteCD.get(), this->_StandbyCD.get(), false) ? this->_TempCD->mGetTemp()
											   : 32;
	}
	uint16_t mGetClipCD1() { return cd(this->_ClipCD1.get()); }
	uint16_t mGetClipCD2() { return cd(this->_ClipCD2.get()); }
	uint16_t mGetDSIRPAB() { return Model::guarded(this->_DisRPAB.get(), this->_MuteAB.get(), this->_StandbyAB.get()); }
	uint16_t mGetDSIRPCD() { return cd(this->_DisRPCD.get()); }

protected:
	using Model::Model;

private:
	uint16_t cd(GPIOIN* input) { return Model::guarded(input, this->_MuteCD.get(), this->_StandbyCD.get()); }
};

extern template class AmpModelBase<AmpAnalogChannelG1, GPIODriver>;
extern template class AmpModelBase<AmpAnalogChannelG2, GPIOIN>;
