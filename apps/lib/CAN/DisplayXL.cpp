/*
 * Turns settings, texts and flasher patterns into CAN frames for the large display. A text passes
 * from sendCurrentTextMsg, which drops repeats, through toLvglRecolor to sendTextToDisplayXL,
 * which announces its length, and on to sendDISPData, which sends the bytes in chunks of eight.
 * m_opMx guards the settings, the current mode and the records of what was sent. Methods call one
 * another with it held and lock it again, so it has to be a recursive mutex.
 */
#include "DisplayXL.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <iostream>

#include "DisplayFrames.h"
#include "platform/Clock.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace {

const char* colorName(unsigned v)
{
	static const char* const names[] = {"white", "red", "amber", "orange", "yellow", "green", "blue", "violet"};
	return v < 8 ? names[v] : "unknown";
}

const char* brightnessName(unsigned v)
{
	static const char* const names[] = {"high", "med", "low"};
	return v < 3 ? names[v] : "unknown";
}

const char* patternName(unsigned v)
{
	static const char* const names[] = {"off", "slow", "fast", "double", "triple", "quad", "on"};
	return v < 7 ? names[v] : "unknown";
}

int hexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Accepts exactly a hash sign and six hex digits; a short form or a colour name is refused. On
// false the outputs are untouched, since they are written last.
bool parseHtmlColor(const std::string& v, uint8_t& r, uint8_t& g, uint8_t& b)
{
	if (v.size() != 7 || v[0] != '#')
		return false;
	int d[6];
	for (int i = 0; i < 6; ++i)
		if ((d[i] = hexDigit(v[1 + i])) < 0)
			return false;
	r = static_cast<uint8_t>(d[0] * 16 + d[1]);
	g = static_cast<uint8_t>(d[2] * 16 + d[3]);
	b = static_cast<uint8_t>(d[4] * 16 + d[5]);
	return true;
}

void sleepMs(int ms)
{
	platform::clock().sleepFor(std::chrono::milliseconds(ms));
}

}  // namespace

DisplayXL::DisplayXL() : DisplayPeripheral(eDevTypeDisplayXL, "DisplayXL")
{
	kLog.out() << "DisplayXL: Creating DisplayXL object" << std::endl;
}

DisplayXL::DisplayXL(const serialno_t& sn, const sFirmwareData& fw, const DisplayXLParams& params) : DisplayXL()
{
	identify(sn, fw);
	m_params = params;
	kLog.out() << "DispXL Serial: " << SerialNumberText(sn) << std::endl;
}

DisplayXL::~DisplayXL()
{
	closeSocket();
}

DisplayXLParams DisplayXL::params() const
{
	std::lock_guard lk(m_opMx);
	return m_params;
}

bool DisplayXL::openSocket(const char* iface)
{
	{
		// An open socket counts as success, and iface is then ignored. The lock is released before
		// a new socket is opened.
		std::lock_guard tx(m_timeMx);
		if (m_sock)
			return true;
	}
	return adoptSocket(displayframes::openSocket(iface, "DisplayXL"));
}

bool DisplayXL::adoptSocket(std::unique_ptr<platform::CanSocket> sock)
{
	return installSocket(std::move(sock));
}

int DisplayXL::txFrame(const KorvaneMsgFrame& fr)
{
	const int rc = sendFrame(fr);
	if (rc > 0)
		kLog.err() << "[DisplayXL] sendto error (" << rc << "): " << std::strerror(rc) << std::endl;
	return rc;
}

void DisplayXL::setDISPMode(eDISMODE mode)
{
	std::lock_guard lk(m_opMx);
	// m_currentMode starts as eDISMODE_MAX, which is no real mode, so the first real request goes
	// out.
	if (mode == m_currentMode) {
		kLog.out() << "Already set TO " << unsigned(mode) << std::endl;
		return;
	}
	kLog.out() << "SETTING MODE TO " << unsigned(mode) << std::endl;
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_ModeRequest;
	fr.m_msgData.u8SN[0] = mode;
	txFrame(fr);
	m_currentMode = mode;
}

void DisplayXL::setClockColor(eClockColor color)
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgClockColor;
	fr.m_msgData.u8SN[0] = color;
	txFrame(fr);
}

void DisplayXL::sendDISPDateTime()
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	displayframes::fillDateTime(fr, m_params.timeFormat);
	txFrame(fr);
}

void DisplayXL::sendFlasherMsgStrobe(const FlasherStrobe& fs)
{
	std::lock_guard lk(m_opMx);
	kLog.out() << "DisplayXL::sendFlasherMsgStrobe - color: " << colorName(fs.mGetcolor())
		  << ", brightness: " << brightnessName(m_params.flasherBrightness)
		  << ", pattern: " << patternName(fs.mGetflasher_pattern()) << ", cycles: " << fs.mGetcycles()
		  << std::endl;
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgStrobe;
	fr.m_msgData.u8SN[0] = fs.mGetcolor();
	// The brightness comes from the settings, not from fs.
	fr.m_msgData.u8SN[1] = m_params.flasherBrightness;
	fr.m_msgData.u8SN[2] = fs.mGetflasher_pattern();
	// Cycles go low byte first: 300 is 0x012C, sent as 0x2C, 0x01.
	fr.m_msgData.u8SN[3] = static_cast<uint8_t>(fs.mGetcycles() & 0xFF);
	fr.m_msgData.u8SN[4] = static_cast<uint8_t>(fs.mGetcycles() >> 8);
	txFrame(fr);
}

void DisplayXL::sendFlasherMsgStrobe()
{
	std::lock_guard lk(m_opMx);
	sendFlasherMsgStrobe(FlasherStrobe(eColorRed, m_params.flasherBrightness, eFP_OFF, 0));
}

void DisplayXL::sendDISPBrightness()
{
	std::lock_guard lk(m_opMx);
	sendDISPBrightness(m_params.displayBrightness);
}

void DisplayXL::sendDISPBrightness(eDisBrightness brightness)
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgSetBrightenss;
	fr.m_msgData.u8SN[0] = brightness;
	txFrame(fr);
}

void DisplayXL::refreshFlasher()
{
	std::lock_guard lk(m_opMx);
	sendFlasherMsgStrobe();
	sendDISPBrightness();
}

void DisplayXL::refreshText()
{
	std::lock_guard lk(m_opMx);
	// Emptying a lane also forgets its last text, so the next sendCurrentTextMsg goes out even if
	// it repeats what was shown before.
	sendEmpty(0);
	sendEmpty(1);
	if (m_params.clockDisplayEnabled) {
		setDISPMode(m_params.clockDisplayPosition);
		setClockColor(m_params.clockColor);
	} else {
		setDISPMode(eDISMODE_MSG);
	}
}

void DisplayXL::sendEmpty(uint8_t lane)
{
	if (lane > 1)
		return;
	std::lock_guard lk(m_opMx);
	m_lastText[lane] = DisplayMessageFactory::textPriority{};
	sendTextToDisplayXL("", lane);
}

void DisplayXL::sendCurrentTextMsg(const DisplayMessageFactory::textPriority& msg, uint8_t lane)
{
	std::lock_guard lk(m_opMx);
	if (lane <= 1) {
		const auto& last = m_lastText[lane];
		// All three fields must match to count as a repeat: the same id with a new text or
		// priority is sent again.
		if (last.messageId == msg.messageId && last.text == msg.text && last.priority == msg.priority)
			return;
		m_lastText[lane] = msg;
	}
	kLog.out() << "- Sending message [" << msg.text << "] with priority " << unsigned(msg.priority) << " on lane "
		  << unsigned(lane) << std::endl;
	// Recolouring must come before sendTextToDisplayXL upper-cases the text, since the tag search
	// looks for lower-case letters.
	sendTextToDisplayXL(toLvglRecolor(msg.text), lane);
}

void DisplayXL::sendCurrentTextMsg(const DisplayMessageFactory::textPriority& msg)
{
	sendCurrentTextMsg(msg, 0);
}

bool DisplayXL::sendTextToDisplayXL(const std::string& text, uint8_t lane)
{
	std::lock_guard lk(m_opMx);
	std::string prepared;
	prepared.reserve(text.size() + 1);
	for (char c : text)
		if (c != '\r' && c != '\n')
			prepared += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	// An empty text becomes one space, so a cleared lane still gets a text of two bytes with the
	// closing zero.
	if (prepared.empty())
		prepared.push_back(' ');
	prepared.push_back('\0');
	if (prepared.size() > kMaxTextBytes) {
		prepared.resize(kMaxTextBytes);
		prepared.back() = '\0';
	}

	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgStartWPriority;
	// The announced length includes the zero byte and goes low byte first: 640 is 0x0280, sent as
	// 0x80, 0x02.
	const auto count = static_cast<uint16_t>(prepared.size());
	fr.m_msgData.u8SN[0] = static_cast<uint8_t>(count & 0xFF);
	fr.m_msgData.u8SN[1] = static_cast<uint8_t>(count >> 8);
	fr.m_msgData.u8SN[2] = kDisplayScrollSpeed;
	fr.m_msgData.u8SN[3] = lane == 0 ? 0 : 1;
	txFrame(fr);
	sendDISPData(prepared);
	return true;
}

void DisplayXL::sendDISPData(std::string text)
{
	std::lock_guard lk(m_opMx);
	constexpr std::size_t kChunk = 8;
	// Rounds up: 13 bytes give (13 + 7) / 8 = 2 chunks, and the second carries the remaining 5.
	const std::size_t chunks = (text.size() + kChunk - 1) / kChunk;
	kLog.out() << text << std::endl
		  << "Total Chars: " << text.size() << std::endl
		  << "Chunk size: " << kChunk << std::endl
		  << "Total number of chunks: " << chunks << std::endl;
	long backoffMs = 0;
	for (std::size_t i = 0; i < chunks; ++i) {
		KorvaneMsgFrame fr;
		setNEMsgFrame(fr);
		fr.m_msgHeader.msg_id = eCanMsgDis_MsgData;
		const std::size_t n = std::min(kChunk, text.size() - i * kChunk);
		std::memcpy(fr.m_msgData.u8SN, text.data() + i * kChunk, n);

		// The display drains its queue slowly: back off while it is full,
		// within one budget for the whole text.
		int failures = 0;
		bool full = false;
		for (; failures < kChunkAttempts; ++failures) {
			const int rc = txFrame(fr);
			if (rc == 0)
				break;
			if (rc != ENOBUFS) {
				kLog.err() << "[DisplayXL] txFrame error (" << rc << ") on chunk " << i << std::endl;
				break;
			}
			// Pauses double from 2 ms. A chunk refused from the start waits 2 + 4 + 8 + 16 = 30
			// ms; another 32 would pass the 50 ms budget, so the fifth refusal ends the text.
			// Earlier chunks draw on the same budget.
			const int pause = 1 << (failures + 1);
			if (backoffMs + pause > kTextBackoffBudget.count()) {
				full = true;
				break;
			}
			backoffMs += pause;
			sleepMs(pause);
		}
		if (full || failures == kChunkAttempts) {
			kLog.err() << "[DisplayXL] Display does not take chunk " << i << " (ENOBUFS): dropping the rest of the text"
				  << std::endl;
			return;
		}
		// This pacing is outside the backoff budget. A full text of 80 chunks takes at least 79 +
		// 100 = 179 ms, all with m_opMx held, so other methods that take the lock cannot put a
		// frame between the chunks.
		sleepMs(i + 1 == chunks ? 100 : 1);
	}
}

void DisplayXL::sendCurrentFlasherMsg(const DisplayMessageFactory::flasherPatternPriority& fp)
{
	std::lock_guard lk(m_opMx);
	// Returns before the id is recorded, so a message that arrives while the flasher is disabled
	// can still flash once it is enabled.
	if (!m_params.flasherEnabled)
		return;
	if (std::find(m_sentFlasherMessageIds.begin(), m_sentFlasherMessageIds.end(), fp.messageId) !=
	    m_sentFlasherMessageIds.end())
		return;
	m_sentFlasherMessageIds.push_back(fp.messageId);
	// Only the last five ids are kept. A sixth new id pushes out the oldest, which would flash
	// again if delivered once more.
	if (m_sentFlasherMessageIds.size() > MAX_SENT_FLASHER_IDS)
		m_sentFlasherMessageIds.pop_front();
	sendFlasherMsgStrobe(fp.flasher);
}

void DisplayXL::updateParams(const DisplayXLParams& params)
{
	std::lock_guard lk(m_opMx);
	m_params = params;
	// Only brightness, colour and time go out now. A changed clock position or clockDisplayEnabled
	// reaches the display with the next refreshText, the flasher brightness with the next strobe
	// message.
	sendDISPBrightness();
	setClockColor(m_params.clockColor);
	sendDISPDateTime();
}

uint8_t DisplayXL::transformWeekday4Stm32(const tm& t)
{
	return displayframes::transformWeekday4Stm32(t);
}

eDISMODE DisplayXL::currentMode() const
{
	std::lock_guard lk(m_opMx);
	return m_currentMode;
}

// Compares squared distances weighted by the mean red level, a cheap approximation of how
// different two colours look. With rmean 255 red weighs 767/256, about 3, and blue 2; with rmean 0
// it is the other way round. Green weighs 4.
std::size_t DisplayXL::nearestColor(uint8_t r, uint8_t g, uint8_t b)
{
	std::size_t best = 0;
	long bestDistance = -1;
	for (std::size_t i = 0; i < eClockColor_MAX; ++i) {
		const Color& c = COLORS[i];
		const long rmean = (long(r) + c.html_r) / 2;
		const long dr = long(r) - c.html_r, dg = long(g) - c.html_g, db = long(b) - c.html_b;
		const long distance = (((512 + rmean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rmean) * db * db) >> 8);
		if (bestDistance < 0 || distance < bestDistance) {
			bestDistance = distance;
			best = i;
		}
	}
	return best;
}

std::string DisplayXL::toLvglRecolor(const std::string& s)
{
	static const std::string kOpen = "<font";
	std::string out;
	out.reserve(s.size());
	std::size_t pos = 0;
	for (;;) {
		const std::size_t tag = s.find(kOpen, pos);
		if (tag == std::string::npos) {
			out.append(s, pos, std::string::npos);
			return out;
		}
		out.append(s, pos, tag - pos);
		std::size_t p = tag + kOpen.size();
		while (p < s.size() && s[p] == ' ')
			++p;

		// Recognise <font ... color = "value" ...>; anything else is text.
		const std::size_t color = s.find("color", p);
		const std::size_t firstGt = s.find('>', p);
		// npos carries failure forward: each step runs only if the one before found its mark, so
		// gt still npos at the end means this is no colour tag.
		std::size_t eq = std::string::npos, q = std::string::npos, qEnd = std::string::npos,
			    gt = std::string::npos;
		if (color != std::string::npos && firstGt != std::string::npos && firstGt >= color)
			eq = s.find('=', color + 5);
		if (eq != std::string::npos) {
			q = eq + 1;
			while (q < s.size() && s[q] == ' ')
				++q;
			if (q < s.size() && (s[q] == '"' || s[q] == '\''))
				qEnd = s.find(s[q], q + 1);
		}
		if (qEnd != std::string::npos)
			gt = s.find('>', qEnd + 1);
		if (gt == std::string::npos) {
			// Only the opening characters are copied and the search resumes behind them, so pos
			// moves forward on each round and the loop ends.
			out += kOpen;
			pos = p;
			continue;
		}

		const std::size_t start = gt + 1;
		const std::size_t close1 = s.find("</font>", start);
		const std::size_t close2 = s.find("<\\/font>", start);
		// npos is the largest size_t, so the minimum is the nearer closing tag, and npos only if
		// neither exists.
		const std::size_t close = std::min(close1, close2);
		if (close == std::string::npos) {
			out.append(s, tag, std::string::npos);
			return out;
		}
		const std::size_t closeLen = close == close1 ? 7 : 8;
		// The content is not scanned again, so a font tag nested in it stays as text.
		const std::string content = s.substr(start, close - start);
		const std::string value = s.substr(q + 1, qEnd - q - 1);
		uint8_t r, g, b;
		if (parseHtmlColor(value, r, g, b)) {
			const Color& c = COLORS[nearestColor(r, g, b)];
			char led[8];
			std::snprintf(led, sizeof led, "%02X%02X%02X", c.led_r, c.led_g, c.led_b);
			kLog.out() << "Font color " << value << " -> " << c.name << " #" << led << std::endl;
			// LVGL recolour syntax: hash, six digits, space, text, hash.
			out += '#';
			out += led;
			out += ' ';
			out += content;
			out += '#';
		} else {
			// A value that is not a hash and six hex digits loses its tag but keeps its text.
			out += content;
		}
		pos = close + closeLen;
	}
}
