/*
 * Turns SDP text into an SdpAudio, writes offers, answers and refusals, and settles codec,
 * direction and SRTP keys. For an incoming call, sdpParse() feeds sdpAnswerOffer(), or
 * sdpBuildRefusal() when the audio is declined; for an outgoing one, sdpBuildOffer() comes first
 * and sdpReadAnswer() judges the parsed reply. The functions share no mutable state, so the
 * SdpLocal used for an offer must be kept, keys included, until its answer is read. Parse errors
 * return false with a reason, and failed negotiations leave a reason in the result's why.
 */
#include "SdpNegotiator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <strings.h>

namespace {

// Offers of real peers carry some dozens of formats and a few hundred
// lines; the message size limit bounds them as well.
constexpr size_t kMaxLines = 1024;
// Crypto lines beyond this number are skipped; they do not fail the parse.
constexpr size_t kMaxCrypto = 8;

constexpr const char* kSuite80 = "AES_CM_128_HMAC_SHA1_80";
constexpr const char* kSuite32 = "AES_CM_128_HMAC_SHA1_32";

bool iequals(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The whole text must be a decimal number that fits: "12x", "-1" and an overflow all fail. After
// "12x" *out already holds 12, so it counts only when true is returned.
bool toUnsigned(std::string_view s, unsigned* out)
{
	if (s.empty())
		return false;
	auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
	return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The words are views into s and live no longer than its text. Runs of blanks yield no empty
// words, so callers can index by position once they have checked the count.
std::vector<std::string_view> splitWords(std::string_view s)
{
	std::vector<std::string_view> words;
	size_t i = 0;
	while (i < s.size()) {
		while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
			i++;
		size_t j = i;
		while (j < s.size() && s[j] != ' ' && s[j] != '\t')
			j++;
		if (j > i)
			words.push_back(s.substr(i, j - i));
		i = j;
	}
	return words;
}

// What the peer sends we receive, so the one-way directions swap; both ways and none read the same
// from either end.
sm_media_dir reverse(sm_media_dir d)
{
	switch (d) {
	case SM_MEDIA_DIR_ENCODING: return SM_MEDIA_DIR_DECODING;
	case SM_MEDIA_DIR_DECODING: return SM_MEDIA_DIR_ENCODING;
	default: return d;
	}
}

const char* dirAttr(sm_media_dir d)
{
	switch (d) {
	case SM_MEDIA_DIR_ENCODING: return "sendonly";
	case SM_MEDIA_DIR_DECODING: return "recvonly";
	case SM_MEDIA_DIR_NONE: return "inactive";
	default: return "sendrecv";
	}
}

// The remote format `pt` of `sdp` as rtpmap; static types need none.
bool remoteFormat(const SdpAudio& sdp, unsigned pt, SdpRtpmap* map)
{
	// An explicit rtpmap goes first, even for 0, 8 and 9, so a peer that redefines a static number
	// is taken at its word.
	auto it = sdp.rtpmap.find(pt);
	if (it != sdp.rtpmap.end()) {
		*map = it->second;
		return true;
	}
	switch (pt) {
	case 0: *map = {"PCMU", 8000, 1}; return true;
	case 8: *map = {"PCMA", 8000, 1}; return true;
	// 8000 is G.722's RTP clock, not its 16000 Hz sampling rate; matches() compares the RTP clock,
	// so 16000 here would never match our entry.
	case 9: *map = {"G722", 8000, 1}; return true;
	default: return false;
	}
}

bool matches(const SdpCodec& c, const SdpRtpmap& m)
{
	if (!iequals(c.encodingName, m.name) || c.rtpClockRate != m.rate)
		return false;
	// Opus is always "opus/48000/2" on the wire; others are mono.
	return m.channels == c.sdpChannels || (c.sdpChannels == 1 && m.channels == 0);
}

// The payload type and fmtp are passed in because they are the far end's, which may number a codec
// differently from our table. The telephone-event type and ptime keep their defaults until
// takeRemote() sets them.
CallCodec toCallCodec(const SdpCodec& c, unsigned pt, const std::string& fmtp)
{
	CallCodec cc;
	cc.pt = pt;
	cc.id = sdpShortCodecId(c);
	cc.encodingName = c.encodingName;
	cc.clockRate = c.clockRate;
	cc.rtpClockRate = c.rtpClockRate;
	cc.channels = c.channels;
	cc.fmtp = fmtp;
	return cc;
}

// The type must be listed on the m= line as well as mapped. Only the 8000 Hz form counts, since
// that is the rate our offers and answers write; one mapped at 48000 is passed over.
int telephoneEventPt(const SdpAudio& sdp)
{
	for (unsigned pt : sdp.pts) {
		auto it = sdp.rtpmap.find(pt);
		if (it != sdp.rtpmap.end() && iequals(it->second.name, "telephone-event") && it->second.rate == 8000)
			return int(pt);
	}
	return -1;
}

// What the far end's description says of the chosen codec `pt`, where to
// send, and the direction seen from our side (a 0.0.0.0 peer only sends).
void takeRemote(const SdpAudio& sdp, const SdpCodec& c, unsigned pt, SdpResult& r)
{
	auto fm = sdp.fmtp.find(pt);
	r.codec = toCallCodec(c, pt, fm != sdp.fmtp.end() ? fm->second : "");
	r.codec.telephoneEventPt = telephoneEventPt(sdp);
	// Zero means that no packet time was given and leaves the 20 ms default.
	if (sdp.ptime)
		r.codec.ptimeMs = sdp.ptime;
	r.remoteIp = sdp.connIp;
	r.remotePort = sdp.port;
	r.dir = reverse(sdp.dir);
	if (r.remoteIp == "0.0.0.0")
		r.dir = sm_media_dir(r.dir & SM_MEDIA_DIR_DECODING);
}

std::string header(const SdpLocal& local)
{
	char buf[512];
	snprintf(buf, sizeof buf,
		 "v=0\r\n"
		 "o=- %llu %llu IN IP4 %s\r\n"
		 "s=korvane\r\n"
		 "c=IN IP4 %s\r\n"
		 "t=0 0\r\n",
		 (unsigned long long)local.sessionId, (unsigned long long)local.sessionVersion, local.ip.c_str(),
		 local.ip.c_str());
	return buf;
}

std::string rtpmapLine(unsigned pt, const SdpCodec& c)
{
	std::string s = "a=rtpmap:" + std::to_string(pt) + " " + c.encodingName + "/" + std::to_string(c.rtpClockRate);
	// The channel count is written only above one, giving "opus/48000/2" but "PCMU/8000".
	if (c.sdpChannels > 1)
		s += "/" + std::to_string(c.sdpChannels);
	s += "\r\n";
	if (!c.fmtp.empty())
		s += "a=fmtp:" + std::to_string(pt) + " " + c.fmtp + "\r\n";
	return s;
}

// Three bytes make 24 bits, written as four 6-bit characters, with '=' for each missing byte: the
// single byte 0x4D becomes "TQ==". A 30-byte key needs no padding, which is the form decodeKey()
// demands.
std::string base64(const uint8_t* data, size_t len)
{
	static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	for (size_t i = 0; i < len; i += 3) {
		uint32_t v = uint32_t(data[i]) << 16;
		if (i + 1 < len)
			v |= uint32_t(data[i + 1]) << 8;
		if (i + 2 < len)
			v |= data[i + 2];
		out += kAlphabet[(v >> 18) & 63];
		out += kAlphabet[(v >> 12) & 63];
		out += i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
		out += i + 2 < len ? kAlphabet[v & 63] : '=';
	}
	return out;
}

int base64Value(char ch)
{
	if (ch >= 'A' && ch <= 'Z')
		return ch - 'A';
	if (ch >= 'a' && ch <= 'z')
		return ch - 'a' + 26;
	if (ch >= '0' && ch <= '9')
		return ch - '0' + 52;
	if (ch == '+')
		return 62;
	if (ch == '/')
		return 63;
	return -1;
}

// Strict base64 of exactly one SRTP master key and salt.
bool decodeKey(std::string_view text, sm_srtp_key* key)
{
	// 30 bytes are 40 characters without padding.
	if (text.size() != 40)
		return false;
	// Ten groups of four characters give three bytes each, exactly the 30 of the key. '=' has no
	// value in base64Value(), so padded text is refused. The key may be partly written when false
	// is returned.
	size_t n = 0;
	for (size_t i = 0; i < text.size(); i += 4) {
		uint32_t v = 0;
		for (size_t j = 0; j < 4; j++) {
			int d = base64Value(text[i + j]);
			if (d < 0)
				return false;
			v = v << 6 | uint32_t(d);
		}
		for (int shift = 16; shift >= 0 && n < key->size(); shift -= 8)
			(*key)[n++] = uint8_t(v >> shift);
	}
	return n == key->size();
}

// A crypto line we can use: a known suite, one inline key of the right
// length, an optional lifetime, no MKI and no session parameters.
bool usableCrypto(const SdpCrypto& c, unsigned* tag, sm_srtp_suite* suite, sm_srtp_key* key)
{
	// The outputs are filled in as the checks proceed, so callers may use them only after true; a
	// refused line can leave its tag behind.
	if (!toUnsigned(c.tag, tag) || *tag > 999999999)
		return false;
	if (c.suite == kSuite80)
		*suite = SM_SRTP_AES_CM_128_HMAC_SHA1_80;
	else if (c.suite == kSuite32)
		*suite = SM_SRTP_AES_CM_128_HMAC_SHA1_32;
	else
		return false;
	// keyParams runs to the end of the crypto line, so a blank here means session parameters and a
	// semicolon a second key. Both are refused, because ignoring them would leave the two ends
	// with different settings.
	std::string_view kp = c.keyParams;
	if (kp.rfind("inline:", 0) != 0 || kp.find_first_of(" \t;") != std::string_view::npos)
		return false;
	kp.remove_prefix(7);
	size_t bar = kp.find('|');
	if (bar != std::string_view::npos) {
		// A lifetime such as "|2^20" is accepted and dropped. A further '|' or a ':' marks an MKI,
		// as in "|2^20|1:4", which would change the packet layout, so the line is refused.
		std::string_view rest = kp.substr(bar + 1);
		if (rest.empty() || rest.find_first_of("|:") != std::string_view::npos)
			return false;
		kp = kp.substr(0, bar);
	}
	return decodeKey(kp, key);
}

// Any suite other than the 80-bit one is written as the 32-bit one, so SM_SRTP_NONE must not be
// passed.
std::string cryptoLine(unsigned tag, sm_srtp_suite suite, const sm_srtp_key& key)
{
	return "a=crypto:" + std::to_string(tag) + " " +
	       (suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? kSuite80 : kSuite32) + " inline:" +
	       base64(key.data(), key.size()) + "\r\n";
}

// Priority 0 disables a codec. The stable sort keeps the table's order among equals: with the
// defaults, all at 128, the offer lists Opus, G.722, PCMU and PCMA.
std::vector<SdpCodec> enabledByPriority(const std::vector<SdpCodec>& codecs)
{
	std::vector<SdpCodec> out;
	for (const auto& c : codecs)
		if (c.priority > 0)
			out.push_back(c);
	std::stable_sort(out.begin(), out.end(),
			 [](const SdpCodec& a, const SdpCodec& b) { return a.priority > b.priority; });
	return out;
}

}  // namespace

std::vector<SdpCodec> sdpDefaultCodecs()
{
	// The values are positional and must follow the field order of SdpCodec. G.722 has the RTP
	// clock 8000 before the audio rate 16000.
	return {
		{"opus/48000/2", "opus", 111, 48000, 48000, 2, 1, "useinbandfec=1", 128},
		{"g722/16000/1", "G722", 9, 8000, 16000, 1, 1, "", 128},
		{"pcmu/8000/1", "PCMU", 0, 8000, 8000, 1, 1, "", 128},
		{"pcma/8000/1", "PCMA", 8, 8000, 8000, 1, 1, "", 128},
	};
}

std::string sdpShortCodecId(const SdpCodec& codec)
{
	// "opus/48000/2" is cut at the second slash to "opus/48000". With no slash at all, npos + 1
	// wraps to 0, the second search finds nothing either, and the whole id is returned.
	auto second = codec.id.find('/', codec.id.find('/') + 1);
	return codec.id.substr(0, second);
}

// Walks the text once, with inAudio and seenAudio telling where each line belongs. Only the first
// audio section is taken; c= and a= lines under later m= lines are ignored. A broken m= or c= line
// fails the parse, whereas a malformed attribute is just skipped. On failure *audio may be partly
// filled.
bool sdpParse(std::string_view text, SdpAudio* audio, std::string* why)
{
	*audio = SdpAudio{};
	std::string sessionIp;
	bool inAudio = false, seenAudio = false, seenVersion = false;
	sm_media_dir sessionDir = SM_MEDIA_DIR_ENCODING_DECODING;
	bool audioDirSet = false;
	size_t lines = 0;
	size_t pos = 0;
	auto fail = [&](const std::string& w) {
		if (why)
			*why = w;
		return false;
	};
	while (pos < text.size()) {
		// Lines may end in CRLF or a bare LF, and the last needs no ending. Blank lines are
		// skipped before the count, so they do not use up the limit.
		size_t end = text.find('\n', pos);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(pos, end - pos);
		pos = end + 1;
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		if (line.empty())
			continue;
		if (++lines > kMaxLines)
			return fail("too many lines");
		if (line.size() < 2 || line[1] != '=')
			return fail("bad line");
		char type = line[0];
		std::string_view value = line.substr(2);
		if (type == 'v') {
			seenVersion = true;
		} else if (type == 'm') {
			inAudio = false;
			auto w = splitWords(value);
			if (w.size() < 3)
				return fail("bad m= line");
			// Even sections we do not use are recorded, because an answer must hold one m= line
			// for each offered, in the same order.
			audio->media.push_back({std::string(w[0]), std::string(w[2]),
						w.size() > 3 ? std::string(w[3]) : std::string()});
			if (w[0] != "audio" || seenAudio)
				continue;
			audio->audioIndex = audio->media.size() - 1;
			unsigned port;
			// "port/count" is allowed by the grammar; the count is ignored.
			std::string_view portText = w[1].substr(0, w[1].find('/'));
			// Port 0 is valid here and means that the stream is declined; sdpAnswerOffer() and
			// sdpReadAnswer() act on it.
			if (!toUnsigned(portText, &port) || port > 65535)
				return fail("bad port");
			seenAudio = inAudio = true;
			audio->present = true;
			audio->port = uint16_t(port);
			audio->proto = std::string(w[2]);
			for (size_t i = 3; i < w.size(); i++) {
				unsigned pt;
				if (!toUnsigned(w[i], &pt) || pt > 127)
					return fail("bad format");
				// A repeated format says nothing new; without repeats the
				// list holds at most the 128 payload types.
				if (std::find(audio->pts.begin(), audio->pts.end(), pt) == audio->pts.end())
					audio->pts.push_back(pt);
			}
		} else if (type == 'c') {
			auto w = splitWords(value);
			if (w.size() < 3)
				return fail("bad c= line");
			std::string ip(w[2].substr(0, w[2].find('/')));
			if (inAudio)
				audio->connIp = ip;
			else if (!seenAudio)
				sessionIp = ip;
		} else if (type == 'a') {
			std::string_view name = value.substr(0, value.find(':'));
			// An attribute without a colon, such as "sendrecv", is all name and leaves arg empty.
			std::string_view arg = value.size() > name.size() ? value.substr(name.size() + 1) : std::string_view();
			sm_media_dir d;
			bool isDir = true;
			if (name == "sendrecv")
				d = SM_MEDIA_DIR_ENCODING_DECODING;
			else if (name == "sendonly")
				d = SM_MEDIA_DIR_ENCODING;
			else if (name == "recvonly")
				d = SM_MEDIA_DIR_DECODING;
			else if (name == "inactive")
				d = SM_MEDIA_DIR_NONE;
			else
				isDir = false;
			if (isDir) {
				if (inAudio) {
					audio->dir = d;
					audioDirSet = true;
				} else if (!seenAudio) {
					sessionDir = d;
				}
				continue;
			}
			if (!inAudio)
				continue;
			if (name == "rtpmap" || name == "fmtp") {
				size_t sp = arg.find(' ');
				if (sp == std::string_view::npos)
					continue;
				unsigned pt;
				if (!toUnsigned(arg.substr(0, sp), &pt) || pt > 127)
					continue;
				std::string_view rest = arg.substr(sp + 1);
				if (name == "fmtp") {
					audio->fmtp[pt] = std::string(rest);
					continue;
				}
				SdpRtpmap m;
				size_t s1 = rest.find('/');
				if (s1 == std::string_view::npos)
					continue;
				m.name = std::string(rest.substr(0, s1));
				// For "opus/48000/2" this holds "48000/2". Without a second slash s2 is npos, the
				// whole rest is the rate and m.channels keeps its default.
				std::string_view r2 = rest.substr(s1 + 1);
				size_t s2 = r2.find('/');
				if (!toUnsigned(r2.substr(0, s2), &m.rate))
					continue;
				if (s2 != std::string_view::npos && !toUnsigned(r2.substr(s2 + 1), &m.channels))
					continue;
				audio->rtpmap[pt] = m;
			} else if (name == "crypto") {
				// The words point into arg, which is what makes the pointer difference below a
				// valid offset for taking all the text from the third word on.
				auto w = splitWords(arg);
				if (w.size() < 3 || audio->crypto.size() >= kMaxCrypto)
					continue;
				// Session parameters stay in keyParams so the line is not used.
				size_t kp = size_t(w[2].data() - arg.data());
				audio->crypto.push_back({std::string(w[0]), std::string(w[1]), std::string(arg.substr(kp))});
			} else if (name == "ptime") {
				unsigned p;
				if (toUnsigned(arg, &p) && p <= 200)
					audio->ptime = p;
			}
		}
	}
	if (!seenVersion)
		return fail("no v= line");
	// The session's address and direction are fallbacks, applied once the whole text is read. The
	// direction needs its own flag because every value of the enum, none included, is a real
	// setting.
	if (audio->connIp.empty())
		audio->connIp = sessionIp;
	if (!audioDirSet)
		audio->dir = sessionDir;
	return true;
}

std::string sdpBuildOffer(const SdpLocal& local, const std::vector<SdpCodec>& codecs)
{
	auto enabled = enabledByPriority(codecs);
	std::string s = header(local);
	s += "m=audio " + std::to_string(local.port) + " RTP/AVP";
	for (const auto& c : enabled)
		s += " " + std::to_string(c.pt);
	s += " " + std::to_string(SDP_TELEPHONE_EVENT_PT) + "\r\n";
	for (const auto& c : enabled)
		s += rtpmapLine(c.pt, c);
	s += "a=rtpmap:" + std::to_string(SDP_TELEPHONE_EVENT_PT) + " telephone-event/8000\r\n";
	s += "a=fmtp:" + std::to_string(SDP_TELEPHONE_EVENT_PT) + " 0-15\r\n";
	s += std::string("a=") + dirAttr(local.dir) + "\r\n";
	// The profile stays RTP/AVP even with keys on offer, so a peer without SRTP can still answer
	// in plain RTP. Tags 1 and 2 are bound to these suites in sdpReadAnswer() too; change both
	// together.
	if (local.srtp) {
		s += cryptoLine(1, SM_SRTP_AES_CM_128_HMAC_SHA1_80, local.srtpKey80);
		s += cryptoLine(2, SM_SRTP_AES_CM_128_HMAC_SHA1_32, local.srtpKey32);
	}
	return s;
}

namespace {

// An answer's line for an offered m= line that it refuses.
std::string refusedLine(const SdpMediaLine& m)
{
	// Port 0 refuses the stream, but the line must still name a format, so "0" stands in when the
	// offer gave none.
	return "m=" + m.media + " 0 " + m.proto + " " + (m.firstFormat.empty() ? std::string("0") : m.firstFormat) +
	       "\r\n";
}

// The answer's m= lines: one for each offered, in the offer's order, the
// audio taken as `audioSection` and every other refused with port 0.
std::string answerSections(const SdpAudio& offer, const std::string& audioSection)
{
	// With no recorded m= lines there is no order to mirror, and the audio section stands alone.
	if (offer.media.empty())
		return audioSection;
	std::string s;
	for (size_t i = 0; i < offer.media.size(); ++i)
		s += offer.present && i == offer.audioIndex ? audioSection : refusedLine(offer.media[i]);
	return s;
}

}  // namespace

std::string sdpBuildRefusal(const SdpLocal& local, const SdpAudio& offer)
{
	// The offer's transport and first format are echoed, with RTP/AVP and 0 as fallbacks when it
	// had none.
	std::string audio = "m=audio 0 " + (offer.proto.empty() ? std::string("RTP/AVP") : offer.proto);
	audio += offer.pts.empty() ? std::string(" 0") : " " + std::to_string(offer.pts.front());
	audio += "\r\n";
	return header(local) + answerSections(offer, audio);
}

SdpResult sdpAnswerOffer(const SdpAudio& offer, const SdpLocal& local, const std::vector<SdpCodec>& codecs,
			 std::string* answer)
{
	SdpResult r;
	if (!offer.present || offer.port == 0) {
		r.why = "no audio offered";
		return r;
	}
	const bool savp = offer.proto == "RTP/SAVP";
	// The comparison is exact, so RTP/SAVPF and RTP/AVPF are refused, and RTP/SAVP passes only if
	// we have SRTP enabled.
	if (offer.proto != "RTP/AVP" && !(savp && local.srtp)) {
		r.why = "transport " + offer.proto + " not supported";
		return r;
	}
	// The offerer's first crypto line that we can use; without one a
	// plain RTP offer stays plain.
	unsigned cryptoTag = 0;
	if (local.srtp) {
		for (const auto& cr : offer.crypto) {
			sm_srtp_suite suite;
			sm_srtp_key key;
			if (usableCrypto(cr, &cryptoTag, &suite, &key)) {
				// The peer's key unprotects what we receive, while ours for the same suite
				// protects what we send. cryptoTag now belongs to this line, and the answer
				// repeats it to show which one was taken.
				r.srtp.suite = suite;
				r.srtp.rxKey = key;
				r.srtp.txKey = suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80 ? local.srtpKey80 : local.srtpKey32;
				break;
			}
		}
	}
	if (savp && r.srtp.suite == SM_SRTP_NONE) {
		r.why = "no usable crypto offered";
		return r;
	}
	const SdpCodec* chosen = nullptr;
	unsigned chosenPt = 0;
	// The offerer's order decides, and our priority only says whether a codec is enabled. For an
	// offer of "0 9", PCMU is chosen even if G.722 has the higher priority here.
	for (unsigned pt : offer.pts) {
		SdpRtpmap m;
		if (!remoteFormat(offer, pt, &m))
			continue;
		for (const auto& c : codecs) {
			if (c.priority > 0 && matches(c, m)) {
				chosen = &c;
				chosenPt = pt;
				break;
			}
		}
		if (chosen)
			break;
	}
	if (!chosen) {
		r.why = "no common codec";
		return r;
	}
	takeRemote(offer, *chosen, chosenPt, r);
	// Our own wish can only narrow the direction: a "sendonly" offer gives 2, which stays 2 if we
	// allow both ways but becomes 0, "inactive", if we only want to send.
	r.dir = sm_media_dir(r.dir & local.dir);
	r.ok = true;
	if (answer) {
		std::string s;
		s += "m=audio " + std::to_string(local.port) + (savp ? " RTP/SAVP " : " RTP/AVP ") +
		     std::to_string(chosenPt);
		// Digits are confirmed under the offerer's payload type, and left out if it offered none.
		if (r.codec.telephoneEventPt >= 0)
			s += " " + std::to_string(r.codec.telephoneEventPt);
		s += "\r\n";
		s += rtpmapLine(chosenPt, *chosen);
		if (r.codec.telephoneEventPt >= 0) {
			s += "a=rtpmap:" + std::to_string(r.codec.telephoneEventPt) + " telephone-event/8000\r\n";
			s += "a=fmtp:" + std::to_string(r.codec.telephoneEventPt) + " 0-15\r\n";
		}
		s += std::string("a=") + dirAttr(r.dir) + "\r\n";
		if (r.srtp.suite != SM_SRTP_NONE)
			s += cryptoLine(cryptoTag, r.srtp.suite, r.srtp.txKey);
		*answer = header(local) + answerSections(offer, s);
	}
	return r;
}

// Checks the reply to our own offer and takes its first format that matches an enabled codec.
// Passing null for offered means that no keys were offered.
SdpResult sdpReadAnswer(const SdpAudio& answer, const std::vector<SdpCodec>& codecs, const SdpLocal* offered)
{
	SdpResult r;
	if (!answer.present || answer.port == 0) {
		r.why = "audio refused";
		return r;
	}
	const bool savp = answer.proto == "RTP/SAVP";
	// With keys offered, this branch runs if the answer is RTP/SAVP or carries crypto lines, and
	// one of them must then be usable. An RTP/AVP answer without crypto skips it and the call goes
	// on in plain RTP.
	if (offered && offered->srtp && (savp || !answer.crypto.empty())) {
		// The answer must take one of our lines as offered: tag 1 the
		// 80-bit suite, tag 2 the 32-bit one.
		for (const auto& cr : answer.crypto) {
			unsigned tag;
			sm_srtp_suite suite;
			sm_srtp_key key;
			if (!usableCrypto(cr, &tag, &suite, &key))
				continue;
			// A tag paired with the other suite, such as 1 with the 32-bit one, matches nothing we
			// offered and is passed over.
			if ((tag == 1 && suite == SM_SRTP_AES_CM_128_HMAC_SHA1_80) ||
			    (tag == 2 && suite == SM_SRTP_AES_CM_128_HMAC_SHA1_32)) {
				r.srtp.suite = suite;
				r.srtp.rxKey = key;
				r.srtp.txKey = tag == 1 ? offered->srtpKey80 : offered->srtpKey32;
				break;
			}
		}
		if (r.srtp.suite == SM_SRTP_NONE) {
			r.why = "no usable crypto in the answer";
			return r;
		}
	} else if (savp) {
		// We hold no keys to protect such a stream, so the call cannot go on with this answer.
		r.why = "secure RTP answered to a plain offer";
		return r;
	}
	for (unsigned pt : answer.pts) {
		SdpRtpmap m;
		if (!remoteFormat(answer, pt, &m))
			continue;
		for (const auto& c : codecs) {
			if (c.priority > 0 && matches(c, m)) {
				// The answer's payload type is used from here on, even if it differs from the
				// number in our offer.
				takeRemote(answer, c, pt, r);
				r.ok = true;
				return r;
			}
		}
	}
	r.why = "no codec of ours in the answer";
	return r;
}
