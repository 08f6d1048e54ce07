// Which reads become subscriptions, in process on the mixer tree: one per
// bound object, moved between intervals, ended by "async" where no line
// stands behind the value.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "AutoMessageHandler.h"
#include "DeviceModelRoot.h"
#include "Loop.h"
#include "MessageReaderJSON.h"
#include "MixerConfig.h"

namespace {

DeviceModelRoot* g_board = nullptr;

class Board : public ::testing::Environment {
public:
	void SetUp() override
	{
		g_board = new DeviceModelRoot;
		MixerConfig::Instance(nullptr);
	}
	void TearDown() override { delete g_board; }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Board);

std::string ask(AutoMessageHandler& amh, const std::string& request)
{
	return answerRequest(request, amh, MixerConfig::Instance(nullptr).GetRoot());
}

TEST(SubscriptionBook, OnePerObjectMovedBetweenIntervalsEndedByAsync)
{
	auto loop = dspconfd::Loop::create();
	AutoMessageHandler amh(nullptr, loop.get());

	ask(amh, R"({"Interval":100,"Mixer":{"Out2":{"Level":null}}})");
	EXPECT_EQ(amh.SubscriptionCount(), 1u);
	EXPECT_EQ(amh.Intervals(), (std::set<unsigned>{100}));
	ask(amh, R"({"Interval":200,"Mixer":{"Out2":{"Level":null}}})");
	EXPECT_EQ(amh.SubscriptionCount(), 1u);
	EXPECT_EQ(amh.Intervals(), (std::set<unsigned>{200}));

	// Frequency and Q are bound to the same stage: one subscription.
	ask(amh, R"({"Interval":200,"Mixer":{"In1":{"EQP":{"S1":{"Frequency":null,"Q":null}}}}})");
	EXPECT_EQ(amh.SubscriptionCount(), 2u);

	// No line behind a volume: answered, nothing subscribed.
	const std::string reply = ask(amh, R"({"Interval":"async","Mixer":{"Out3":{"Volume":null}}})");
	EXPECT_NE(reply.find(R"("Volume":)"), std::string::npos) << reply;
	EXPECT_EQ(amh.SubscriptionCount(), 2u);

	// "async" ends a timed read where it cannot watch a line.
	ask(amh, R"({"Interval":"async","Mixer":{"Out2":{"Level":null},"In1":{"EQP":{"S1":{"Q":null}}}}})");
	EXPECT_EQ(amh.SubscriptionCount(), 0u);
	EXPECT_TRUE(amh.Intervals().empty());

	// Intervals of 49 ms and less subscribe nothing.
	ask(amh, R"({"Interval":49,"Mixer":{"Out2":{"Level":null}}})");
	EXPECT_EQ(amh.SubscriptionCount(), 0u);
}

TEST(SubscriptionBook, WithoutALoopReadsAreOnlyAnswered)
{
	AutoMessageHandler amh;
	const std::string reply = ask(amh, R"({"Interval":100,"Mixer":{"Out2":{"Level":null}}})");
	EXPECT_NE(reply.find(R"("Level":)"), std::string::npos) << reply;
	EXPECT_EQ(amh.SubscriptionCount(), 0u);
}

}  // namespace
