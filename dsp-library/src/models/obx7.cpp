/*
 * Sets up a one-input, one-output model with an extra noise gate and a compressor, and keeps the
 * strips and that gate in a settings record. The constructor downloads the program, builds the
 * parts, gives them starting values and applies the settings file last, so that stored values can
 * replace the defaults. mSaveRecord and mLoadRecord have to agree on their three keys.
 */
#include "zeltadsp/obx7.h"

#include <cstdio>
#include <iterator>

#include "ModelStrips.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;
using record::nested;

namespace {

constexpr bool k1701 = true;

// Volume, gate (two words), four high-pass and four low-pass stages, the
// two meters.
constexpr uint16_t kIn1[] = {220, 99, 139, 148, 156, 164, 172, 189, 195, 198, 207, 798, 1886};
// Volume, four high-pass and four low-pass stages, the two meters.
constexpr uint16_t kOut1[] = {175, 80, 85, 88, 96, 143, 153, 159, 169, 398, 1466};
// The entries count by position. The assert catches a missing or extra one (1 + 2 + 4 + 4 + 2 = 13
// and 1 + 4 + 4 + 2 = 11), but not two that are swapped.
static_assert(std::size(kIn1) == 13 && std::size(kOut1) == 11);

constexpr uint8_t kLinkwitzRiley36 = 2;

zeltadsp::FirstInstance<obx7> g_instance;

}  // namespace

obx7* obx7::mGetInstance()
{
	return mGetInstance("obx7.json");
}

obx7* obx7::mGetInstance(std::string settingsPath)
{
	return g_instance.get([&] { return new obx7(std::move(settingsPath)); });
}

obx7::obx7(std::string settingsPath) : SettingsModel("obx07")
{
	OBX7::default_download_IC_1();
	_In1 = modelstrips::build<InputChannelOBX7>(kIn1);
	_Out1 = modelstrips::build<OutputChannelOBX7>(kOut1);

	_NG = std::make_unique<NoiseGate>(2, 36, k1701);
	// The threshold is set and written before the enable, so the gate is not switched on ahead of
	// its threshold. The input strip's gate and the compressor follow the same order.
	_NG->mSetThreshold(-60.0f);
	_NG->mWriteNoiseGate();
	_NG->mSetEnable(true);
	_NG->mWriteNoiseGate();
	_NG->mSetMaxThreshold(-20.0f);

	NoiseGate* gate = _In1->mNoiseGate();
	gate->mSetThreshold(-50.0f);
	gate->mWriteNoiseGate();
	gate->mSetEnable(true);
	gate->mWriteNoiseGate();
	gate->mSetDecayMS(1.0f);

	// Fixed: the settings file does not hold it.
	_Compressor = std::make_unique<CompStdRMS>(43, 77, k1701);
	_Compressor->mSetThreshold(-90.0f);
	_Compressor->mWriteCompStdRMS();
	_Compressor->mSetRatio(100.0f);
	_Compressor->mWriteCompStdRMS();
	_Compressor->mSetEnable(true);
	_Compressor->mWriteCompStdRMS();
	_Compressor->mSetMaxThreshold(-20.0f);
	_Compressor->mSetDecayMS(50.0f);
	_Compressor->mSetHoldMS(100.0f);

	// The output strip's crossovers stay as built (off).
	_In1->mHP()->mSetFrequency(200.0f);
	_In1->mHP()->mSetFilterType(kLinkwitzRiley36);
	_In1->mHP()->mSetEnable(true);
	// With the high-pass at 200, this leaves the input strip a band from 200 to 8000.
	_In1->mLP()->mSetFrequency(8000.0f);
	_In1->mLP()->mSetFilterType(kLinkwitzRiley36);
	_In1->mLP()->mSetEnable(true);

	mSetSettingsPath(std::move(settingsPath));
	mApplySettingsFile();
}

obx7::~obx7() = default;

int obx7::mSerialize()
{
	std::fprintf(stderr, "Serialize\n");
	return SettingsModel::mSerialize();
}

void obx7::mSaveRecord(record::Out& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In1->save(ar); });
	// Each part is tried even after a failure, and one message covers them all.
	failed |= !nested(ar, "Out1", [&] { _Out1->save(ar); });
	failed |= !nested(ar, "Noise Gate", [&] { _NG->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

void obx7::mLoadRecord(record::In& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In1->load(ar); });
	failed |= !nested(ar, "Out1", [&] { _Out1->load(ar); });
	failed |= !nested(ar, "Noise Gate", [&] { _NG->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}
