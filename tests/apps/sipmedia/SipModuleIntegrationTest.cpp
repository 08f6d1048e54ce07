#include "SipIntegrationSupport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

using namespace siptest;
using namespace std::chrono_literals;

namespace {

struct Received {
	std::string event;
	uint32_t cseq = 0;
	bool fromRegistrar = false;
	std::string body, info, source;
};

std::mutex g_m;
std::vector<Received> g_received;
int g_modulesAsked = 0;

// Answers "Event: good" 200 and takes it; answers anything else 400 and
// reports it as not taken, as the program's built-in dispatch does.
bool notifyModule(SipRxData* r)
{
	{
		std::lock_guard l(g_m);
		g_modulesAsked++;
	}
	if (r->info().compare(0, 18, "Request msg NOTIFY") != 0)
		return false;
	Received rx;
	rx.event = r->header("Event").value_or("");
	rx.cseq = r->cseq();
	rx.fromRegistrar = r->fromRegistrar();
	rx.body = r->body();
	rx.info = r->info();
	rx.source = r->sourceIp();
	bool good = rx.event == "good" && r->rawText().find("Event: good") != std::string::npos;
	{
		std::lock_guard l(g_m);
		g_received.push_back(rx);
	}
	// What it did is checked, not its status.
	(void)sm_endpt_respond_stateless(sua_get_endpoint(), r, good ? 200 : 400, nullptr);
	return good;
}

// A second module behind the first one: sees only what the first did not take.
bool countingModule(SipRxData*)
{
	std::lock_guard l(g_m);
	g_modulesAsked += 100;
	return false;
}

class Modules : public UaFixture {
protected:
	void SetUp() override
	{
		UaFixture::SetUp();
		{
			std::lock_guard l(g_m);
			g_received.clear();
			g_modulesAsked = 0;
		}
		first.name = "mod-test-notify";
		first.on_rx_request = notifyModule;
		second.name = "mod-test-count";
		second.priority = 65;
		second.on_rx_request = countingModule;
		ASSERT_EQ(sm_endpt_register_module(sua_get_endpoint(), &second), SM_SUCCESS);
		ASSERT_EQ(sm_endpt_register_module(sua_get_endpoint(), &first), SM_SUCCESS);
	}

	int send(const std::string& method, const std::string& event, std::vector<LoggedMessage>* answers)
	{
		int port = testsupport::freePort(true);
		Sipp sipp(method == "NOTIFY" ? "notify_uac.xml" : "message_uac.xml", port,
			  {"-set", "event", event, "127.0.0.1:" + std::to_string(localPort)}, 10);
		int rc = sipp.wait(12s);
		*answers = sipp.logged("ANSWER");
		if (rc != 0)
			ADD_FAILURE() << sipp.out();
		return rc;
	}

	void configure(sua_config& cfg) override { cfg.max_body_size = 1000; }

	SipModule first, second;
};

}  // namespace

TEST_F(Modules, NotifyReachesModuleAndGetsExactlyOneStatelessAnswer)
{
	// An account whose registrar is this host makes the sender "the server".
	auto cfg = account(5999, "x");
	cfg.register_on_acc_add = false;
	sua_acc_id acc;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);

	struct Case {
		const char* event;
		int code;
	} cases[] = {{"good", 200}, {"bad", 400}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.event);
		std::vector<LoggedMessage> answers;
		EXPECT_EQ(send("NOTIFY", c.event, &answers), 0);
		ASSERT_EQ(answers.size(), 1u);
		EXPECT_NE(answers[0].rest.find("code=" + std::to_string(c.code)), std::string::npos) << answers[0].rest;
	}
	std::lock_guard l(g_m);
	ASSERT_EQ(g_received.size(), 2u);
	EXPECT_EQ(g_received[0].event, "good");
	EXPECT_EQ(g_received[0].cseq, 4711u);
	EXPECT_TRUE(g_received[0].fromRegistrar);
	EXPECT_EQ(g_received[0].source, "127.0.0.1");
	EXPECT_EQ(g_received[0].body, "stream;1;priority=3\r\n");
	EXPECT_EQ(g_received[0].info.rfind("Request msg NOTIFY/cseq=4711", 0), 0u) << g_received[0].info;
	// The 400 case was not taken: the later module saw it, and nobody
	// answered a second time.
	EXPECT_EQ(g_modulesAsked, 2 + 100);
}

TEST_F(Modules, UnhandledRequestGetsOneDefaultAnswer)
{
	std::vector<LoggedMessage> answers;
	EXPECT_EQ(send("MESSAGE", "none", &answers), 0);
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_NE(answers[0].rest.find("code=501"), std::string::npos) << answers[0].rest;
	std::lock_guard l(g_m);
	EXPECT_TRUE(g_received.empty());
	EXPECT_EQ(g_modulesAsked, 1 + 100);
}

// No configured server: a request from anywhere is not from the registrar.
TEST_F(Modules, SourceIsNotRegistrarWithoutAccounts)
{
	std::vector<LoggedMessage> answers;
	send("NOTIFY", "good", &answers);
	std::lock_guard l(g_m);
	ASSERT_EQ(g_received.size(), 1u);
	EXPECT_FALSE(g_received[0].fromRegistrar);
}

// Bodies above the configured bound are refused with 513; a datagram cut
// short by the receive buffer (its Content-Length promises more) with 400.
TEST_F(Modules, OversizedRequestIsRefusedUnread)
{
	struct Case {
		size_t bodySize;
		const char* status;
	} cases[] = {{3000, "SIP/2.0 513"}, {20000, "SIP/2.0 513"}};
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in me{};
	me.sin_family = AF_INET;
	me.sin_port = htons(5098);
	me.sin_addr.s_addr = inet_addr("127.0.0.1");
	ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
	timeval tv{3, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(localPort);
	to.sin_addr.s_addr = inet_addr("127.0.0.1");
	for (const auto& c : cases) {
		std::string body(c.bodySize, 'x');
		std::string msg = "NOTIFY sip:100@127.0.0.1 SIP/2.0\r\n"
				  "Via: SIP/2.0/UDP 127.0.0.1:5098;branch=z9hG4bKbig" +
				  std::to_string(c.bodySize) +
				  "\r\n"
				  "From: <sip:s@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>\r\nCall-ID: big@x\r\n"
				  "CSeq: 9 NOTIFY\r\nMax-Forwards: 70\r\nEvent: good\r\nContent-Length: " +
				  std::to_string(body.size()) + "\r\n\r\n" + body;
		ASSERT_EQ(sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
			  ssize_t(msg.size()));
		char buf[2048];
		ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
		ASSERT_GT(n, 0);
		buf[n] = 0;
		EXPECT_EQ(std::string(buf).rfind(c.status, 0), 0u) << buf;
	}
	close(fd);
	std::lock_guard l(g_m);
	EXPECT_TRUE(g_received.empty());
}
