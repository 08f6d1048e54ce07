#pragma once
// Driver of the wall display: a clock, one line of text and a flasher.
// Sends on a socket of its own and keeps the display's clock set from a
// thread of its own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DisplayMessageFactory.h"
#include "DisplayPeripheral.h"
#include "DisplayTypes.h"
#include "FlasherStrobe.h"
#include "KorvaneMsgFrame.h"
#include "SerialNo.h"
#include "platform/CanSocket.h"
#include "xmls.h"

class Display : public DisplayPeripheral {
public:
	struct PLXParams {
		eTIMEFORMAT timeFormat = eTIMEFORMAT_12HR;
		eDisBrightness displayBrightness = eDisBriHigh;
		eFlashBrightness flasherBrightness = eFlashBriHigh;
		bool flasherEnabled = true;
		bool clockDisplayEnabled = true;
	};
	using serialno_t = ::serialno_t;

	// Longest text the display takes; longer ones are cut with "...".
	static constexpr std::size_t kMaxText = 63;

	Display();
	Display(const serialno_t& sn, const sFirmwareData& fw, const PLXParams& params);
	virtual ~Display();
	Display(const Display&) = delete;
	Display& operator=(const Display&) = delete;

	const PLXParams& params() const { return m_params; }

	bool openSocket(const char* iface);
	// Takes an already open socket; the clock thread starts only when asked.
	bool adoptSocket(std::unique_ptr<platform::CanSocket> sock, bool startClock);
	int send(const KorvaneMsgFrame& fr);

	void setDISPMode(eDISMODE mode);
	void startDISPMessage(uint8_t totalBytes);
	void sendDISPData(std::string text);
	bool sendTextToDisplay(std::string text);
	void sendDISPDateTime();
	void sendFlasherMsgStrobe(const FlasherStrobe& fs);
	void sendFlasherMsgStrobe();
	void sendDISPBrightness();
	void sendDISPBrightness(eDisBrightness brightness);
	void refreshFlasher();
	void refreshText();
	void sendCurrentFlasherMsg(const DisplayMessageFactory::flasherPatternPriority& fp);
	void sendCurrentTextMsg(const DisplayMessageFactory::textPriority& tp);

	void startTimekeeper();
	void stopTimekeeper();
	static uint8_t transformWeekday4Stm32(const tm& t);

	eDISMODE currentMode() const;

	xmls::xString m_SerialNumber;

private:
	void timekeeperLoop();

	std::thread m_timeThread;
	std::atomic<bool> m_timeRun{false};
	std::condition_variable m_timeCv;

	eDISMODE m_currentMode = eDISMODE_MAX;
	PLXParams m_params;  // fixed once constructed
};
