#include "TW.h"

#include <unistd.h>

#include "DeviceModels.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"
#include "zeltadsp/AmpRouterG1.h"
#include "zeltadsp/AmpRouterG2.h"

std::atomic<TW*> TW::instance_{nullptr};

namespace {

std::unique_ptr<AmpRouterSense> makeRouter(bool firstGeneration)
{
	if (firstGeneration)
		return std::make_unique<AmpRouterG12C>();
	return std::make_unique<AmpRouterG22C>();
}

template <class Model>
AmpChannel* stripOf(unsigned port)
{
	Model* m = Model::mGetInstance();
	return port == 1 ? static_cast<AmpChannel*>(m->mIN1()) : static_cast<AmpChannel*>(m->mIN2());
}

AmpChannel* maskingStrip(bool firstGeneration, unsigned port)
{
	if (port < 1 || port > 2)
		return nullptr;
	return firstGeneration ? stripOf<ampg1_2C>(port) : stripOf<ampg2_2C>(port);
}

}  // namespace

const MultiChannelPagePolicy TW::kPagePolicy = [] {
	MultiChannelPagePolicy p = TwinAmpPagePolicy("apps/twXXX/tw", 2, 0);
	p.priorityResetText = "MulticastFinished: setting stream priority to ";
	return p;
}();

const AmplifierCallPolicy TW::kCallPolicy = [] {
	AmplifierCallPolicy p = TwinAmpCallPolicy("apps/twXXX/tw", " Current stream priority is ", " - ignoring");
	// Spelled so: the server's log readers look for it.
	p.callUpText = "NORMAL Intercom call in progree, channel";
	return p;
}();

const TwinAmpTraits TW::kTraits = {
	"apps/twXXX/tw", 2, &IsDeviceTWXXX, &makeRouter, 1, 2, NotifyDispatch::Answer::AtOnce,
	&maskingStrip, false, true, 1, true, 0, &kPagePolicy, &kCallPolicy,
};

KorvaneAppliance* TW::Create()
{
	return Instance();
}

TW* TW::Instance()
{
	TW* p = instance_.load();
	if (!p) {
		p = new TW(OpenMode());
		instance_ = p;
	}
	return p;
}

TW::Mode TW::OpenMode()
{
	const int fd = OpenModeSwitch(kModeSwitch);
	try {
		return {fd, ReadModeSwitch(fd, "Error deriving amp mode switch status")};
	} catch (...) {
		close(fd);
		throw;
	}
}

// Mode 1: channels 1 and 2 on playback devices 0 and 1; bridged: one
// channel on device 0 whose output volume element is the second one's.
// Output 2 keeps its record when bridged: the page and call steps read the
// records of every output.
TW::TW(Mode mode)
	: TwinAmp(kTraits, mode.two ? std::vector<unsigned>{1, 2} : std::vector<unsigned>{1}, {0, 1}, !mode.two),
	  ampModefd_(mode.fd)
{
}

TW::~TW()
{
	TW* self = this;
	instance_.compare_exchange_strong(self, nullptr);
	if (ampModefd_ >= 0)
		close(ampModefd_);
}

int TW::GetAmplifierMode() const
{
	return ReadModeSwitch(ampModefd_, "Error deriving amp mode switch status") ? 1 : 0;
}
