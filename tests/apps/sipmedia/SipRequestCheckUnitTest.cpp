/*
 * Runs SIP requests with one defect at a time through the general request check and then through
 * the check for new INVITEs, and compares the answer codes. Each text starts from one good INVITE,
 * is altered by an edit, and is decoded by libre before the checks see it. The main table is run
 * as one named test per row; two further tests cover the body type and the methods for which
 * Require does not count. A refusal can also carry headers for the answer, and these are compared
 * where a row or test names them.
 */
#include "ReInclude.h"
#include "SipRequestCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A well-formed INVITE; each case replaces one line (or removes it with "").
const char* const kInvite[] = {
	"INVITE sip:100@192.0.2.1 SIP/2.0",
	"Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK776asdhds",
	"Max-Forwards: 70",
	"To: <sip:100@192.0.2.1>",
	"From: <sip:200@192.0.2.9>;tag=1928301774",
	"Call-ID: a84b4c76e66710@192.0.2.9",
	"CSeq: 314159 INVITE",
	"Contact: <sip:200@192.0.2.9>",
	"Content-Type: application/sdp",
	"Content-Length: 0",
};

struct Edit {
	const char* prefix;   // line to replace: first one starting with this
	const char* line;     // its replacement; "" drops it
	const char* added;    // an extra line, or null
};

// Applies the edit while copying the template, then appends the blank line and the body. A body
// passed here gets a matching Content-Length, so the length cannot become a second reason for
// refusal.
std::string build(const Edit& e, const std::string& body = "")
{
	std::string text;
	bool replaced = false;
	for (const char* l : kInvite) {
		std::string line = l;
		// Stops at the first match, so the prefix "INVITE" changes the request line alone; the
		// CSeq line merely ends in that word.
		if (!replaced && e.prefix && line.rfind(e.prefix, 0) == 0) {
			replaced = true;
			line = e.line;
		}
		if (!body.empty() && line.rfind("Content-Length:", 0) == 0)
			line = "Content-Length: " + std::to_string(body.size());
		// A line emptied by the edit must be left out entirely: written as a bare CRLF it would
		// end the headers early.
		if (!line.empty())
			text += line + "\r\n";
	}
	// The extra line comes after the template's headers, so an added duplicate is the second of
	// its kind.
	if (e.added)
		text += std::string(e.added) + "\r\n";
	return text + "\r\n" + body;
}

// Owns the decoded message for the length of a test. A text that libre cannot decode leaves msg
// null, which is why the tests assert on it first.
struct Decoded {
	struct sip_msg* msg = nullptr;
	explicit Decoded(const std::string& text)
	{
		struct mbuf* mb = mbuf_alloc(text.size() + 1);
		mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
		// Writing moved the position to the end of the buffer, and decoding reads from the
		// position.
		mb->pos = 0;
		if (sip_msg_decode(&msg, mb))
			msg = nullptr;
		// The decoded message holds its own reference to the buffer, so this drops just ours and
		// the header pointers into it stay valid.
		mem_deref(mb);
	}
	~Decoded() { mem_deref(msg); }
};

struct Case {
	const char* name;
	Edit edit;
	int code;          // of sipCheckRequest
	const char* hdr;   // an extra header the answer must carry, or null
	int inviteCode;    // of sipCheckNewInvite, when the request passed
};

// Limits worth noting: CSeq 4294967295 (2^32 - 1) passes and 4294967296 does not. "t:" and "l:"
// are the compact forms of To and Content-Length, so they must count as duplicates; "l: 5"
// contradicts the template's length of 0. The rows with a last column of 400 pass the general
// check and fail as new INVITEs.
const Case kCases[] = {
	{"well formed", {nullptr, "", nullptr}, 0, nullptr, 0},
	{"no Call-ID", {"Call-ID:", "", nullptr}, 400, nullptr, 0},
	{"no From", {"From:", "", nullptr}, 400, nullptr, 0},
	{"no To", {"To:", "", nullptr}, 400, nullptr, 0},
	{"no CSeq", {"CSeq:", "", nullptr}, 400, nullptr, 0},
	{"two Call-IDs", {nullptr, "", "Call-ID: other@192.0.2.9"}, 400, nullptr, 0},
	{"two From", {nullptr, "", "From: <sip:300@192.0.2.9>;tag=2"}, 400, nullptr, 0},
	{"two To", {nullptr, "", "t: <sip:100@192.0.2.1>"}, 400, nullptr, 0},
	{"two CSeq", {nullptr, "", "CSeq: 314160 INVITE"}, 400, nullptr, 0},
	{"negative CSeq", {"CSeq:", "CSeq: -999 INVITE", nullptr}, 400, nullptr, 0},
	{"CSeq over 32 bits", {"CSeq:", "CSeq: 4294967296 INVITE", nullptr}, 400, nullptr, 0},
	{"CSeq not a number", {"CSeq:", "CSeq: 0x10 INVITE", nullptr}, 400, nullptr, 0},
	{"CSeq with trailing words", {"CSeq:", "CSeq: 1 INVITE again", nullptr}, 400, nullptr, 0},
	{"CSeq of another method", {"CSeq:", "CSeq: 1 BYE", nullptr}, 400, nullptr, 0},
	{"largest CSeq", {"CSeq:", "CSeq: 4294967295 INVITE", nullptr}, 0, nullptr, 0},
	{"negative Content-Length", {"Content-Length:", "Content-Length: -999", nullptr}, 400, nullptr, 0},
	{"Content-Length over 32 bits", {"Content-Length:", "Content-Length: 4294967296", nullptr}, 400, nullptr, 0},
	{"Content-Length not a number", {"Content-Length:", "Content-Length: abc", nullptr}, 400, nullptr, 0},
	{"two different Content-Lengths", {nullptr, "", "l: 5"}, 400, nullptr, 0},
	{"unknown URI scheme", {"INVITE", "INVITE tel:+1-555-0100 SIP/2.0", nullptr}, 416, nullptr, 0},
	{"sips scheme", {"INVITE", "INVITE sips:100@192.0.2.1 SIP/2.0", nullptr}, 0, nullptr, 0},
	{"unsupported Require", {nullptr, "", "Require: foo, bar"}, 420, "Unsupported: foo, bar", 0},
	{"Require tag that is no token", {nullptr, "", "Require: foo\x01" "bar"}, 400, nullptr, 0},
	{"From without tag", {"From:", "From: <sip:200@192.0.2.9>", nullptr}, 0, nullptr, 400},
	{"no Contact", {"Contact:", "", nullptr}, 0, nullptr, 400},
	{"Contact *", {"Contact:", "Contact: *", nullptr}, 0, nullptr, 400},
	{"Contact <>", {"Contact:", "Contact: <>", nullptr}, 0, nullptr, 400},
	{"Contact garbage", {"Contact:", "Contact: !!%%", nullptr}, 0, nullptr, 400},
	{"two Contacts", {nullptr, "", "Contact: <sip:201@192.0.2.9>"}, 0, nullptr, 400},
	{"bad Record-Route", {nullptr, "", "Record-Route: <garbage"}, 0, nullptr, 400},
	{"good Record-Route", {nullptr, "", "Record-Route: <sip:proxy.example;lr>"}, 0, nullptr, 0},
};

class SipRequestCheckCases : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(SipRequestCheckCases, AnswersAsTheRulesSay)
{
	const Case& c = GetParam();
	Decoded d(build(c.edit));
	// Even the broken requests have to decode, or the refusal would come from the parser and the
	// check would go untested.
	ASSERT_NE(d.msg, nullptr);
	SipRequestVerdict v = sipCheckRequest(d.msg);
	EXPECT_EQ(v.code, c.code) << v.reason;
	if (c.code) {
		EXPECT_FALSE(v.reason.empty());
	}
	if (c.hdr) {
		EXPECT_NE(v.hdrs.find(c.hdr), std::string::npos) << v.hdrs;
	}
	if (v.ok()) {
		EXPECT_EQ(sipCheckNewInvite(d.msg).code, c.inviteCode);
	}
}

// gtest allows just letters, digits and underscores in these names, so "no Call-ID" becomes
// no_Call_ID. Names must stay distinct after that: "Contact *" and "Contact <>" differ merely in
// the number of underscores.
INSTANTIATE_TEST_SUITE_P(Table, SipRequestCheckCases, testing::ValuesIn(kCases),
			 [](const testing::TestParamInfo<Case>& i) {
				 std::string n;
				 for (char ch : std::string(i.param.name))
					 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
				 return n;
			 });

TEST(SipRequestCheck, InviteBodyMustBeSdp)
{
	const std::string sdp = "v=0\r\no=- 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
				"m=audio 4000 RTP/AVP 0\r\n";
	struct BodyCase {
		const char* ctype;
		int code;
	} cases[] = {
		{"Content-Type: application/sdp", 0},
		{"Content-Type: text/plain", 415},
		{"Content-Type: multipart/mixed;boundary=x", 415},
	};
	for (const auto& bc : cases) {
		Decoded d(build({"Content-Type:", bc.ctype, nullptr}, sdp));
		ASSERT_NE(d.msg, nullptr);
		SipRequestVerdict v = sipCheckRequest(d.msg);
		EXPECT_EQ(v.code, bc.code) << bc.ctype;
		// A 415 must tell the caller which body type would be taken.
		if (v.code == 415) {
			EXPECT_NE(v.hdrs.find("Accept: application/sdp"), std::string::npos);
		}
	}
}

TEST(SipRequestCheck, AckAndCancelIgnoreRequire)
{
	for (const char* method : {"ACK", "CANCEL"}) {
		std::string start = std::string(method) + " sip:100@192.0.2.1 SIP/2.0";
		std::string cseq = std::string("CSeq: 314159 ") + method;
		std::string text = build({"INVITE", start.c_str(), "Require: foo"});
		// An edit replaces one line and here that is the request line, so the CSeq method is
		// patched afterwards; left as INVITE it would be refused with 400. 19 is the length of the
		// text searched for.
		text.replace(text.find("CSeq: 314159 INVITE"), 19, cseq);
		Decoded d(text);
		ASSERT_NE(d.msg, nullptr);
		EXPECT_EQ(sipCheckRequest(d.msg).code, 0) << method;
	}
}
