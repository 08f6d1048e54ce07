#pragma once
// The call box's loudspeaker path (1701 chip type): one input strip, one
// output strip, a further noise gate and a fixed compressor that no
// settings file changes.
//
// One object per process: the first mGetInstance builds it and decides its
// settings file (top node "obx07"); later calls return it whatever path
// they pass. It is never destroyed. Every settings write prints
// "Serialize" on standard error. One thread at a time.
#include <memory>
#include <string>

#include "zeltadsp/CompStdRMS.h"
#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/OBX7Channels.h"
#include "zeltadsp/SettingsModel.h"

class obx7 : public zeltadsp::SettingsModel {
public:
	static obx7* mGetInstance();  // "obx7.json" in the working folder
	static obx7* mGetInstance(std::string settingsPath);

	explicit obx7(std::string settingsPath);
	~obx7() override;

	int mSerialize() override;

	InputChannelOBX7* mIn1() { return _In1.get(); }
	NoiseGate* mNG() { return _NG.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	std::unique_ptr<InputChannelOBX7> _In1;
	std::unique_ptr<OutputChannelOBX7> _Out1;
	std::unique_ptr<NoiseGate> _NG;
	std::unique_ptr<CompStdRMS> _Compressor;
};
