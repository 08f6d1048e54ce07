/*
 * Turns text, clock and flasher requests into frames for one wall display. Requests fill a frame
 * prepared by setNEMsgFrame and pass it to send, so one place decides which socket errors count.
 * They hold m_opMx for their whole frame sequence, and larger requests call smaller ones while
 * holding it, so it has to be a recursive mutex. A separate thread repeats the date and time until
 * stopTimekeeper joins it.
 */
#include "Display.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <iostream>

#include "DisplayFrames.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

Display::Display() : DisplayPeripheral(eDevTypeDisplay, "Display"), m_params{}
{
	kLog.out() << "Display: Creating Display object" << std::endl;
}

Display::Display(const serialno_t& sn, const sFirmwareData& fw, const PLXParams& params) : Display::Display()
{
	identify(sn, fw);
	m_SerialNumber = SerialNumberText(sn);
	m_params = params;
}

Display::~Display()
{
	// The clock thread sends on the socket, so it is joined before the socket closes.
	stopTimekeeper();
	closeSocket();
}

bool Display::openSocket(const char* iface)
{
	{
		std::lock_guard tx(m_timeMx);
		if (m_sock)
			return true;
	}
	auto sock = displayframes::openSocket(iface, "Display");
	if (!sock)
		return false;
	return adoptSocket(std::move(sock), true);
}

bool Display::adoptSocket(std::unique_ptr<platform::CanSocket> sock, bool startClock)
{
	if (!installSocket(std::move(sock)))
		return false;
	if (startClock)
		startTimekeeper();
	return true;
}

int Display::send(const KorvaneMsgFrame& fr)
{
	const int rc = sendFrame(fr);
	// A full transmit queue loses the frame; the next refresh repairs it.
	if (rc == 0 || rc == ENOBUFS)
		return 0;
	if (rc > 0)
		kLog.err() << "[Display] sendto error (" << rc << "): " << std::strerror(rc) << std::endl;
	return rc;
}

void Display::setDISPMode(eDISMODE mode)
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_ModeRequest;
	fr.m_msgData.u8SN[0] = mode;
	send(fr);
	m_currentMode = mode;
}

void Display::startDISPMessage(uint8_t totalBytes)
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgStart;
	fr.m_msgData.u8SN[0] = totalBytes;
	fr.m_msgData.u8SN[1] = kDisplayScrollSpeed;
	send(fr);
}

void Display::sendDISPData(std::string text)
{
	std::lock_guard lk(m_opMx);
	constexpr std::size_t kChunk = 8;
	// Rounds up: 20 characters give (20 + 7) / 8 = 3 frames, the last with 4 bytes; empty text
	// gives none.
	const std::size_t chunks = (text.size() + kChunk - 1) / kChunk;
	kLog.out() << text << std::endl
		  << "Total Chars: " << text.size() << std::endl
		  << "Chunk size: " << kChunk << std::endl
		  << "Total number of chunks: " << chunks << std::endl;
	for (std::size_t i = 0; i < chunks; ++i) {
		KorvaneMsgFrame fr;
		setNEMsgFrame(fr);
		fr.m_msgHeader.msg_id = eCanMsgDis_MsgData;
		const std::size_t n = std::min(kChunk, text.size() - i * kChunk);
		std::memcpy(fr.m_msgData.u8SN, text.data() + i * kChunk, n);
		send(fr);
	}
}

bool Display::sendTextToDisplay(std::string text)
{
	std::lock_guard lk(m_opMx);
	std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
	// Cut text ends at exactly kMaxText: 70 characters become 60 plus the three dots, 63, which
	// also fits the one-byte length of the start frame.
	if (text.size() > kMaxText)
		text = text.substr(0, kMaxText - 3) + "...";
	// The length goes first, then the data, then the switch to message mode; m_opMx keeps the
	// clock thread's frame out of the sequence.
	startDISPMessage(static_cast<uint8_t>(text.size()));
	sendDISPData(text);
	setDISPMode(eDISMODE_MSG);
	return true;
}

void Display::sendDISPDateTime()
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	displayframes::fillDateTime(fr, m_params.timeFormat);
	send(fr);
}

void Display::sendFlasherMsgStrobe(const FlasherStrobe& fs)
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgStrobe;
	fr.m_msgData.u8SN[0] = fs.mGetcolor();
	fr.m_msgData.u8SN[1] = m_params.flasherBrightness;
	fr.m_msgData.u8SN[2] = fs.mGetflasher_pattern();
	fr.m_msgData.u8SN[3] = static_cast<uint8_t>(fs.mGetcycles() & 0xFF);
	// Low byte first: 300 cycles go out as 0x2C, 0x01.
	fr.m_msgData.u8SN[4] = static_cast<uint8_t>(fs.mGetcycles() >> 8);
	send(fr);
}

void Display::sendFlasherMsgStrobe()
{
	sendFlasherMsgStrobe(FlasherStrobe(eColorRed, m_params.flasherBrightness, eFP_OFF, 0));
}

void Display::sendDISPBrightness()
{
	sendDISPBrightness(m_params.displayBrightness);
}

void Display::sendDISPBrightness(eDisBrightness brightness)
{
	std::lock_guard lk(m_opMx);
	KorvaneMsgFrame fr;
	setNEMsgFrame(fr);
	fr.m_msgHeader.msg_id = eCanMsgDis_MsgSetBrightenss;
	fr.m_msgData.u8SN[0] = brightness;
	send(fr);
}

void Display::refreshFlasher()
{
	std::lock_guard lk(m_opMx);
	sendFlasherMsgStrobe();
	sendDISPBrightness();
}

void Display::refreshText()
{
	std::lock_guard lk(m_opMx);
	if (m_params.clockDisplayEnabled) {
		setDISPMode(eDISMODE_CLOCK);
		return;
	}
	// One space stands in for empty text, since an empty string would send no data frame.
	startDISPMessage(1);
	sendDISPData(" ");
	setDISPMode(eDISMODE_MSG);
}

void Display::sendCurrentFlasherMsg(const DisplayMessageFactory::flasherPatternPriority& fp)
{
	if (m_params.flasherEnabled)
		sendFlasherMsgStrobe(fp.flasher);
}

void Display::sendCurrentTextMsg(const DisplayMessageFactory::textPriority& tp)
{
	sendTextToDisplay(tp.text);
}

void Display::startTimekeeper()
{
	// The exchange lets one caller through, so a second start cannot assign over a running thread.
	if (m_timeRun.exchange(true))
		return;
	m_timeThread = std::thread([this] { timekeeperLoop(); });
}

void Display::stopTimekeeper()
{
	if (!m_timeRun.exchange(false))
		return;
	{
		// Taking the mutex once, even with nothing to do under it, keeps the notify from falling
		// between the loop's check of m_timeRun and its sleep; a missed notify would hold the join
		// for up to 120 seconds.
		std::lock_guard lk(m_timeMx);
	}
	m_timeCv.notify_all();
	if (m_timeThread.joinable())
		m_timeThread.join();
}

void Display::timekeeperLoop()
{
	while (m_timeRun) {
		sendDISPDateTime();
		std::unique_lock lk(m_timeMx);
		// The send comes before the wait, so a new display gets the time at once; clearing
		// m_timeRun ends the wait early.
		m_timeCv.wait_for(lk, std::chrono::seconds(120), [this] { return !m_timeRun; });
	}
}

uint8_t Display::transformWeekday4Stm32(const tm& t)
{
	return displayframes::transformWeekday4Stm32(t);
}

eDISMODE Display::currentMode() const
{
	std::lock_guard lk(m_opMx);
	return m_currentMode;
}
