#include "HookRouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaneShared.h"
#include "NotifyTestSupport.h"
#include "SipMessageModule.h"

namespace {

// A personality that takes the NOTIFYs it is handed and counts the calls'
// events that reach it.
class NotifyHooks : public ApplianceHooks {
public:
	bool OnRxMessage(SipRxData* rdata) override
	{
		++taken;
		SipMessageModule::Respond(rdata, 200);
		return true;
	}
	void OnCallState(int, SipEvent*) override { ++callEvents; }
	int taken = 0;
	int callEvents = 0;
};

// The message module as the SIP thread meets it, for a type whose
// personality answers the NOTIFYs; each offer has a CSeq of its own.
class RoutedModule {
public:
	RoutedModule()
	{
		g_device_type = "kr-voip";
		SipMessageModule::Reset();
		SipMessageModule::SetResponder([this](SipRxData*, int code) { codes.push_back(code); });
		SipMessageModule::SetSenderCheck([](const SipRxData&) { return true; });
	}
	~RoutedModule()
	{
		SipMessageModule::Reset();
		g_device_type.clear();
	}

	bool offer()
	{
		codes.clear();
		notifytest::Rx rx(notifytest::notifyText("mute", "", cseq_++), true);
		return rx.get() && krv_on_rx_msg(rx.get());
	}

	std::vector<int> codes;

private:
	unsigned cseq_ = 1;
};

}  // namespace

// Routing hands the message module the personality's NOTIFY hook when its
// options say it takes NOTIFYs; routing one that does not, or unrouting
// it, leaves the module no one to hand them to, and the type's NOTIFYs are
// refused meanwhile.
TEST(HookRouter, RoutingRegistersThePersonalitysNotifyHook)
{
	RoutedModule module;
	NotifyHooks speaker, other;
	sua_callback cb{};
	HookRouter::Options takesNotify;
	takesNotify.notify = true;

	HookRouter::Route(&speaker, cb, takesNotify);
	EXPECT_TRUE(module.offer());
	EXPECT_EQ(module.codes, std::vector<int>{200});
	EXPECT_EQ(speaker.taken, 1);
	// Not the owner: nothing changes.
	HookRouter::Unroute(&other);
	EXPECT_TRUE(module.offer());
	EXPECT_EQ(speaker.taken, 2);

	HookRouter::Route(&other, cb, {});
	EXPECT_TRUE(module.offer());
	EXPECT_EQ(module.codes, std::vector<int>{400});
	EXPECT_EQ(speaker.taken + other.taken, 2);

	HookRouter::Route(&speaker, cb, takesNotify);
	HookRouter::Unroute(&speaker);
	EXPECT_TRUE(module.offer());
	EXPECT_EQ(module.codes, std::vector<int>{400});
	EXPECT_EQ(speaker.taken, 2);
}

// The NOTIFY hook keeps the rule of a unit's other hooks: once its
// personality has unrouted, neither a NOTIFY nor a call's event reaches it
// (the type's NOTIFYs are refused), and the personality routed after it
// gets both.
TEST(HookRouter, AfterUnrouteNoHookReachesThePersonalityTheNextRoutedGetsThem)
{
	RoutedModule module;
	NotifyHooks gone, next;
	sua_callback cb{};
	HookRouter::Options takesNotify;
	takesNotify.notify = true;

	HookRouter::Route(&gone, cb, takesNotify);
	EXPECT_TRUE(module.offer());
	cb.on_call_state(1, nullptr);
	EXPECT_EQ(gone.taken, 1);
	EXPECT_EQ(gone.callEvents, 1);

	HookRouter::Unroute(&gone);
	EXPECT_TRUE(module.offer());
	EXPECT_EQ(module.codes, std::vector<int>{400});
	cb.on_call_state(1, nullptr);
	EXPECT_EQ(gone.taken, 1);
	EXPECT_EQ(gone.callEvents, 1);

	HookRouter::Route(&next, cb, takesNotify);
	EXPECT_TRUE(module.offer());
	EXPECT_EQ(module.codes, std::vector<int>{200});
	cb.on_call_state(1, nullptr);
	EXPECT_EQ(next.taken, 1);
	EXPECT_EQ(next.callEvents, 1);
	EXPECT_EQ(gone.taken, 1);
	EXPECT_EQ(gone.callEvents, 1);
	HookRouter::Unroute(&next);
}
