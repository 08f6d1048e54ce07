/*
 * Two gates in front of the registry: genuine compares the HID with the serial, and admitNew
 * applies a capacity limit and then a token bucket. The bucket, its refill time and the refusal
 * count share one mutex, which refuse expects its caller to hold.
 */
#include "PeripheralAdmission.h"

#include "FrameClassifier.h"
#include "KorvaneLogger.h"

#include <algorithm>
#include <string>

PeripheralAdmission::PeripheralAdmission(Limits limits)
	: limits_(limits), tokens_(limits.burst), refill_(platform::clock().now())
{
}

bool PeripheralAdmission::genuine(const KorvaneMsgFrame& frame)
{
	if (FrameClassifier::hidMatchesSerial(frame))
		return true;
	std::lock_guard lock(mutex_);
	refuse(static_cast<uint16_t>(frame.m_msgHeader.hid), "the HID is not its serial's");
	return false;
}

bool PeripheralAdmission::admitNew(uint16_t hid, std::size_t held)
{
	std::lock_guard lock(mutex_);
	// A full bus is refused before the refill, so it costs no token and the time passed still
	// counts at the next call.
	if (held >= limits_.maxHeld) {
		refuse(hid, "the bus holds no more peripherals");
		return false;
	}
	const auto now = platform::clock().now();
	const double seconds = std::chrono::duration<double>(now - refill_).count();
	refill_ = now;
	// With burst 10, perSecond 2 and 3 tokens left, 1.5 s adds 3 and gives 6; a long quiet spell
	// stops at 10.
	tokens_ = std::min<double>(limits_.burst, tokens_ + seconds * limits_.perSecond);
	if (tokens_ >= 1) {
		tokens_ -= 1;
		return true;
	}
	refuse(hid, "new peripherals announce themselves too fast");
	return false;
}

unsigned PeripheralAdmission::refused() const
{
	std::lock_guard lock(mutex_);
	return refused_;
}

void PeripheralAdmission::refuse(uint16_t hid, const char* why)
{
	// Logs refusals 1, 1025, 2049 and so on.
	if (refused_++ % 1024 == 0)
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "CAN: Ignoring discovery of HID=" + std::to_string(hid) + ": " + why);
}
