/*
 * Sets up a speaker and line model with a small input mixer, and saves or loads most of its blocks
 * under fixed keys. The constructor downloads the DSP program, builds the blocks with their start
 * values and then applies the settings file over them. MixerDucker works apart from the record: it
 * turns a level in dB into a gain word, writes that to the DSP and remembers the level.
 */
#include "zeltadsp/krlnk25p2.h"

#include <cmath>
#include <iostream>
#include <utility>

#include "StripFromTable.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"
#include "zeltadsp/eDSPReturn.h"

using namespace zeltadsp::addresses;
using zeltadsp::record::nested;

namespace {

constexpr bool k1701 = true;
constexpr uint8_t kSlewStep = 7;

}  // namespace

MixerDucker::MixerDucker()
	: _comp(std::make_unique<CompressorRMS>(kLNKDuckerCompressor[0], kLNKDuckerCompressor[1],
						kLNKDuckerCompressor[2], k1701)),
	  _DSP(ZeltaDSPIOCTRL::getInstance())
{
	// Fills in the addresses and remembered levels only; this loop writes nothing to the DSP.
	for (size_t i = 0; i < inputs.size(); i++)
		inputs[i] = {kLNKMixerPoints[i], initial_vol};
}

MixerDucker::~MixerDucker() = default;

uint8_t MixerDucker::set_in_mixer_db(int16_t db, uint8_t index)
{
	if (index >= inputs.size())
		return eDSPReturnFailure;
	double gain;
	if (db >= min_input_db && db <= max_input_db) {
		gain = std::pow(10.0, db / 20.0);
	} else {
		std::cerr << "db out of range" << std::endl;
		// A level out of range is replaced, not refused: initial_vol is remembered, a gain of 0.1
		// (-20 dB) is written, and the result depends on that write alone.
		db = initial_vol;
		gain = 0.1;
	}
	// Scales by 2^23 and drops the fraction: 0 dB is gain 1.0 and gives 0x800000, while -20 dB is
	// gain 0.1 and gives 838860.
	const auto word = static_cast<uint32_t>(gain * 8388608.0);
	// Hexadecimal for this line only: later numbers on the stream stay decimal.
	const auto format = std::cerr.flags();
	std::cerr << "Val: " << std::hex << word << std::endl;
	std::cerr.flags(format);
	inputs[index].db = db;
	return _DSP->dsp_writeparam1701(0, inputs[index].addr, word) != 0 ? eDSPReturnFailure
									     : eDSPReturnSuccess;
}

int16_t MixerDucker::get_in_mixer_db(uint8_t index)
{
	if (index >= inputs.size())
		return 2;
	// Answers from the remembered level, without reading the DSP.
	return inputs[index].db;
}

krlnk25p2::krlnk25p2(std::string settingsPath) : SettingsModel("krlnk25p2")
{
	mSetSettingsPath(std::move(settingsPath));
	KRLNK25P2::default_download_IC_1();
	_MixerDucker = std::make_unique<MixerDucker>();
	_SpkMute = std::make_unique<Mute>(kLNKSpkMute, false, k1701);
	_SpkLimiter = std::make_unique<Limiter>(kLNKSpkLimiter, kLNKSpkLimiterSecond, kLNKSpkLimiting, 0, 12, 50,
						k1701);
	_SpkVol = std::make_unique<Volume>(kLNKSpkVol, 0, k1701, true);
	_SpkNegVol = std::make_unique<VolumeSlew>(kLNKSpkNegVol, kLNKSpkNegVolSlew, 0, kSlewStep, k1701);
	_SpkSD = std::make_unique<SignalDetect>(kLNKSpkSD, -50, 2.0f, k1701);
	_MuteRB = std::make_unique<ReadbackBool>(kLNKMuteRB, false, k1701);
	_MuteGPIO = std::make_unique<GPIODriver>(kLNKMuteGPIO);
	// The line starts muted while the speaker starts open; a settings file can change both.
	_LineMute = std::make_unique<Mute>(kLNKLineMute, true, k1701);
	_LineVol = std::make_unique<Volume>(kLNKLineVol, 0, k1701, true);
	_Channel = zeltadsp::makeStrip<OutputChannelZR>(kLNKOutput);
	mApplySettingsFile();
}

krlnk25p2::~krlnk25p2() = default;

void krlnk25p2::mSaveRecord(zeltadsp::record::Out& ar)
{
	// Using |= instead of || keeps going after a failure, so one bad member does not stop the
	// later ones from being written, and a single message covers them all.
	bool failed = !nested(ar, "Ch1", [&] { _Channel->save(ar); });
	failed |= !nested(ar, "SpkMute", [&] { _SpkMute->save(ar); });
	failed |= !nested(ar, "SpkLimiter", [&] { _SpkLimiter->save(ar); });
	failed |= !nested(ar, "SpkVol", [&] { _SpkVol->save(ar); });
	failed |= !nested(ar, "SpkSD", [&] { _SpkSD->save(ar); });
	failed |= !nested(ar, "LineMute", [&] { _LineMute->save(ar); });
	failed |= !nested(ar, "LineVol", [&] { _LineVol->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

void krlnk25p2::mLoadRecord(zeltadsp::record::In& ar)
{
	// _SpkNegVol and the mixer levels have no key here, so they keep their start values after a
	// load.
	bool failed = !nested(ar, "Ch1", [&] { _Channel->load(ar); });
	failed |= !nested(ar, "SpkMute", [&] { _SpkMute->load(ar); });
	failed |= !nested(ar, "SpkLimiter", [&] { _SpkLimiter->load(ar); });
	failed |= !nested(ar, "SpkVol", [&] { _SpkVol->load(ar); });
	failed |= !nested(ar, "SpkSD", [&] { _SpkSD->load(ar); });
	failed |= !nested(ar, "LineMute", [&] { _LineMute->load(ar); });
	failed |= !nested(ar, "LineVol", [&] { _LineVol->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}
