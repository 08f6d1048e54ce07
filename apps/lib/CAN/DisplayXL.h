#pragma once
// Driver of the large colour display: a coloured clock that can share the
// screen with two message lanes, colour markup in texts, and a flasher.
// Repeats are suppressed here, so callers may deliver the same set again.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "DisplayMessageFactory.h"
#include "DisplayPeripheral.h"
#include "DisplayTypes.h"
#include "FlasherStrobe.h"
#include "KorvaneMsgFrame.h"
#include "SerialNo.h"
#include "platform/CanSocket.h"

class DisplayXL : public DisplayPeripheral {
public:
	using serialno_t = ::serialno_t;

	static constexpr std::size_t MAX_SENT_FLASHER_IDS = 5;
	// Text bytes the display takes, closing zero byte included.
	static constexpr std::size_t kMaxTextBytes = 640;
	static constexpr int kChunkAttempts = 10;
	// The pauses of one text's send as a whole while the display's queue is
	// full: a display that drains nothing (unplugged) costs the caller at
	// most this, and the rest of that text is dropped.
	static constexpr std::chrono::milliseconds kTextBackoffBudget{50};

	DisplayXL();
	DisplayXL(const serialno_t& sn, const sFirmwareData& fw, const DisplayXLParams& params);
	virtual ~DisplayXL();
	DisplayXL(const DisplayXL&) = delete;
	DisplayXL& operator=(const DisplayXL&) = delete;

	DisplayXLParams params() const;

	bool openSocket(const char* iface);
	bool adoptSocket(std::unique_ptr<platform::CanSocket> sock);
	int txFrame(const KorvaneMsgFrame& fr);

	void setDISPMode(eDISMODE mode);
	void setClockColor(eClockColor color);
	void sendDISPDateTime();
	void sendFlasherMsgStrobe(const FlasherStrobe& fs);
	void sendFlasherMsgStrobe();
	void sendDISPBrightness();
	void sendDISPBrightness(eDisBrightness brightness);
	void refreshFlasher();
	void refreshText();
	void sendEmpty(uint8_t lane);
	void sendCurrentTextMsg(const DisplayMessageFactory::textPriority& msg, uint8_t lane);
	void sendCurrentTextMsg(const DisplayMessageFactory::textPriority& msg);
	bool sendTextToDisplayXL(const std::string& text, uint8_t lane);
	void sendDISPData(std::string text);
	void sendCurrentFlasherMsg(const DisplayMessageFactory::flasherPatternPriority& fp);
	void updateParams(const DisplayXLParams& params);

	static uint8_t transformWeekday4Stm32(const tm& t);
	// HTML font colour tags to the display's recolour markup, with each
	// colour snapped to the nearest palette entry.
	static std::string toLvglRecolor(const std::string& text);
	// Index into COLORS of the entry nearest to an HTML colour.
	static std::size_t nearestColor(uint8_t r, uint8_t g, uint8_t b);

	eDISMODE currentMode() const;

private:
	eDISMODE m_currentMode = eDISMODE_MAX;
	DisplayXLParams m_params;
	std::array<DisplayMessageFactory::textPriority, 2> m_lastText;
	std::deque<std::string> m_sentFlasherMessageIds;
};
