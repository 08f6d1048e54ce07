// A hostile or broken peer against the user agent: malformed requests,
// INVITEs a session cannot be built from, re-INVITEs, large datagrams,
// refusal floods and a restart inside an ACK window. The peer is a plain
// UDP socket, since most of these messages are ones a SIP tool will not
// send.
#include "SipIntegrationSupport.h"
#include "SipLoop.h"
#include "UaCore.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <optional>

using namespace siptest;
using namespace std::chrono_literals;

namespace {

struct SipText {
	int code = 0;  // 0 for a request
	std::string method;
	std::string text;

	std::string header(const std::string& name) const
	{
		size_t pos = 0;
		while ((pos = text.find("\r\n", pos)) != std::string::npos) {
			pos += 2;
			if (text.compare(pos, name.size() + 1, name + ":") == 0) {
				size_t start = text.find_first_not_of(' ', pos + name.size() + 1);
				return text.substr(start, text.find("\r\n", start) - start);
			}
		}
		return {};
	}
	std::string body() const
	{
		size_t end = text.find("\r\n\r\n");
		return end == std::string::npos ? std::string() : text.substr(end + 4);
	}
};

// A SIP peer on a plain UDP socket of 127.0.0.1.
class UdpPeer {
public:
	UdpPeer()
	{
		fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof a;
		if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
		    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
			port_ = ntohs(a.sin_port);
		int size = 1 << 20;
		setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
	}
	~UdpPeer()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	uint16_t port() const { return port_; }

	bool send(const std::string& text, uint16_t to)
	{
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(to);
		return sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
		       ssize_t(text.size());
	}

	// The next message that `match` accepts, within `timeout`; others are
	// kept for later calls.
	template <class Match>
	std::optional<SipText> await(Match match, std::chrono::milliseconds timeout)
	{
		auto end = std::chrono::steady_clock::now() + timeout;
		for (;;) {
			for (auto it = kept_.begin(); it != kept_.end(); ++it) {
				if (match(*it)) {
					SipText m = *it;
					kept_.erase(it);
					return m;
				}
			}
			auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return std::nullopt;
			pollfd p{fd_, POLLIN, 0};
			if (poll(&p, 1, int(left.count())) <= 0)
				continue;
			std::string buf(70000, '\0');
			ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
			if (n <= 0)
				continue;
			buf.resize(size_t(n));
			SipText m;
			m.text = buf;
			if (buf.rfind("SIP/2.0 ", 0) == 0)
				m.code = std::atoi(buf.c_str() + 8);
			else
				m.method = buf.substr(0, buf.find(' '));
			kept_.push_back(m);
		}
	}

	// The final answer to the request sent with Via branch `branch`.
	std::optional<SipText> finalAnswer(const std::string& branch, std::chrono::milliseconds timeout = 10s)
	{
		return await(
			[&](const SipText& m) {
				return m.code >= 200 && m.header("Via").find("branch=" + branch) != std::string::npos;
			},
			timeout);
	}

private:
	int fd_ = -1;
	uint16_t port_ = 0;
	std::vector<SipText> kept_;
};

const char kSdpPcmu[] = "v=0\r\n"
			"o=peer 1 1 IN IP4 127.0.0.1\r\n"
			"s=-\r\n"
			"c=IN IP4 127.0.0.1\r\n"
			"t=0 0\r\n"
			"m=audio 40000 RTP/AVP 0\r\n"
			"a=rtpmap:0 PCMU/8000\r\n";

const char kSdpUnknownCodec[] = "v=0\r\n"
				"o=peer 1 2 IN IP4 127.0.0.1\r\n"
				"s=-\r\n"
				"c=IN IP4 127.0.0.1\r\n"
				"t=0 0\r\n"
				"m=audio 40000 RTP/AVP 98\r\n"
				"a=rtpmap:98 nonesuch/8000\r\n";

// A request of the peer. Header lines in `hdrs` replace the default of the
// same name; a name with an empty value ("Contact:") drops that header.
struct Request {
	std::string method = "OPTIONS";
	std::string uri;  // default sip:100@127.0.0.1:<ua port>
	std::string callId, branch, fromTag = "peer1", toTag;
	unsigned cseq = 1;
	std::vector<std::string> hdrs;
	std::string body;
	std::string ctype = "application/sdp";

	std::string text(uint16_t peerPort, uint16_t uaPort) const
	{
		std::string me = "127.0.0.1:" + std::to_string(peerPort);
		std::string ua = "127.0.0.1:" + std::to_string(uaPort);
		std::vector<std::pair<std::string, std::string>> h = {
			{"Via", "SIP/2.0/UDP " + me + ";branch=" + branch},
			{"Max-Forwards", "70"},
			{"From", "<sip:peer@" + me + ">" + (fromTag.empty() ? "" : ";tag=" + fromTag)},
			{"To", "<sip:100@" + ua + ">" + (toTag.empty() ? "" : ";tag=" + toTag)},
			{"Call-ID", callId},
			{"CSeq", std::to_string(cseq) + " " + method},
			{"Contact", "<sip:peer@" + me + ">"},
		};
		if (!body.empty())
			h.push_back({"Content-Type", ctype});
		std::vector<std::string> given;
		for (const auto& line : hdrs) {
			auto colon = line.find(':');
			std::string name = line.substr(0, colon);
			std::string value = line.substr(colon + 1);
			value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
			bool replaced = false;
			// The first line of a name replaces the default, later ones add.
			if (std::find(given.begin(), given.end(), name) == given.end()) {
				for (auto& [n, v] : h) {
					if (n == name && !replaced) {
						v = value;
						replaced = true;
					}
				}
			}
			given.push_back(name);
			if (!replaced)
				h.push_back({name, value});
		}
		std::string t = method + " " + (uri.empty() ? "sip:100@" + ua : uri) + " SIP/2.0\r\n";
		for (const auto& [n, v] : h)
			if (!v.empty())
				t += n + ": " + v + "\r\n";
		if (std::none_of(hdrs.begin(), hdrs.end(), [](const std::string& l) { return l.rfind("Content-Length:", 0) == 0; }))
			t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
		return t + "\r\n" + body;
	}
};

// What the callbacks saw and how incoming calls are treated.
enum class OnInvite { Hold, Ring, Answer, Refuse };
std::atomic<OnInvite> g_onInvite{OnInvite::Hold};
std::atomic<int> g_incoming{0}, g_mediaStates{0}, g_moduleCalls{0};

void onIncomingCall(sua_acc_id, sua_call_id call, SipRxData*)
{
	g_incoming++;
	if (g_onInvite == OnInvite::Answer)
		// What it did is checked, not its status.
		(void)sua_call_answer(call, 200);
	else if (g_onInvite == OnInvite::Ring)
		// What it did is checked, not its status.
		(void)sua_call_answer(call, 180);
	else if (g_onInvite == OnInvite::Refuse)
		// What it did is checked, not its status.
		(void)sua_call_answer(call, 486);
}

void onMediaState(sua_call_id)
{
	g_mediaStates++;
}

// Answers OPTIONS 200 with the size of what it saw in a header.
bool optionsModule(SipRxData* r)
{
	g_moduleCalls++;
	if (r->method() != "OPTIONS")
		return false;
	SipMsgData d;
	d.hdrs.push_back({"X-Seen-Size", std::to_string(r->rawText().size())});
	// What it did is checked, not its status.
	(void)sm_endpt_respond_stateless(sua_get_endpoint(), r, 200, nullptr, &d);
	return true;
}

class Hardening : public UaFixture {
protected:
	void configure(sua_config& cfg) override
	{
		cfg.cb.on_incoming_call = onIncomingCall;
		cfg.cb.on_call_media_state = onMediaState;
	}
	void SetUp() override
	{
		g_onInvite = OnInvite::Hold;
		g_incoming = 0;
		g_mediaStates = 0;
		g_moduleCalls = 0;
		UaFixture::SetUp();
		module.name = "mod-test-options";
		module.on_rx_request = optionsModule;
		ASSERT_EQ(sm_endpt_register_module(sua_get_endpoint(), &module), SM_SUCCESS);
		ASSERT_NE(peer.port(), 0);
	}

	Request request(const std::string& method)
	{
		Request r;
		r.method = method;
		r.callId = "c" + std::to_string(++serial) + "@peer";
		r.branch = "z9hG4bK" + std::to_string(serial) + "x";
		return r;
	}
	bool send(const Request& r) { return peer.send(r.text(peer.port(), localPort), localPort); }
	std::optional<SipText> exchange(const Request& r)
	{
		if (!send(r))
			return std::nullopt;
		return peer.finalAnswer(r.branch);
	}
	unsigned slotsInUse() { return sua_call_get_count(); }

	// Sets up a confirmed call; returns the INVITE with the To tag set.
	Request connectedCall()
	{
		g_onInvite = OnInvite::Answer;
		Request inv = request("INVITE");
		inv.body = kSdpPcmu;
		auto ok = exchange(inv);
		EXPECT_TRUE(ok && ok->code == 200);
		if (!ok)
			return inv;
		std::string to = ok->header("To");
		inv.toTag = to.substr(to.find("tag=") + 4);
		Request ack = inv;
		ack.method = "ACK";
		ack.body.clear();
		ack.branch += "a";
		send(ack);
		EXPECT_TRUE(testsupport::waitUntil(
			[] {
				sua_call_info i;
				return sua_call_get_info(0, &i) == SM_SUCCESS && i.state == SUA_INV_STATE_CONFIRMED;
			},
			10s));
		return inv;
	}

	UdpPeer peer;
	SipModule module;
	unsigned serial = 0;
};

struct MalformedCase {
	const char* name;
	const char* method;
	std::vector<std::string> hdrs;
	int code;
	const char* answerHeader;  // a header line the answer must carry
	std::string uri = {};
};

}  // namespace

// Each request breaks one rule; the answer is the standard one and no
// module or call ever sees the request.
TEST_F(Hardening, MalformedRequestsGetTheStandardAnswerBeforeAnyModule)
{
	const MalformedCase cases[] = {
		{"no Call-ID", "OPTIONS", {"Call-ID:"}, 400, nullptr},
		{"no From", "OPTIONS", {"From:"}, 400, nullptr},
		{"no To", "OPTIONS", {"To:"}, 400, nullptr},
		{"no CSeq", "OPTIONS", {"CSeq:"}, 400, nullptr},
		{"two CSeq", "OPTIONS", {"CSeq: 1 OPTIONS", "CSeq: 2 OPTIONS"}, 400, nullptr},
		{"two Call-IDs", "OPTIONS", {"Call-ID: a@peer", "i: b@peer"}, 400, nullptr},
		{"negative CSeq", "OPTIONS", {"CSeq: -999 OPTIONS"}, 400, nullptr},
		{"CSeq past 32 bits", "NOTIFY", {"CSeq: 4294967296 NOTIFY", "Event: x"}, 400, nullptr},
		{"CSeq not a number", "NOTIFY", {"CSeq: 0x10 NOTIFY", "Event: x"}, 400, nullptr},
		{"negative Content-Length", "OPTIONS", {"Content-Length: -999"}, 400, nullptr},
		{"Content-Length not a number", "OPTIONS", {"Content-Length: abc"}, 400, nullptr},
		{"unknown URI scheme", "OPTIONS", {}, 416, nullptr, "tel:+15550100"},
		{"unsupported Require", "OPTIONS", {"Require: nonesuch"}, 420, "Unsupported: nonesuch"},
		{"INVITE body not SDP", "INVITE", {"Content-Type: text/plain"}, 415, "Accept: application/sdp"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		Request r = request(c.method);
		r.hdrs = c.hdrs;
		r.uri = c.uri;
		if (std::string(c.method) == "INVITE")
			r.body = "hello";
		auto answer = exchange(r);
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->code, c.code) << answer->text;
		if (c.answerHeader) {
			EXPECT_NE(answer->text.find(c.answerHeader), std::string::npos) << answer->text;
		}
	}
	EXPECT_EQ(g_moduleCalls.load(), 0);
	EXPECT_EQ(g_incoming.load(), 0);
	// A well-formed request still gets through.
	auto ok = exchange(request("OPTIONS"));
	ASSERT_TRUE(ok);
	EXPECT_EQ(ok->code, 200);
	EXPECT_EQ(g_moduleCalls.load(), 1);
}

// An INVITE no session can be built from is refused 400 without taking a
// call slot; afterwards every slot is still there for good callers.
TEST_F(Hardening, InvitesASessionCannotBeBuiltFromHoldNoSlot)
{
	const std::pair<const char*, std::vector<std::string>> cases[] = {
		{"no Contact", {"Contact:"}},
		{"Contact *", {"Contact: *"}},
		{"Contact <>", {"Contact: <>"}},
		{"Contact garbage", {"Contact: %%%"}},
		{"From without tag", {"From: <sip:peer@127.0.0.1>"}},
		{"bad Record-Route", {"Record-Route: <sip:"}},
	};
	for (int round = 0; round < 2; round++) {
		for (const auto& [name, hdrs] : cases) {
			SCOPED_TRACE(name);
			Request r = request("INVITE");
			r.hdrs = hdrs;
			r.body = kSdpPcmu;
			auto answer = exchange(r);
			ASSERT_TRUE(answer);
			EXPECT_EQ(answer->code, 400) << answer->text;
		}
	}
	EXPECT_EQ(g_incoming.load(), 0);
	EXPECT_EQ(slotsInUse(), 0u);
	unsigned slots = sua_call_get_max_count();
	for (unsigned i = 0; i < slots; i++) {
		Request r = request("INVITE");
		r.body = kSdpPcmu;
		ASSERT_TRUE(send(r));
	}
	EXPECT_TRUE(testsupport::waitUntil([&] { return g_incoming.load() == int(slots); }, 10s));
	EXPECT_EQ(slotsInUse(), slots);
}

// A re-INVITE without SDP gets our offer (answered in the ACK, which
// restarts the media); one with no codec we know gets 488 and the call
// goes on as it was.
TEST_F(Hardening, ReInvitesWithoutSdpOrWithUnknownCodecs)
{
	Request inv = connectedCall();
	ASSERT_FALSE(inv.toTag.empty());
	ASSERT_TRUE(testsupport::waitUntil([] { return g_mediaStates.load() >= 1; }, 10s));
	sua_call_info before;
	ASSERT_EQ(sua_call_get_info(0, &before), SM_SUCCESS);
	ASSERT_EQ(before.codec_id.rfind("pcmu", 0), 0u) << before.codec_id;

	struct ReCase {
		const char* name;
		const char* body;
		int code;
		bool newMedia;
	} cases[] = {
		{"no SDP", "", 200, true},
		{"unknown codecs only", kSdpUnknownCodec, 488, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		int mediaBefore = g_mediaStates.load();
		Request re = inv;
		re.cseq = ++inv.cseq;
		re.branch = request("INVITE").branch;
		re.body = c.body;
		auto answer = exchange(re);
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->code, c.code) << answer->text;
		if (answer->code == 200) {
			EXPECT_NE(answer->body().find("m=audio"), std::string::npos) << answer->text;
			Request ack = re;
			ack.method = "ACK";
			ack.branch += "a";
			ack.body = kSdpPcmu;
			ASSERT_TRUE(send(ack));
		}
		if (c.newMedia) {
			EXPECT_TRUE(testsupport::waitUntil([&] { return g_mediaStates.load() > mediaBefore; }, 10s));
		} else {
			// The 488 came after any callback it could have caused.
			EXPECT_EQ(g_mediaStates.load(), mediaBefore);
		}
		sua_call_info info;
		ASSERT_EQ(sua_call_get_info(0, &info), SM_SUCCESS);
		EXPECT_EQ(info.state, SUA_INV_STATE_CONFIRMED);
		EXPECT_EQ(info.media_status, SUA_CALL_MEDIA_ACTIVE);
		EXPECT_EQ(info.codec_id, before.codec_id);
	}
}

// Datagrams up to the layer's own limit are taken whole over UDP; longer
// ones are refused as too large.
TEST_F(Hardening, UdpMessagesUpToTheSizeLimitAreTakenWhole)
{
	struct SizeCase {
		size_t size;
		int code;
	} cases[] = {{9000, 200}, {12000, 200}, {16000, 200}, {17000, 513}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.size);
		Request r = request("OPTIONS");
		std::string base = r.text(peer.port(), localPort);
		r.hdrs.push_back("X-Pad: " + std::string(c.size - base.size() - 9, 'p'));
		ASSERT_EQ(r.text(peer.port(), localPort).size(), c.size);
		auto answer = exchange(r);
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->code, c.code);
		if (c.code == 200) {
			EXPECT_EQ(answer->header("X-Seen-Size"), std::to_string(c.size));
		}
	}
}

// Answers kept for their transaction's lifetime are bounded: past the
// budget a flood of INVITEs is refused all the same, keeping nothing.
TEST_F(Hardening, RefusalFloodKeepsABoundedNumberOfTransactions)
{
	g_onInvite = OnInvite::Refuse;
	// In bursts the size of which the socket buffers hold.
	for (size_t sent = 0; sent < uacore::kKeptRepliesMax + 100; sent += 20) {
		std::vector<std::string> branches;
		for (int i = 0; i < 20; i++) {
			Request r = request("INVITE");
			r.body = kSdpPcmu;
			ASSERT_TRUE(send(r));
			branches.push_back(r.branch);
		}
		for (const auto& b : branches) {
			auto answer = peer.finalAnswer(b, 20s);
			ASSERT_TRUE(answer) << b;
			EXPECT_EQ(answer->code, 486);
			EXPECT_NE(answer->header("To").find(";tag="), std::string::npos);
		}
	}
	size_t kept = SipLoop::get().call<size_t>([] { return uacore::keptReplies(); }, 0);
	EXPECT_EQ(kept, uacore::kKeptRepliesMax);
	EXPECT_EQ(slotsInUse(), 0u);
}

// A restart while an answered call waits for its ACK frees everything: a
// new user agent binds the same port at once.
TEST_F(Hardening, DestroyInsideAnAckWindowFreesThePort)
{
	g_onInvite = OnInvite::Answer;
	Request inv = request("INVITE");
	inv.body = kSdpPcmu;
	auto ok = exchange(inv);
	ASSERT_TRUE(ok);
	ASSERT_EQ(ok->code, 200);
	ASSERT_EQ(slotsInUse(), 1u);
	uint16_t port = localPort;
	ASSERT_EQ(sua_destroy(), SM_SUCCESS);

	ASSERT_EQ(sua_create(), SM_SUCCESS);
	sua_config cfg;
	configure(cfg);
	ASSERT_EQ(sua_init(&cfg, nullptr, nullptr), SM_SUCCESS);
	ASSERT_EQ(sua_start(), SM_SUCCESS);
	sua_transport_config tc;
	tc.bound_addr = "127.0.0.1";
	tc.port = port;
	sua_transport_id again;
	EXPECT_EQ(sua_transport_create(SUA_TRANSPORT_UDP, &tc, &again), SM_SUCCESS);
	// And it works.
	ASSERT_EQ(sm_endpt_register_module(sua_get_endpoint(), &module), SM_SUCCESS);
	auto answer = exchange(request("OPTIONS"));
	ASSERT_TRUE(answer);
	EXPECT_EQ(answer->code, 200);
}

// The TLS listener takes a burst of connections: its backlog (the Send-Q
// that ss shows for a listening socket) is well above the stack's 5.
TEST_F(Hardening, TlsListenerHasARealBacklog)
{
	sua_transport_config tc;
	tc.bound_addr = "127.0.0.1";
	tc.port = 0;
	sua_transport_id tls;
	ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_TLS, &tc, &tls), SM_SUCCESS);
	sua_transport_info ti;
	ASSERT_EQ(sua_transport_get_info(tls, &ti), SM_SUCCESS);
	ASSERT_NE(ti.local_port, 0);
	testsupport::ChildProcess ss({"/usr/bin/ss", "-ltnH", "sport = :" + std::to_string(ti.local_port)});
	ASSERT_EQ(ss.wait(10s), 0) << ss.err();
	std::istringstream line(ss.out());
	std::string state;
	unsigned recvQ = 0, backlog = 0;
	ASSERT_TRUE(line >> state >> recvQ >> backlog) << ss.out();
	EXPECT_GE(backlog, 128u) << ss.out();
}

// A server's OPTIONS keepalive that no module takes is answered 200 with
// what the unit allows, accepts and supports.
TEST_F(Hardening, OptionsKeepaliveIsAnswered)
{
	ASSERT_EQ(sm_endpt_unregister_module(sua_get_endpoint(), &module), SM_SUCCESS);
	for (int i = 0; i < 3; ++i) {
		auto answer = exchange(request("OPTIONS"));
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->code, 200) << answer->text;
		EXPECT_EQ(answer->header("Allow"), "INVITE, ACK, CANCEL, BYE, OPTIONS, NOTIFY, INFO") << answer->text;
		EXPECT_EQ(answer->header("Accept"), "application/sdp") << answer->text;
		EXPECT_NE(answer->text.find("\r\nSupported:"), std::string::npos) << answer->text;
	}
	EXPECT_EQ(g_moduleCalls, 0);
}

// The socket holds a burst of thousands of datagrams (the system's default
// buffer holds a few hundred); what a longer burst loses is counted and
// logged, and the unit answers again once the loop catches up.
TEST_F(Hardening, ReceiveBufferHoldsABurstAndDropsAreCounted)
{
	std::mutex m;
	std::vector<std::string> warnings;
	sm_log_set_writer([&](int level, const std::string& line) {
		std::lock_guard l(m);
		if (level <= 1)
			warnings.push_back(line);
	});
	sua_transport_info ti;
	// The socket is raised once its first datagram (the layer's own probe)
	// has named it.
	ASSERT_TRUE(testsupport::waitUntil([&] {
		return sua_transport_get_info(tp, &ti) == SM_SUCCESS && ti.rx_buffer >= (8 << 20);
	}, 10s)) << ti.rx_buffer;
	EXPECT_EQ(ti.rx_drops, 0u);

	// The loop is held while a burst arrives that no buffer of this size
	// holds: 40 MiB of datagrams.
	std::atomic<bool> release{false}, held{false};
	SipLoop::get().post([&] {
		held = true;
		testsupport::waitUntil([&] { return release.load(); }, 30s);
	});
	ASSERT_TRUE(testsupport::waitUntil([&] { return held.load(); }, 10s));
	const std::string junk(1400, 'x');
	for (int i = 0; i < 30000; ++i)
		peer.send(junk, localPort);
	release = true;
	ASSERT_EQ(sua_transport_get_info(tp, &ti), SM_SUCCESS);
	EXPECT_GT(ti.rx_drops, 0u);
	EXPECT_LT(ti.rx_drops, 30000u) << "the buffer held nothing";
	const std::string mark = "SIP socket 127.0.0.1:" + std::to_string(localPort) + " dropped " +
				 std::to_string(ti.rx_drops) + " datagrams";
	EXPECT_TRUE(testsupport::waitUntil([&] {
		std::lock_guard l(m);
		for (const std::string& w : warnings)
			if (w.find(mark) != std::string::npos)
				return true;
		return false;
	}, 10s)) << mark;
	auto answer = exchange(request("OPTIONS"));
	ASSERT_TRUE(answer);
	EXPECT_EQ(answer->code, 200);
	sm_log_set_writer(nullptr);
}

// A short ring time-out, for the calls that nobody answers.
class Ringing : public Hardening {
protected:
	void configure(sua_config& cfg) override
	{
		Hardening::configure(cfg);
		cfg.ring_timeout_ms = 1500;
	}
};

// A call left ringing (or never even rung) is refused 480 after the ring
// time-out and its slot freed; one answered in time is not touched.
TEST_F(Ringing, AnUnansweredCallEndsAfterTheRingTimeOut)
{
	for (OnInvite mode : {OnInvite::Hold, OnInvite::Ring}) {
		SCOPED_TRACE(mode == OnInvite::Hold ? "held" : "ringing");
		g_onInvite = mode;
		g_incoming = 0;
		Request inv = request("INVITE");
		inv.body = kSdpPcmu;
		ASSERT_TRUE(send(inv));
		auto answer = peer.finalAnswer(inv.branch, 30s);
		ASSERT_TRUE(answer);
		EXPECT_EQ(answer->code, 480) << answer->text;
		// A closed head: strict peers drop a refusal without it.
		EXPECT_NE(answer->text.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << answer->text;
		EXPECT_EQ(g_incoming.load(), 1);
		EXPECT_TRUE(testsupport::waitUntil([&] { return slotsInUse() == 0; }, 10s));
	}
	// Answered in time: still up well after the ring time-out.
	g_onInvite = OnInvite::Answer;
	Request inv = request("INVITE");
	inv.body = kSdpPcmu;
	auto ok = exchange(inv);
	ASSERT_TRUE(ok && ok->code == 200);
	std::this_thread::sleep_for(2500ms);
	sua_call_id ids[8];
	unsigned count = 8;
	ASSERT_EQ(sua_enum_calls(ids, &count), SM_SUCCESS);
	ASSERT_EQ(count, 1u);
	sua_call_info i;
	ASSERT_EQ(sua_call_get_info(ids[0], &i), SM_SUCCESS);
	EXPECT_NE(i.state, SUA_INV_STATE_DISCONNECTED);
	EXPECT_EQ(i.last_status, 200);
}

// With a server configured, an INVITE from any other host is refused 403
// before the program sees it.
TEST_F(Hardening, CallsComeOnlyFromTheConfiguredServer)
{
	sua_acc_config cfg = account(5999, "pw");
	cfg.reg_uri = "sip:127.0.0.9:5999";
	cfg.register_on_acc_add = false;
	sua_acc_id acc;
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	Request inv = request("INVITE");
	inv.body = kSdpPcmu;
	auto answer = exchange(inv);
	ASSERT_TRUE(answer);
	EXPECT_EQ(answer->code, 403) << answer->text;
	EXPECT_EQ(g_incoming.load(), 0);
	EXPECT_EQ(slotsInUse(), 0u);
	// From the server's host the call is taken.
	ASSERT_EQ(sua_acc_del(acc), SM_SUCCESS);
	cfg.reg_uri = "sip:127.0.0.1:5999";
	ASSERT_EQ(sua_acc_add(&cfg, true, &acc), SM_SUCCESS);
	Request again = request("INVITE");
	again.body = kSdpPcmu;
	ASSERT_TRUE(send(again));
	EXPECT_TRUE(testsupport::waitUntil([&] { return g_incoming.load() == 1; }, 10s));
}
