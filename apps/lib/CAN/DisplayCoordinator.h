#pragma once
// The bus manager's side of the displays: which display drivers exist,
// their settings, bringing a display up to date when it appears or the
// registration changes, the periodic clock sync and the message service
// (expiry, intake of a new message set, delivery to the display present).
// A wall display and large displays never coexist: the last discovered wins.
//
// Threads: discovery comes from the exclusive receive thread and only
// answers and marks a display; everything that talks to a display at
// length (message delivery, bring-up, clock sync, settings, status texts)
// runs on the coordinator's own display worker once startWorker() was
// called, so neither the run loop nor a receive thread waits on a display
// that takes nothing. Without the worker (tests) it runs on the caller's
// thread. The destructor stops and joins the worker.
#include "DisplayCoordination.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "Display.h"
#include "DisplayMessageFactory.h"
#include "DisplayTypes.h"
#include "DisplayXL.h"
#include "KorvaneMsgFrame.h"
#include "Strobe.h"

// Runs a constant shell line and returns all it printed; throws
// std::runtime_error("popen() failed!") when the shell cannot be started.
std::string exec(const char* cmd);

class DisplayCoordinator : public DisplayCoordination {
public:
	// Sends a discovery response on the bus manager's socket; 0 or an error.
	using FrameSender = std::function<int(KorvaneMsgFrame&)>;

	static constexpr auto SYNC_INTERVAL = std::chrono::minutes(5);
	static constexpr auto kDisplayWait = std::chrono::milliseconds(1500);
	// Large displays held at most, each with a socket of its own.
	static constexpr std::size_t kMaxLargeDisplays = 8;
	// Display jobs waiting for the worker; more are dropped with a warning
	// (a message pass and a bring-up are each queued once at a time).
	static constexpr std::size_t kMaxJobs = 16;
	using SocketOpener = std::function<std::unique_ptr<platform::CanSocket>(const char* iface)>;

	explicit DisplayCoordinator(FrameSender sender, std::string iface = "can0");
	~DisplayCoordinator();
	DisplayCoordinator(const DisplayCoordinator&) = delete;
	DisplayCoordinator& operator=(const DisplayCoordinator&) = delete;

	// Firmware summaries the discovery responses carry, per device type.
	void setFirmwareInfo(eDevTypes type, const sFirmwareData& fw);
	// Class-of-service bits of the responses: day Normal, Urgent,
	// Emergency in bits 0-2, night in bits 3-5.
	void setDISPCOS(uint8_t cosBits);
	// Called around the large display bring-up, which can take a while.
	void setWatchdogPet(std::function<void()> pet);

	// Discovery frames (V2) of each kind, from the exclusive receive thread.
	// The bus manager's side: it tracks which kind was found first; the
	// drivers here replace each other as discovered.
	bool OnDisplayDiscovery(KorvaneMsgFrame& fr, bool) override { return display_handle_discovery(fr); }
	bool OnDisplayXLDiscovery(KorvaneMsgFrame& fr, bool) override { return displayxl_handle_discovery(fr); }
	bool OnStrobeDiscovery(KorvaneMsgFrame& fr, bool) override { return strobe_handle_discovery(fr); }
	bool Knows(uint16_t hid) const override { return knows(hid); }
	// The run loop's share: one Process pass, on the worker when it runs.
	void Service() override;
	void OnClassOfService(const port_cos_t& cos) override;

	// True when the display was answered.
	bool display_handle_discovery(KorvaneMsgFrame& fr);
	bool displayxl_handle_discovery(KorvaneMsgFrame& fr);
	bool strobe_handle_discovery(KorvaneMsgFrame& fr);

	// Starts the display worker; later calls do nothing.
	void startWorker();
	// Runs what is queued, then joins the worker; later jobs run on the
	// caller's thread.
	void stopWorker();
	// Waits until no job is queued or running; false after `limit`.
	bool waitIdle(std::chrono::milliseconds limit);
	// Replaces how the drivers' sockets are opened (tests).
	void setSocketOpener(SocketOpener opener);

	void setPLXParams(eTIMEFORMAT timeFormat, eDisBrightness displayBrightness, eFlashBrightness flasherBrightness,
			  bool flasherEnabled, bool clockDisplayEnabled);
	void setRKTParams(eTIMEFORMAT timeFormat, eDisBrightness displayBrightness, eFlashBrightness flasherBrightness,
			  bool flasherEnabled, bool clockDisplayEnabled, eDISMODE clockPosition, uint8_t clockColor);
	void pushRKTParamsToDisplayXL();
	void setRegistration(bool registered);
	void initializeDisplay();
	void initializeDisplayXL();

	bool DisplayMessageReady();
	void cleanUpMessageList();
	void processNewMessages();
	// The display share of the bus manager's event pump: clock sync of the
	// large displays, then the message service when a display is known.
	void Process();

	void sendRestartMessage();
	bool getDisplayDetected();
	void displayIPandMAC();

	bool displayDetected() const { return m_DisplayDetected; }
	bool displayDiscovered() const { return m_Displaydiscovered; }
	bool displayXLDetected() const { return m_DisplayXLDetected; }
	bool strobeDetected() const { return m_StrobeDetected; }
	bool isRegistered() const { return m_isRegistered; }
	Display::PLXParams plxParams() const;
	DisplayXLParams xlParams() const;
	std::shared_ptr<Display> display() const;
	std::shared_ptr<DisplayXL> displayXL(uint16_t hid) const;
	// Whether a display or strobe with this HID was discovered.
	bool knows(uint16_t hid) const;

private:
	// The caller holds m_displayMutex.
	std::shared_ptr<DisplayXL> anyDisplayXLUnlocked() const;
	template <class Driver>
	bool handleDisplayDiscoveryResponse(const std::shared_ptr<Driver>& driver, KorvaneMsgFrame& fr, bool isXL);
	void completeAndSend(KorvaneMsgFrame& fr, uint8_t port);
	template <class Driver>
	void startUp(Driver& driver);
	void resetStore();
	// Runs `job` on the worker (once at a time per non-null `pending` flag)
	// or, without a worker, at once.
	void post(std::function<void()> job, std::atomic<bool>* pending = nullptr);
	void workerLoop();
	std::unique_ptr<platform::CanSocket> openDriverSocket(const char* kind);
	void bringUp();
	void pushRKTParamsNow();
	void showRegistration(bool registered);

	FrameSender m_send;
	const std::string m_iface;
	std::function<void()> m_petWatchdog;

	mutable std::mutex m_displayMutex;  // drivers, settings, detection waits
	std::condition_variable m_displayCV;
	std::shared_ptr<Display> m_Display;
	std::unordered_map<uint16_t, std::shared_ptr<DisplayXL>> m_DisplayXLs;
	std::unique_ptr<Strobe> m_Strobe;
	Display::PLXParams m_plxparams;
	DisplayXLParams m_xlparams;
	sFirmwareData m_STMdisplayfwInfo{}, m_STM_SDXLInfo{}, m_STM_StrobeInfo{};
	uint8_t m_cosBits = 0;

	// Discovery replaces the store on a receive thread while the pump reads it.
	std::mutex m_storeMutex;
	DisplayMessageFactory m_MessageFactory;

	std::atomic<bool> m_DisplayDetected{false};
	std::atomic<bool> m_Displaydiscovered{false};
	std::atomic<bool> m_DisplayXLDetected{false};
	std::atomic<bool> m_StrobeDetected{false};
	std::atomic<bool> m_isRegistered{false};
	std::chrono::steady_clock::time_point m_lastDisplayXLTimeSync;
	// A display discovered while registered waits for the next pass.
	std::atomic<bool> m_bringUpDue{false};
	// Markers wait for the answer to a newly installed kind.
	std::atomic<bool> m_plxMarkDue{false};
	std::atomic<bool> m_rktMarkDue{false};
	std::atomic<bool> m_strobeMarkDue{false};

	SocketOpener m_openSocket;  // set before discovery starts

	std::mutex m_jobMutex;
	std::condition_variable m_jobCv;
	std::deque<std::function<void()>> m_jobs;  // under m_jobMutex
	bool m_jobRunning = false;                 // under m_jobMutex
	bool m_workerStop = false;                 // under m_jobMutex
	std::thread m_worker;
	std::atomic<bool> m_servicePending{false};
};
