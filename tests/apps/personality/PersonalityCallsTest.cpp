// The shared call steps of the personalities: the run loop's intercom
// request and the refusals of the intercom call, before any SIP traffic,
// and the bridge's hold on the sound device under push-to-talk.
#include "PersonalityCalls.h"

#include <gtest/gtest.h>

#include <mutex>

#include "../lib/CAN/ports/CapturingLogger.h"
#include "CallController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "MediaTestSupport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"

namespace {

class QuietOwner : public PageOutputOwner {
public:
	void SetPageVolume(int, unsigned) override {}
	void PostPageWork(std::function<void()>) override {}
};

// No page plays here: the policy's texts are never used.
const PagePolicy kPolicy = [] {
	PagePolicy p{};
	p.sender = "test";
	return p;
}();

TEST(PersonalityCalls, IntercomRequestLineNamesExtensionAndNumber)
{
	ScopedLogCapture logs;
	personality::LogIntercomRequest("201", "1234", "  ");
	EXPECT_TRUE(logs.has("Make Intercom Call 201  1234"));
}

TEST(PersonalityCalls, IntercomCallRefusalsTouchNoAudio)
{
	struct Case {
		std::vector<int> accounts;
		std::string dial;
		personality::IntercomCallSteps steps;
		std::string line;
	};
	personality::IntercomCallSteps noAccount;
	noAccount.noAccountText = "  No SIP account....no call placed";
	personality::IntercomCallSteps noDial;
	noDial.noDialText = "No extension to dial....no call placed";
	const Case cases[] = {
		{{}, "1234", noAccount, "  No SIP account....no call placed"},
		{{0}, "", noDial, "No extension to dial....no call placed"},
	};
	KorvaneConfiguration configuration("/nonexistent/SIP.config");
	for (const Case& c : cases) {
		ScopedLogCapture logs;
		CallController calls;
		QuietOwner owner;
		PageOutput pages(kPolicy, owner, calls);
		int audio = 0;
		personality::IntercomCallSteps steps = c.steps;
		steps.setupSound = [&](const CallTake&) { ++audio; };
		steps.applyVolume = [&] { ++audio; };
		personality::PlaceIntercomCall(calls, pages, c.accounts, configuration, c.dial, steps);
		EXPECT_TRUE(logs.has(c.line)) << c.line;
		EXPECT_EQ(audio, 0) << c.line;
		EXPECT_FALSE(calls.IsCallInProgress() || calls.IsCallPending());
		EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY)) << "the output taken for no call";
	}
}

// Push-to-talk gives the sound device back to the bridge, so the
// microphone feeds the page call, whatever took it meanwhile; a device of
// another clock rate cannot carry the bridge and keeps its port.
TEST(PersonalityCalls, PushToTalkReconnectsTheBridgeToTheSoundDevice)
{
	mediatest::ScopedFakeDevices devices;
	ASSERT_EQ(sm_set_snd_dev(kDefaultSoundDevice, kDefaultSoundDevice), SM_SUCCESS);
	MediaPort* master = sm_conf()->masterPort();
	ASSERT_EQ(media_stack_snd_port()->connectedPort(), master);
	mediatest::SilentPort page("page", 16000);
	ASSERT_EQ(media_stack_snd_port()->connect(&page), SM_SUCCESS);
	personality::ReconnectBridgeMaster();
	EXPECT_EQ(media_stack_snd_port()->connectedPort(), master);
	sm_close_snd_dev();

	mediatest::SilentPort wide("page", 48000);
	SoundPort::Config cfg;
	cfg.format = wide.format();
	cfg.noDevice = true;
	cfg.ownThread = false;
	SoundPort* snd = nullptr;
	ASSERT_EQ(SoundPort::create(cfg, &snd), SM_SUCCESS);
	ASSERT_EQ(snd->connect(&wide), SM_SUCCESS);
	media_stack_set_snd_port(snd);
	personality::ReconnectBridgeMaster();
	EXPECT_EQ(snd->connectedPort(), &wide);

	sm_media_shutdown();
}

}  // namespace
