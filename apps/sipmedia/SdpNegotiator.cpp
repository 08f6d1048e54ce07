#include "SdpNegotiator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <strings.h>

namespace {

constexpr size_t kMaxLines = 128;
constexpr size_t kMaxFormats = 32;

bool iequals(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool toUnsigned(std::string_view s, unsigned* out)
{
	if (s.empty())
		return false;
	auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
	return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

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
	auto it = sdp.rtpmap.find(pt);
	if (it != sdp.rtpmap.end()) {
		*map = it->second;
		return true;
	}
	switch (pt) {
	case 0: *map = {"PCMU", 8000, 1}; return true;
	case 8: *map = {"PCMA", 8000, 1}; return true;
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

int telephoneEventPt(const SdpAudio& sdp)
{
	for (unsigned pt : sdp.pts) {
		auto it = sdp.rtpmap.find(pt);
		if (it != sdp.rtpmap.end() && iequals(it->second.name, "telephone-event") && it->second.rate == 8000)
			return int(pt);
	}
	return -1;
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
	if (c.sdpChannels > 1)
		s += "/" + std::to_string(c.sdpChannels);
	s += "\r\n";
	if (!c.fmtp.empty())
		s += "a=fmtp:" + std::to_string(pt) + " " + c.fmtp + "\r\n";
	return s;
}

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
	return {
		{"opus/48000/2", "opus", 111, 48000, 48000, 2, 1, "useinbandfec=1", 128},
		{"g722/16000/1", "G722", 9, 8000, 16000, 1, 1, "", 128},
		{"pcmu/8000/1", "PCMU", 0, 8000, 8000, 1, 1, "", 128},
		{"pcma/8000/1", "PCMA", 8, 8000, 8000, 1, 1, "", 128},
	};
}

std::string sdpShortCodecId(const SdpCodec& codec)
{
	auto second = codec.id.find('/', codec.id.find('/') + 1);
	return codec.id.substr(0, second);
}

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
			if (w[0] != "audio" || seenAudio)
				continue;
			unsigned port;
			// "port/count" is allowed by the grammar; the count is ignored.
			std::string_view portText = w[1].substr(0, w[1].find('/'));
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
				if (audio->pts.size() >= kMaxFormats)
					return fail("too many formats");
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
				std::string_view r2 = rest.substr(s1 + 1);
				size_t s2 = r2.find('/');
				if (!toUnsigned(r2.substr(0, s2), &m.rate))
					continue;
				if (s2 != std::string_view::npos && !toUnsigned(r2.substr(s2 + 1), &m.channels))
					continue;
				audio->rtpmap[pt] = m;
			} else if (name == "ptime") {
				unsigned p;
				if (toUnsigned(arg, &p) && p <= 200)
					audio->ptime = p;
			}
		}
	}
	if (!seenVersion)
		return fail("no v= line");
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
	return s;
}

std::string sdpBuildRefusal(const SdpLocal& local, const SdpAudio& offer)
{
	std::string s = header(local);
	s += "m=audio 0 " + (offer.proto.empty() ? std::string("RTP/AVP") : offer.proto);
	s += offer.pts.empty() ? std::string(" 0") : " " + std::to_string(offer.pts.front());
	s += "\r\n";
	return s;
}

SdpResult sdpAnswerOffer(const SdpAudio& offer, const SdpLocal& local, const std::vector<SdpCodec>& codecs,
			 std::string* answer)
{
	SdpResult r;
	if (!offer.present || offer.port == 0) {
		r.why = "no audio offered";
		return r;
	}
	if (offer.proto != "RTP/AVP") {
		r.why = "transport " + offer.proto + " not supported";
		return r;
	}
	const SdpCodec* chosen = nullptr;
	unsigned chosenPt = 0;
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
	auto fm = offer.fmtp.find(chosenPt);
	r.codec = toCallCodec(*chosen, chosenPt, fm != offer.fmtp.end() ? fm->second : "");
	r.codec.telephoneEventPt = telephoneEventPt(offer);
	if (offer.ptime)
		r.codec.ptimeMs = offer.ptime;
	r.remoteIp = offer.connIp;
	r.remotePort = offer.port;
	r.dir = reverse(offer.dir);
	if (r.remoteIp == "0.0.0.0")
		r.dir = sm_media_dir(r.dir & SM_MEDIA_DIR_DECODING);
	r.dir = sm_media_dir(r.dir & local.dir);
	r.ok = true;
	if (answer) {
		std::string s = header(local);
		s += "m=audio " + std::to_string(local.port) + " RTP/AVP " + std::to_string(chosenPt);
		if (r.codec.telephoneEventPt >= 0)
			s += " " + std::to_string(r.codec.telephoneEventPt);
		s += "\r\n";
		s += rtpmapLine(chosenPt, *chosen);
		if (r.codec.telephoneEventPt >= 0) {
			s += "a=rtpmap:" + std::to_string(r.codec.telephoneEventPt) + " telephone-event/8000\r\n";
			s += "a=fmtp:" + std::to_string(r.codec.telephoneEventPt) + " 0-15\r\n";
		}
		s += std::string("a=") + dirAttr(r.dir) + "\r\n";
		*answer = s;
	}
	return r;
}

SdpResult sdpReadAnswer(const SdpAudio& answer, const std::vector<SdpCodec>& codecs)
{
	SdpResult r;
	if (!answer.present || answer.port == 0) {
		r.why = "audio refused";
		return r;
	}
	for (unsigned pt : answer.pts) {
		SdpRtpmap m;
		if (!remoteFormat(answer, pt, &m))
			continue;
		for (const auto& c : codecs) {
			if (c.priority > 0 && matches(c, m)) {
				auto fm = answer.fmtp.find(pt);
				r.codec = toCallCodec(c, pt, fm != answer.fmtp.end() ? fm->second : "");
				r.codec.telephoneEventPt = telephoneEventPt(answer);
				if (answer.ptime)
					r.codec.ptimeMs = answer.ptime;
				r.remoteIp = answer.connIp;
				r.remotePort = answer.port;
				r.dir = reverse(answer.dir);
				if (r.remoteIp == "0.0.0.0")
					r.dir = sm_media_dir(r.dir & SM_MEDIA_DIR_DECODING);
				r.ok = true;
				return r;
			}
		}
	}
	r.why = "no codec of ours in the answer";
	return r;
}
