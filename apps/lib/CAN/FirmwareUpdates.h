#pragma once
// Peripheral firmware updates as the bus manager runs them: the images the
// appliance holds, what a boot-done report starts, and one worker thread of
// this object that runs the updates one at a time, in this process and,
// through the lock file, against canflash. The worker is joined by Stop()
// and by the destructor, so it never outlives the object. Only peripherals
// the bus manager knows are updated, the queue is bounded, and a HID whose
// update failed is left alone for a while before it is tried again.
//
// The way out ends every update of the process at its next page
// (BeginStopEverywhere): the peripheral stays in its bootloader, and the
// next start's report of it starts the update afresh. A restart lets the
// running update finish first (StartNoMoreEverywhere): it holds the lock
// file until its end, which the restart waits for.
#include "FirmwareData.h"
#include "FirmwareUpdateSink.h"
#include "KorvaneMsgFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

class DeviceRegistry;
class DeviceFactoryLite;

class FirmwareUpdates : public FirmwareUpdateSink {
public:
	// One bootloader run: true when the peripheral was updated.
	using Attempt = std::function<bool(uint16_t hid, uint8_t devNum, const std::string& hexPath)>;

	struct bootloaderData {
		uint16_t hid = 0;
		uint8_t devNum = 0;
		std::string hexFilePath;
		int maxRetries = 3;
		int backoffMs = 500;
	};

	static constexpr const char* CAN_FW_LOCK = "/run/lock/korvane-can-fw.lock";
	// Updates waiting behind the running one; more are dropped.
	static constexpr std::size_t kMaxQueued = 16;
	// The wait after a failed update of a HID, doubled for each further
	// failure up to kMaxBackoff.
	static constexpr auto kFirstBackoff = std::chrono::minutes(2);
	static constexpr auto kMaxBackoff = std::chrono::hours(1);
	// Between two updates the lock file stays free this long, so a waiting
	// configuration restart or canflash gets it after the update in flight.
	static constexpr auto kLockGap = std::chrono::seconds(2);

	// `sendDcsEnabled` runs when a volume controller reports matching
	// firmware; `attempt` replaces the bootloader (tests).
	// `lockGap` replaces kLockGap (tests).
	explicit FirmwareUpdates(std::function<void()> sendDcsEnabled = {}, Attempt attempt = {},
				 std::chrono::milliseconds lockGap = kLockGap);
	~FirmwareUpdates() override;
	FirmwareUpdates(const FirmwareUpdates&) = delete;
	FirmwareUpdates& operator=(const FirmwareUpdates&) = delete;

	// Reads the summary of every image and hands the switch and volume
	// controller records to their peripherals.
	void LoadImages();
	static sFirmwareData getFwData(const char* path, bool isStm);

	sFirmwareData m_DSPICswitchfwInfo, m_STMswitchfwInfo, m_STMdisplayfwInfo, m_STMvolfwInfo, m_STM_SDXLInfo,
		m_STM_StrobeInfo;

	void switchGen1_handle_boot(KorvaneMsgFrame& frame);
	void switchGen2_handle_boot(KorvaneMsgFrame& frame);
	void display_handle_boot(KorvaneMsgFrame& frame);
	void displayxl_handle_boot(KorvaneMsgFrame& frame);
	void volumectrl_handle_boot(KorvaneMsgFrame& frame);
	void strobe_handle_boot(KorvaneMsgFrame& frame);

	// The bus manager's boot-done reports, by the reporting kind.
	void OnBootDone(KorvaneMsgFrame& frame, eDevTypes kind) override;
	// Which HIDs the bus manager knows (discovered or configured); unset,
	// every one. Reports from others start nothing.
	void setKnown(std::function<bool(uint16_t hid)> known);

	// Drops the queued updates, ends the running one at its next page and
	// joins the worker; later reports start nothing.
	void Stop() override;
	// Stop() without the join: the worker ends within moments.
	void BeginStop();
	// BeginStop() on every FirmwareUpdates of the process (the way out);
	// returns at once.
	static void BeginStopEverywhere();
	// No update starts any more: queued ones are dropped and reports start
	// nothing, while the running one goes on to its end, retries
	// included. Stop() and BeginStop() still end it at its next page.
	void StartNoMore();
	// StartNoMore() on every FirmwareUpdates of the process (a restart);
	// returns at once.
	static void StartNoMoreEverywhere();
	// Whether an update of any of them is still queued or running.
	static bool AnyRunning();
	// Once Stop() or BeginStop() came: an attempt (also a test's) ends.
	bool StopAsked() const;

	void launch_boot(uint16_t hid, uint8_t devNum, const char* path);
	bool run_single_attempt(uint16_t hid, uint8_t devNum, const std::string& hexPath);

	// SUPER_SECRET_HID / SUPER_SECRET_HEX: one peripheral updated at start.
	void ForcedUpdate(DeviceRegistry& registry, const DeviceFactoryLite& factory);

	// Queued or running.
	bool InFlight(uint16_t hid) const;
	// Waits until no update is queued or running; false after `limit`.
	bool WaitIdle(std::chrono::milliseconds limit) const;

private:
	struct Rule {
		const char* name;  // logged for the Gen2 peripherals that have one
		uint8_t msg;
		int devNum;        // required dev_num, -1 for none
		const char* image;
		uint8_t updateDevNum;
		int minIntervalSec;
	};
	void handleBoot(KorvaneMsgFrame& frame, const Rule& rule, bool volumeController);
	void bootloader_thread(bootloaderData data);
	void workerLoop();
	// False on Stop() or a lock error.
	bool takeLockFile(int fd);
	// Raises `reason` (stopping_ or noMore_, a member under inFlightMx),
	// drops the queued updates and wakes the worker and the lock wait.
	void dropQueued(bool& reason);
	void leave(uint16_t hid);

	struct Backoff {
		std::chrono::steady_clock::time_point until;
		std::chrono::seconds wait{0};
		bool logged = false;
	};
	void recordResult(uint16_t hid, bool ok);

	std::function<void()> sendDcsEnabled_;
	Attempt attempt_;
	const std::chrono::milliseconds lockGap_;
	std::mutex mapMx_;
	std::map<uint16_t, std::chrono::steady_clock::time_point> m_FWupdatesInitiated;
	std::map<uint16_t, Backoff> failed_;  // under mapMx_
	std::function<bool(uint16_t)> known_;  // under mapMx_
	mutable std::mutex inFlightMx;
	mutable std::condition_variable inFlightCv_;
	std::unordered_set<uint16_t> inFlight;
	// Under inFlightMx.
	std::deque<bootloaderData> queue_;
	bool stopping_ = false;
	bool noMore_ = false;  // StartNoMore(): the running update is the last
	std::thread worker_;
	std::mutex bootloader_mutex;
};
