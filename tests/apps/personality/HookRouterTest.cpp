#include "HookRouter.h"

#include <gtest/gtest.h>

#include <vector>

#include "KorvaneShared.h"
#include "NotifyTestSupport.h"
#include "SipMessageModule.h"

namespace {

// A personality that takes the NOTIFYs it is handed.
class NotifyHooks : public ApplianceHooks {
public:
	bool OnRxMessage(SipRxData* rdata) override
	{
		++taken;
		SipMessageModule::Respond(rdata, 200);
		return true;
	}
	int taken = 0;
};

}  // namespace

// Routing hands the message module the personality's NOTIFY hook when its
// options say it takes NOTIFYs; routing one that does not, or unrouting
// it, takes the hook back, and the type's NOTIFYs are refused meanwhile.
TEST(HookRouter, RoutingRegistersThePersonalitysNotifyHook)
{
	g_device_type = "kr-voip";
	std::vector<int> codes;
	SipMessageModule::Reset();
	SipMessageModule::SetResponder([&](SipRxData*, int code) { codes.push_back(code); });
	SipMessageModule::SetSenderCheck([](const SipRxData&) { return true; });
	unsigned cseq = 1;
	auto offer = [&] {
		codes.clear();
		notifytest::Rx rx(notifytest::notifyText("mute", "", cseq++), true);
		return rx.get() && krv_on_rx_msg(rx.get());
	};
	NotifyHooks speaker, other;
	sua_callback cb{};
	HookRouter::Options takesNotify;
	takesNotify.notify = true;

	HookRouter::Route(&speaker, cb, takesNotify);
	EXPECT_TRUE(offer());
	EXPECT_EQ(codes, std::vector<int>{200});
	EXPECT_EQ(speaker.taken, 1);
	// Not the owner: nothing changes.
	HookRouter::Unroute(&other);
	EXPECT_TRUE(offer());
	EXPECT_EQ(speaker.taken, 2);

	HookRouter::Route(&other, cb, {});
	EXPECT_TRUE(offer());
	EXPECT_EQ(codes, std::vector<int>{400});
	EXPECT_EQ(speaker.taken + other.taken, 2);

	HookRouter::Route(&speaker, cb, takesNotify);
	HookRouter::Unroute(&speaker);
	EXPECT_TRUE(offer());
	EXPECT_EQ(codes, std::vector<int>{400});
	EXPECT_EQ(speaker.taken, 2);

	SipMessageModule::Reset();
	g_device_type.clear();
}
