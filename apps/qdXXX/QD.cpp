/*
 * Reads two switches to learn which amplifier channels run, creates the one QD object and supplies
 * the tables that adapt TwinAmp to four channels. Instance() calls OpenMode() first and passes the
 * result to the constructor, which hands the mode's channel list to TwinAmp and keeps both
 * descriptors until destruction. The mode number, 0 to 3, indexes one table that gives the ready
 * message as well as the busy channels, so the two cannot disagree. SIGHUP handling stays with
 * TwinAmp unless the button file exists.
 */
#include "QD.h"

#include <cstdio>
#include <unistd.h>

#include "DeviceModels.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "platform/Paths.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"
#include "zeltadsp/AmpRouterG1.h"
#include "zeltadsp/AmpRouterG2.h"
#include "zeltadsp/AmpChannel.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"qdXXX"};
}  // namespace

std::atomic<QD*> QD::instance_{nullptr};

namespace {

std::unique_ptr<AmpRouterSense> makeRouter(bool firstGeneration)
{
	if (firstGeneration)
		return std::make_unique<AmpRouterG14C>();
	return std::make_unique<AmpRouterG24C>();
}

struct ModeRow {
	const char* text;
	// The channels the mode runs (the busy test takes them, in order).
	std::vector<unsigned> busy;
};

const ModeRow& modeRow(int mode)
{
	static const ModeRow rows[4] = {
		{"Amplifier mode is set to AC", {1, 3}},
		{"Amplifier mode is set to ACD", {1, 3, 4}},
		{"Amplifier mode is set to ABC", {1, 2, 3}},
		{"Amplifier mode is set to ABCD", {1, 2, 3, 4}},
	};
	// The mask keeps the index inside the four rows for any int: 4 gives row 0 and -1 gives row 3.
	return rows[mode & 3];
}

template <class Model>
AmpChannel* stripOf(unsigned port)
{
	Model* m = Model::mGetInstance();
	switch (port) {
	case 1: return m->mIN1();
	case 2: return m->mIN2();
	case 3: return m->mIN3();
	default: return m->mIN4();
	}
}

AmpChannel* maskingStrip(bool firstGeneration, unsigned port)
{
	// stripOf() treats every port other than 1 to 3 as 4, so the range must be checked before it
	// is called.
	if (port < 1 || port > 4)
		return nullptr;
	return firstGeneration ? stripOf<ampg1_4C>(port) : stripOf<ampg2_4C>(port);
}

}  // namespace

const MultiChannelPagePolicy QD::kPagePolicy = [] {
	MultiChannelPagePolicy p = TwinAmpPagePolicy("apps/qdXXX/qd", 4, 50);
	p.channelRules = ChannelRules::FourChannel;
	p.showPagePorts = true;
	return p;
}();

const AmplifierCallPolicy QD::kCallPolicy = TwinAmpCallPolicy("apps/qdXXX/qd", "  current stream priority ", " - ignoring this call");

const TwinAmpTraits QD::kTraits = {
	"apps/qdXXX/qd", 4, &IsDeviceQDXXX, &makeRouter, 2, 4, NotifyDispatch::Answer::Final,
	&maskingStrip, true, false, 2, false, 2, &kPagePolicy, &kCallPolicy,
};

KorvaneAppliance* QD::Create()
{
	return Instance();
}

QD* QD::Instance()
{
	QD* p = instance_.load();
	if (!p) {
		p = new QD(OpenMode());
		instance_ = p;
	}
	return p;
}

std::vector<unsigned> QD::BusyChannelsOfMode(int mode)
{
	return modeRow(mode).busy;
}

QD::Mode QD::OpenMode()
{
	const int ab = OpenModeSwitch(kModeSwitchAB);
	int cd = -1;
	// Until a Mode is returned no object owns the descriptors, so a throw from here on closes them
	// before it is passed on; cd stays -1 if its open failed. AB on and CD off gives 2 + 0 = 2,
	// the ABC row.
	try {
		cd = OpenModeSwitch(kModeSwitchCD);
		const bool a = ReadModeSwitch(ab, "Error deriving amp mode AB switch status");
		const bool c = ReadModeSwitch(cd, "Error deriving amp mode CD switch status");
		const int mode = (a ? 2 : 0) + (c ? 1 : 0);
		return {ab, cd, mode};
	} catch (...) {
		close(ab);
		if (cd >= 0)
			close(cd);
		throw;
	}
}

// The base is built before the members, so the channel list has to come from the argument, not
// from ampMode_.
QD::QD(Mode mode)
	: TwinAmp(kTraits, modeRow(mode.mode).busy, {0, 1, 2, 3}, false),
	  ampModeABfd_(mode.fdAB), ampModeCDfd_(mode.fdCD), ampMode_(mode.mode)
{
	gSigHup = 0;
}

void QD::LogReady()
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, modeRow(ampMode_).text);
}

std::string QD::MaskingInitText() const
{
	return "Initializing sound masking Amp mode: " + std::to_string(ampMode_);
}

void QD::ShowSoundMaskingPresets(unsigned)
{
	for (unsigned port = 1; port <= 4; ++port) {
		AmpChannel* strip = MaskingStrip(port);
		if (!strip)
			continue;
		kLog.printf("Preset port %u: %d\n", port, static_cast<int>(strip->mGetChannelMakskingPreset()));
		kLog.printf("Phase port %u: %d\n", port, static_cast<int>(strip->mGetChannelPhase()));
	}
}

QD::~QD()
{
	// The exchange needs a variable it may overwrite, and it clears instance_ only if that still
	// points to this object.
	QD* self = this;
	instance_.compare_exchange_strong(self, nullptr);
	for (int fd : {ampModeABfd_, ampModeCDfd_})
		if (fd >= 0)
			close(fd);
}

void QD::MaskingModeSighup()
{
	const std::string file = platform::path(kButtonPressFile);
	if (access(file.c_str(), F_OK) != 0) {
		TwinAmp::MaskingModeSighup();
		return;
	}
	// The button asks for a fresh start: the service manager restarts the
	// unit, which must not sit in a loop that stops petting the watchdog.
	unlink(file.c_str());
	gSigHup = 0;
	ExitForConfigurationRestart();
}

std::string QD::IntercomVolumeText(unsigned port)
{
	return configuration_->GetAmpIntercomVolume(port);
}
