// Every unit with an account per output, beside a real registrar and proxy
// (kamailio with digest users) and a real phone (baresip), in a private
// network: a call that the proxy retargets reaches the output of the
// account its Request-URI names, and is heard there. The proxy's dial plan
// turns "i<extension>" into an intercom call to that extension's contact;
// the To keeps "i<extension>" as the caller dialled it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AmplifierUnit.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"

using namespace std::chrono_literals;
using amplifierunit::extensionOf;
using testsupport::Baresip;
using testsupport::Kamailio;
using testsupport::waitUntil;

namespace {

constexpr int kPhoneTone = 440;

struct Unit {
	amplifierunit::Board board;
	unsigned calledPort;
};

const Unit kUnits[] = {
	{{"KR-TW100", 2, {"45=1"}}, 2},
	{{"KR-QD100", 4, {"45=0", "23=1"}}, 3},
	{{"kr-zr450p", 2, {"69=0", "45=0"}}, 2},
	{{"KR-PW200", 2, {"115=1"}}, 2},
};

class RetargetedCalls : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		const std::string why = peers_.start(kPhoneTone);
		ASSERT_EQ(why, "");
		kamailio_ = peers_.kamailio.get();
		caller_ = peers_.phone.get();
	}

	amplifierunit::Peers peers_;
	Kamailio* kamailio_ = nullptr;
	Baresip* caller_ = nullptr;
};

// Every output path of the unit plays to one sink.
std::map<std::string, std::string> oneSink()
{
	std::map<std::string, std::string> sinks;
	for (const char* device : amplifierunit::kDevices)
		sinks[device] = "out";
	return sinks;
}

}  // namespace

TEST_F(RetargetedCalls, AreAnsweredOnTheCalledPortWithAudio)
{
	for (const Unit& u : kUnits) {
		SCOPED_TRACE(u.board.type);
		std::string all;
		for (unsigned n = 1; n <= u.board.accounts; ++n)
			all += (n > 1 ? "," : "") + std::to_string(n);
		amplifierunit::Unit unit(u.board, kamailio_->port(), "MULTICAST_LIST_1 = 239.33.1.1:5510[-10]{" + all + "}\n",
					 oneSink());
		unit.start();
		ASSERT_TRUE(waitUntil([&] { return unit.registeredAt(*kamailio_); }, 60s)) << unit.out() << kamailio_->log();

		const std::string before = caller_->out();
		caller_->command("/dial sip:i" + extensionOf(u.calledPort) + "@" + kamailio_->uri());
		EXPECT_TRUE(waitUntil([&] { return caller_->out().find("established", before.size()) != std::string::npos; },
				      20s))
			<< caller_->out() << unit.out();
		EXPECT_TRUE(waitUntil([&] { return unit.hears("out", kPhoneTone); }, 20s))
			<< "the output plays " << unit.sink("out").tone() << " Hz\n" << unit.out();
		const std::string port = "\"port\":" + std::to_string(u.calledPort);
		EXPECT_TRUE(waitUntil([&] { return unit.status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); }, 20s))
			<< unit.status_.all();
		EXPECT_NE(unit.status_.all().find(port), std::string::npos) << unit.status_.all();
		auto byeAnswers = [&] {
			size_t n = 0;
			for (const testsupport::WireMessage& m : kamailio_->wire())
				n += m.status() == 200 && m.cseqMethod() == "BYE";
			return n;
		};
		const size_t answeredBefore = byeAnswers();
		caller_->command("/hangup");
		EXPECT_TRUE(waitUntil([&] { return unit.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
			<< unit.status_.all() << unit.out();
		// The unit's answer to the BYE, as the proxy passed it on: baresip
		// does not always say "terminated" for a call it hung up itself.
		EXPECT_TRUE(waitUntil([&] { return byeAnswers() > answeredBefore; }, 20s)) << kamailio_->log();
	}
}
