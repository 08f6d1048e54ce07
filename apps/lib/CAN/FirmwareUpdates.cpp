/*
 * Decides from boot-done reports which peripherals need new firmware and flashes them one at a
 * time. OnBootDone picks the rule for the kind, handleBoot filters out repeats and recent
 * failures, and launch_boot queues the update for a worker thread, which runs bootloader_thread
 * under a mutex and a lock file. mapMx_ guards the times of starts and failures; inFlightMx guards
 * the queue, the in-flight ids and the two stop flags.
 */
#include "FirmwareUpdates.h"

#include "DeviceFactoryLite.h"
#include "DeviceRegistry.h"
#include "KR6040Bootloader.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneLogger.h"
#include "LogSink.h"
#include "ServiceWatchdog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const ModuleLog kLog{"CAN"};

const char* const kDspicSwitchImage = "/lib/firmware/J6040.hex";
const char* const kStmSwitchImage = "/lib/firmware/scs.hex";
const char* const kDisplayImage = "/lib/firmware/sd.hex";
const char* const kVolumeImage = "/lib/firmware/vlctrl.hex";
const char* const kDisplayXLImage = "/lib/firmware/sdxl.hex";
const char* const kStrobeImage = "/lib/firmware/strobe.hex";

std::string hex(unsigned v, int width = 0)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, width ? "%04X" : "%x", v);
	return buf;
}

bool decimalOnly(const char* s)
{
	if (!s || !*s)
		return false;
	for (; *s; ++s)
		if (*s < '0' || *s > '9')
			return false;
	return true;
}

// No dot or slash passes, so the path ForcedUpdate builds stays inside the firmware folder.
bool imageName(const char* s)
{
	if (!s || !*s)
		return false;
	for (; *s; ++s) {
		char c = *s;
		if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
			return false;
	}
	return true;
}

// Every FirmwareUpdates of the process, for the way out.
std::mutex g_allMutex;
std::vector<FirmwareUpdates*> g_all;  // under g_allMutex

}  // namespace

FirmwareUpdates::FirmwareUpdates(std::function<void()> sendDcsEnabled, Attempt attempt,
				 std::chrono::milliseconds lockGap)
	: sendDcsEnabled_(std::move(sendDcsEnabled)), attempt_(std::move(attempt)), lockGap_(lockGap)
{
	std::lock_guard l(g_allMutex);
	g_all.push_back(this);
}

FirmwareUpdates::~FirmwareUpdates()
{
	{
		// Leaving the list first keeps the Everywhere calls from reaching an object that is going
		// away. The block frees g_allMutex before Stop(), which may wait long for a running
		// update.
		std::lock_guard l(g_allMutex);
		g_all.erase(std::remove(g_all.begin(), g_all.end(), this), g_all.end());
	}
	Stop();
}

void FirmwareUpdates::BeginStopEverywhere()
{
	std::lock_guard l(g_allMutex);
	for (FirmwareUpdates* u : g_all)
		u->BeginStop();
}

void FirmwareUpdates::StartNoMoreEverywhere()
{
	std::lock_guard l(g_allMutex);
	for (FirmwareUpdates* u : g_all)
		u->StartNoMore();
}

bool FirmwareUpdates::AnyRunning()
{
	std::lock_guard l(g_allMutex);
	for (FirmwareUpdates* u : g_all) {
		// Locks g_allMutex first and inFlightMx second, as the Everywhere calls do; the reverse
		// order elsewhere could deadlock.
		std::lock_guard inFlight(u->inFlightMx);
		if (!u->inFlight.empty())
			return true;
	}
	return false;
}

bool FirmwareUpdates::StopAsked() const
{
	std::lock_guard l(inFlightMx);
	// Looks at stopping_ alone, so after StartNoMore() an update under way still runs to its end,
	// retries included.
	return stopping_;
}

void FirmwareUpdates::setKnown(std::function<bool(uint16_t hid)> known)
{
	std::lock_guard l(mapMx_);
	// handleBoot calls known_ with mapMx_ held, so it must not wait for anything that needs that
	// lock. If it is empty, every id counts as known.
	known_ = std::move(known);
}

void FirmwareUpdates::recordResult(uint16_t hid, bool ok)
{
	std::lock_guard l(mapMx_);
	if (ok) {
		failed_.erase(hid);
		return;
	}
	Backoff& b = failed_[hid];
	// A new entry has a zero wait, which marks the first failure. Later ones double it up to
	// kMaxBackoff: one, two, four times kFirstBackoff.
	b.wait = b.wait.count() == 0 ? std::chrono::duration_cast<std::chrono::seconds>(kFirstBackoff)
				     : std::min<std::chrono::seconds>(b.wait * 2, kMaxBackoff);
	b.until = platform::clock().now() + b.wait;
	b.logged = false;
}

void FirmwareUpdates::BeginStop()
{
	dropQueued(stopping_);
}

void FirmwareUpdates::StartNoMore()
{
	dropQueued(noMore_);
}

void FirmwareUpdates::dropQueued(bool& reason)
{
	{
		// Setting the flag and emptying the queue under one lock leaves launch_boot no moment to
		// add an entry in between. Queued ids leave inFlight here because the worker will not
		// reach them and WaitIdle would wait for them; a running update's id stays until leave().
		std::lock_guard l(inFlightMx);
		reason = true;
		for (const bootloaderData& queued : queue_)
			inFlight.erase(queued.hid);
		queue_.clear();
	}
	inFlightCv_.notify_all();
}

void FirmwareUpdates::Stop()
{
	BeginStop();
	// A thread cannot join itself, and a second Stop() finds nothing left to join.
	if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
		worker_.join();
}

sFirmwareData FirmwareUpdates::getFwData(const char* path, bool isStm)
{
	sFirmwareData d = KR6040Bootloader::KR6040GetFirmwareData(platform::path(path), isStm);
	kLog.info("DSPIC Button FWInfo CRC: " + hex(d.uCRC) + " FWVER: " + std::to_string(d.uSwVersion));
	UpdateWatchdogTimer();
	return d;
}

void FirmwareUpdates::LoadImages()
{
	m_DSPICswitchfwInfo = getFwData(kDspicSwitchImage, false);
	m_STMswitchfwInfo = getFwData(kStmSwitchImage, true);
	m_STMdisplayfwInfo = getFwData(kDisplayImage, true);
	m_STMvolfwInfo = getFwData(kVolumeImage, true);
	m_STM_SDXLInfo = getFwData(kDisplayXLImage, true);
	m_STM_StrobeInfo = getFwData(kStrobeImage, true);
	KorvaneDigitalSwitch::initializeFWinfo(m_DSPICswitchfwInfo, m_STMswitchfwInfo);
	KorvaneDigitalSwitch::initializeVolFWinfo(m_STMvolfwInfo);
}

void FirmwareUpdates::handleBoot(KorvaneMsgFrame& frame, const Rule& rule, bool volumeController)
{
	if (frame.m_msgHeader.msg_id != rule.msg || frame.m_msgHeader.req != 1)
		return;
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	const uint8_t match = frame.m_msgData.msg_bootdone.req.fw_match;
	if (rule.name)
		kLog.info(std::string("CAN: [") + rule.name + " " + hex(hid, 4) + "] Gen2 BOOT message received. FW match: " +
		     std::to_string(match));
	// The peripheral already has the held image. Forgetting its start and failure times lets a
	// later mismatch start an update at once.
	if (match == 1) {
		{
			std::lock_guard l(mapMx_);
			m_FWupdatesInitiated.erase(hid);
			failed_.erase(hid);
		}
		if (volumeController && sendDcsEnabled_)
			sendDcsEnabled_();
		return;
	}
	// A match value other than 0 or 1 starts nothing. A rule with devNum -1 skips the device
	// number, which is read from the V2 form of the report.
	if (match != 0 || (rule.devNum >= 0 && frame.m_msgData.msg_bootdone.reqV2.dev_num != rule.devNum))
		return;
	const auto now = platform::clock().now();
	bool start = false;
	{
		std::lock_guard l(mapMx_);
		// A frame is no proof that the peripheral exists.
		if (known_ && !known_(hid))
			return;
		if (auto failed = failed_.find(hid); failed != failed_.end() && now < failed->second.until) {
			if (!failed->second.logged) {
				failed->second.logged = true;
				kLog.info("CANBOOT: HID=0x" + hex(hid) + " failed its last update; next try in " +
				     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(failed->second.until - now)
							    .count()) +
				     " s");
			}
			return;
		}
		// emplace keeps an existing time, so the entry equals now only if it is new or was just
		// renewed, and that is when an update starts. With an interval of 26, a start at 0 s makes
		// a report at 10 s do nothing and one at 26 s start again.
		auto [it, inserted] = m_FWupdatesInitiated.emplace(hid, now);
		if (!inserted &&
		    std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count() >= rule.minIntervalSec)
			it->second = now;
		start = it->second == now;
	}
	if (start)
		launch_boot(hid, rule.updateDevNum, rule.image);
}

void FirmwareUpdates::switchGen1_handle_boot(KorvaneMsgFrame& frame)
{
	// devNum -1 takes the report without a device number check, and update number 1 is the one
	// run_single_attempt passes on as not STM. A repeat start needs 16 s.
	static const Rule rule{nullptr, eCanMsg_BootDone, -1, kDspicSwitchImage, 1, 16};
	handleBoot(frame, rule, false);
}

void FirmwareUpdates::switchGen2_handle_boot(KorvaneMsgFrame& frame)
{
	static const Rule rule{nullptr, eCanMsg_BootDoneV2, 2, kStmSwitchImage, 2, 26};
	handleBoot(frame, rule, false);
}

void FirmwareUpdates::display_handle_boot(KorvaneMsgFrame& frame)
{
	static const Rule rule{nullptr, eCanMsg_BootDoneV2, 3, kDisplayImage, 3, 26};
	handleBoot(frame, rule, false);
}

void FirmwareUpdates::displayxl_handle_boot(KorvaneMsgFrame& frame)
{
	static const Rule rule{"DisplayXL", eCanMsg_BootDoneV2, 7, kDisplayXLImage, 7, 26};
	handleBoot(frame, rule, false);
}

void FirmwareUpdates::volumectrl_handle_boot(KorvaneMsgFrame& frame)
{
	static const Rule rule{"Volume Controller", eCanMsg_BootDoneV2, 6, kVolumeImage, 6, 26};
	// Passing true makes a matching report call sendDcsEnabled_.
	handleBoot(frame, rule, true);
}

void FirmwareUpdates::strobe_handle_boot(KorvaneMsgFrame& frame)
{
	static const Rule rule{"Strobe", eCanMsg_BootDoneV2, 8, kStrobeImage, 8, 26};
	handleBoot(frame, rule, false);
}

void FirmwareUpdates::OnBootDone(KorvaneMsgFrame& frame, eDevTypes kind)
{
	switch (kind) {
	case eDevTypeButton:
	case eDevTypeButtonGen2:
		switchGen1_handle_boot(frame);
		break;
	case eDevTypeButtonSTM32:
		switchGen2_handle_boot(frame);
		break;
	case eDevTypeDisplay:
		display_handle_boot(frame);
		break;
	case eDevTypeVol:
		volumectrl_handle_boot(frame);
		break;
	case eDevTypeDisplayXL:
		displayxl_handle_boot(frame);
		break;
	case eDevTypeStrobe:
		strobe_handle_boot(frame);
		break;
	default:
		break;
	}
}

void FirmwareUpdates::launch_boot(uint16_t hid, uint8_t devNum, const char* path)
{
	bootloaderData data;
	data.hid = hid;
	data.devNum = devNum;
	data.hexFilePath = path;
	{
		std::lock_guard l(inFlightMx);
		if (stopping_ || noMore_)
			return;
		// The insert both tests and reserves the id. Each failure below has to erase it again, or
		// this peripheral would be skipped from then on and WaitIdle would not see the end.
		if (!inFlight.insert(hid).second) {
			kLog.info("CANBOOT: HID=0x" + hex(hid) + " already in-flight. Skipping.");
			return;
		}
		// The worker starts with the first update. It needs inFlightMx before it looks at the
		// queue, so it waits until this block is done.
		if (!worker_.joinable()) {
			try {
				worker_ = std::thread([this] { workerLoop(); });
			} catch (const std::system_error& e) {
				kLog.err() << "CANBOOT: Thread creation failed: " << e.what() << std::endl;
				inFlight.erase(hid);
				inFlightCv_.notify_all();
				return;
			}
		}
		if (queue_.size() >= kMaxQueued) {
			inFlight.erase(hid);
			inFlightCv_.notify_all();
			kLog.warning("CANBOOT: Update queue full, dropping HID=0x" + hex(hid));
			return;
		}
		queue_.push_back(std::move(data));
	}
	kLog.info("CANBOOT: Scheduling update for HID=0x" + hex(hid));
	inFlightCv_.notify_all();
}

void FirmwareUpdates::workerLoop()
{
	for (;;) {
		bootloaderData data;
		{
			std::unique_lock l(inFlightMx);
			inFlightCv_.wait(l, [this] { return stopping_ || noMore_ || !queue_.empty(); });
			if (stopping_ || noMore_)
				return;
			data = std::move(queue_.front());
			queue_.pop_front();
		}
		bootloader_thread(std::move(data));
		std::unique_lock l(inFlightMx);
		// The lock file is free during this gap, which gives another process waiting for it a
		// chance between two updates. A stop cuts the gap short and ends the worker.
		if (!queue_.empty() && inFlightCv_.wait_for(l, lockGap_, [this] { return stopping_ || noMore_; }))
			return;
	}
}

void FirmwareUpdates::leave(uint16_t hid)
{
	std::lock_guard l(inFlightMx);
	inFlight.erase(hid);
	inFlightCv_.notify_all();
}

bool FirmwareUpdates::run_single_attempt(uint16_t hid, uint8_t devNum, const std::string& hexPath)
{
	if (attempt_)
		return attempt_(hid, devNum, hexPath);
	KR6040Bootloader update(
		hid, platform::path(hexPath), devNum > 1,
		[] {
			kLog.info("Completed Can FW Page write, petting watchdog");
			UpdateWatchdogTimer();
		},
		[this] { return StopAsked(); });
	// The constructor above does the whole update and leaves its outcome in a static member, so it
	// must be read before another update runs.
	return KR6040Bootloader::updateSuccess;
}

bool FirmwareUpdates::takeLockFile(int fd)
{
	// canflash may hold the lock for a while: wait for it, but not past
	// Stop(), nor past StartNoMore(): an update that has not begun is none
	// to finish.
	for (;;) {
		{
			std::lock_guard l(inFlightMx);
			if (stopping_ || noMore_)
				return false;
		}
		// Non-blocking, because a notify could not end a blocking flock. A busy lock is tried
		// again every 100 ms; errors other than EWOULDBLOCK and EINTR give up.
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return true;
		if (errno != EWOULDBLOCK && errno != EINTR) {
			kLog.err() << "CANBOOT: Failed to acquire firmware lock: " << std::strerror(errno) << std::endl;
			return false;
		}
		std::unique_lock l(inFlightMx);
		if (inFlightCv_.wait_for(l, std::chrono::milliseconds(100), [this] { return stopping_ || noMore_; }))
			return false;
	}
}

void FirmwareUpdates::bootloader_thread(bootloaderData data)
{
	std::unique_lock updating(bootloader_mutex);
	const std::string lock = platform::path(CAN_FW_LOCK);
	// A shared folder: never follow a link planted there.
	int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0)
		kLog.err() << "CANBOOT: Failed to acquire firmware lock: " << std::strerror(errno) << std::endl;
	// Without the lock file nothing was tried, so no failure is recorded and no backoff starts;
	// the id must still leave the in-flight set.
	if (fd < 0 || !takeLockFile(fd)) {
		if (fd >= 0)
			close(fd);
		updating.unlock();
		leave(data.hid);
		return;
	}
	bool ok = false;
	const auto stopping = [this] { return StopAsked(); };
	// The lock may come free because a stop ended the update that held it:
	// nothing starts once a stop came.
	for (int attempt = 0; attempt <= data.maxRetries && !ok && !stopping(); ++attempt) {
		// Attempt 0 is the first try, so a maxRetries of 3 would allow four in all. Each retry
		// first waits backoffMs plus 0 to 199 ms.
		if (attempt > 0) {
			int jitter = std::rand() % 200;
			kLog.info("Retry " + std::to_string(attempt) + " for HID=0x" + hex(data.hid));
			platform::clock().sleepFor(std::chrono::milliseconds(data.backoffMs + jitter));
		}
		ok = run_single_attempt(data.hid, data.devNum, data.hexFilePath);
	}
	// Ended by a stop: no failure of the peripheral's, nothing to hold
	// against it.
	const bool stopped = !ok && stopping();
	if (ok)
		kLog.info("CANBOOT: Update success HID=0x" + hex(data.hid));
	else if (stopped)
		kLog.info("CANBOOT: Update of HID=0x" + hex(data.hid) + " stopped; it starts again at the next start");
	else
		kLog.info("CANBOOT: Update permanently failed HID=0x" + hex(data.hid) + " after " +
		     std::to_string(data.maxRetries) + " retries.");
	updating.unlock();
	flock(fd, LOCK_UN);
	close(fd);
	// Recorded before leave(), so the backoff is in place by the time the id can be queued again.
	if (!stopped)
		recordResult(data.hid, ok);
	leave(data.hid);
}

void FirmwareUpdates::ForcedUpdate(DeviceRegistry& registry, const DeviceFactoryLite& factory)
{
	const char* hidText = std::getenv("SUPER_SECRET_HID");
	if (!hidText)
		return;
	const char* hexName = std::getenv("SUPER_SECRET_HEX");
	// Both name a file and a peripheral: nothing else is taken from them.
	if (!imageName(hexName)) {
		kLog.out() << "CAN: SUPER_SECRET_HEX must be a firmware name of letters, digits, '_' or '-': no forced update"
			  << std::endl;
		return;
	}
	const std::string path = std::string("/lib/firmware/") + hexName + ".hex";
	kLog.info("Your PATH is: " + path);
	// At most five digits keep atol within range before the comparison: 65535 passes, 65536 does
	// not.
	if (!decimalOnly(hidText) || std::strlen(hidText) > 5 || std::atol(hidText) > 0xFFFF) {
		kLog.out() << "CAN: SUPER_SECRET_HID " << hidText << " is not a decimal hardware id: no forced update"
			  << std::endl;
		return;
	}
	const uint16_t hid = static_cast<uint16_t>(std::atol(hidText));
	if (auto device = factory.make(hid, eDevTypeButtonSTM32))
		registry.upsert(device);
	kLog.info("CAN: Pre-registered device " + std::to_string(hid));
	// Goes straight to launch_boot, so the known-id, backoff and interval checks of handleBoot do
	// not apply. Device number 6 is above 1, so the image is treated as STM.
	launch_boot(hid, 6, path.c_str());
}

bool FirmwareUpdates::InFlight(uint16_t hid) const
{
	std::lock_guard l(inFlightMx);
	return inFlight.count(hid) != 0;
}

bool FirmwareUpdates::WaitIdle(std::chrono::milliseconds limit) const
{
	std::unique_lock l(inFlightMx);
	// Idle means nothing queued and nothing running; false means the limit passed first.
	return inFlightCv_.wait_for(l, limit, [&] { return inFlight.empty(); });
}
