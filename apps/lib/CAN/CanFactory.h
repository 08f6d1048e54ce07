#pragma once
// The appliance's one manager of the CAN peripheral bus: its sockets and
// receive threads, the registration beacon, the station ports, the call
// switches and volume controllers it discovered, and the event list through
// which their requests reach the personality's run loop.
#include "CanConfigModel.h"
#include "CanDispatcher.h"
#include "CanPortDirectory.h"
#include "DeviceEventHost.h"
#include "DisplayCoordination.h"
#include "EventInfo.h"
#include "FirmwareData.h"
#include "FirmwareUpdateSink.h"
#include "InterfacePortHost.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneMsgFrame.h"
#include "KorvanePort.h"
#include "KorvaneVolumeController.h"
#include "PeripheralAdmission.h"
#include "platform/CanSocket.h"

class DisplayCoordinator;

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CanFactory : public CanConfigurationT<KorvanePort, KorvaneDigitalSwitch>,
                   public InterfacePortHost,
                   public DeviceEventHost,
                   public CanPortDirectory {
public:
	using EventList = std::vector<EventInfo>;
	using NonExHandler = std::function<void(KorvaneMsgFrame&)>;
	using KorvaneFWupdatesMap = std::map<uint16_t, std::chrono::steady_clock::time_point>;

	static constexpr const char* SOCKET_EXCLUSIVE = "exclusive";
	static constexpr const char* SOCKET_NON_EXCLUSIVE = "non_exclusive";
	static constexpr const char* SOCKET_BEACON = "beacon";
	static constexpr const char* kInterface = "can0";
	static constexpr const char* kVolumeFile = "/etc/korvane/vctrl_vol";
	static constexpr const char* kPlxMarker = "/etc/korvane/plxdetected";
	static constexpr const char* kRktMarker = "/etc/korvane/rktdetected";
	static constexpr const char* kStrobeMarker = "/etc/korvane/strobedetected";
	static constexpr auto kBeaconPeriod = std::chrono::seconds(5);
	static constexpr int kMaxFramesPerWake = 100;
	// Call switches and volume controllers held at most: a call switch and
	// a volume controller for each of the 64 station ports the beacon
	// addresses. Discoveries past it are ignored.
	static constexpr std::size_t kMaxPeripherals = 128;
	// New peripherals taken in: a burst of kNewPeripheralBurst, then
	// kNewPeripheralsPerSecond. Real ones announce themselves once a second
	// until answered, so a whole bus powering up is taken within seconds;
	// discoveries of new HIDs beyond that rate are ignored.
	static constexpr int kNewPeripheralBurst = 32;
	static constexpr int kNewPeripheralsPerSecond = 16;
	// Discovered peripherals reach the run loop at most this often, so the
	// configuration is written back once for a whole burst of them.
	static constexpr auto kDiscoveryCoalesce = std::chrono::seconds(3);

	// Throws std::runtime_error "BUG: ..." while another manager exists.
	CanFactory();
	~CanFactory() override;
	CanFactory(const CanFactory&) = delete;
	CanFactory& operator=(const CanFactory&) = delete;

	// The manager, made on first call; a non-empty text that differs from
	// the current configuration is loaded, and bModified set when the caller
	// should write the configuration back.
	static CanFactory& Instance(const std::string& strXMLconfig = m_strEmpty, bool& bModified = m_bModified);
	// Null while there is none.
	static CanFactory* Existing();

	// InterfacePortHost
	void RegistrationChange(uint8_t port, bool registered) override;
	int SendCANmessage(KorvaneMsgFrame& frame) override;
	void RemovePort(uint8_t port) override;
	KorvaneDigitalSwitch* UpdateSwitchEntry(KorvaneDigitalSwitch& ds, bool assign) override;

	// CanPortDirectory
	KorvanePort& operator[](uint8_t port) override;
	void setDISPCOS(const port_cos_t& cos) override;

	// Inserts a copy of `port` when its number is new; throws
	// std::runtime_error outside 1-64.
	KorvanePort& operator[](KorvanePort& port);
	void RemovePort(KorvanePort& port);
	// The stored port, shared so that events may outlive a reload; empty when
	// there is none.
	std::shared_ptr<KorvanePort> FindPort(uint8_t port) const;
	std::vector<uint8_t> PortNumbers() const;
	std::set<uint8_t> RegisteredPorts() const;

	// canconfig.xml's text, printed from a snapshot taken under the port and
	// switch locks: discovery on the receive thread changes both meanwhile.
	// It stands in for the records' own, unlocked toXML().
	std::string toXML();

	// Waits up to msTimeout for events; returns as soon as there are some.
	EventList Process(int msTimeout);
	void notifyEvent();
	// Rebuilds the non-exclusive socket for the registered ports after a
	// registration change.
	void kickOffNonExclusive();

	std::string getSocketNameByFd(int fd) const;
	void bind_non_exclusive(uint16_t msg_id, NonExHandler handler);

	// DeviceEventHost: discovery and boot-done rules of the peripherals.
	void switchGen1_handle_discovery(KorvaneMsgFrame& frame) override;
	void switchGen1_handle_boot(KorvaneMsgFrame& frame) override;
	void switchGen2_handle_discovery(KorvaneMsgFrame& frame) override;
	void switchGen2_handle_boot(KorvaneMsgFrame& frame) override;
	void display_handle_discovery(KorvaneMsgFrame& frame) override;
	void display_handle_boot(KorvaneMsgFrame& frame) override;
	void volumectrl_handle_discovery(KorvaneMsgFrame& frame) override;
	void volumectrl_handle_boot(KorvaneMsgFrame& frame) override;
	void displayxl_handle_discovery(KorvaneMsgFrame& frame) override;
	void displayxl_handle_boot(KorvaneMsgFrame& frame) override;
	void strobe_handle_discovery(KorvaneMsgFrame& frame) override;
	void strobe_handle_boot(KorvaneMsgFrame& frame) override;
	void route_non_exclusive(KorvaneMsgFrame& frame) override;
	bool knowsPeripheral(uint16_t hid) override { return KnowsPeripheral(hid); }

	bool checkForSwitchDuplicates(KorvaneDigitalSwitch& dcs);

	void sendEmptyBeaconFrame();
	void set_dcs_enabled(bool en);
	bool get_dcs_enabled() const { return dcs_enabled; }
	void send_dcs_enabled();
	void sendVolumeFrame(uint8_t value);
	void sendCurrentFileVolumeFrame();
	port_cos_t getDISPCOS() const;

	// A switch, volume controller, display or strobe with this HID was
	// discovered or configured: only those get firmware updates.
	bool KnowsPeripheral(uint16_t hid);

	// The beacon's port mask: bit n-1 for registered port n.
	uint64_t BeaconMask() const;

	// Seams to the firmware updates and the display side; unset, their
	// frames are only logged.
	void setFirmwareUpdates(std::shared_ptr<FirmwareUpdateSink> fw);
	void setDisplayCoordination(std::shared_ptr<DisplayCoordination> displays);
	// The display drivers' settings and messages, for the personalities.
	std::shared_ptr<DisplayCoordinator> displayCoordinator() const { return m_displayCoordinator; }
	bool DisplayDetected() const { return m_DisplayDetected; }
	bool DisplayXLDetected() const { return m_DisplayXLDetected; }
	bool StrobeDetected() const { return m_StrobeDetected; }

	const sFirmwareData& DSPICswitchfwInfo() const { return m_DSPICswitchfwInfo; }
	const sFirmwareData& STMswitchfwInfo() const { return m_STMswitchfwInfo; }
	const sFirmwareData& STMdisplayfwInfo() const { return m_STMdisplayfwInfo; }
	const sFirmwareData& STMvolfwInfo() const { return m_STMvolfwInfo; }
	const sFirmwareData& STM_SDXLInfo() const { return m_STM_SDXLInfo; }
	const sFirmwareData& STM_StrobeInfo() const { return m_STM_StrobeInfo; }

	static std::string m_strEmpty;
	static bool m_bModified;

protected:
	// A family's manager starts the bus (its threads call the manager's
	// virtual functions) only at the end of its own constructor, once the
	// whole object is built.
	struct Deferred {};
	explicit CanFactory(Deferred);
	void Start();

	// For the event handlers, which construct the manager as their base.
	void pushEvent(const EventInfo& event);
	// Stops and joins the receive, beacon, firmware-update and display
	// worker threads (what is queued for the displays is sent first). They
	// call the manager's virtual functions, so a class derived from the
	// manager calls this first in its destructor, before its own part goes;
	// the manager's destructor calls it too. Later calls do nothing. Only
	// the owner's thread calls it.
	void StopThreads();
	// Ports go before the analog inputs that they may hold.
	void ReleasePorts();
	// The text of the refusal of a second singleton.
	static std::string SecondInstanceText(const char* cls, const void* mine, const void* old);

private:
	struct RxThread {
		std::thread thread;
		int wakeFd = -1;
		std::atomic<bool> stop{false};
	};

	void reload(const std::string& text, bool& bModified);
	void clearPorts();
	int setupCanInterface();
	std::unique_ptr<platform::CanSocket> setup_can_socket(const char* iface, const std::vector<can_filter>& filters);
	bool startRx(RxThread& rx, platform::CanSocket& socket, bool exclusive);
	void stopRx(RxThread& rx);
	void rx_loop(platform::CanSocket& socket, bool exclusive, RxThread& rx);
	void beacon_loop();
	void sendBeacon(uint64_t mask);

	void handle_Call_Request(KorvaneMsgFrame& frame);
	void handle_Mode_Request(KorvaneMsgFrame& frame);
	void handle_Volume_Request(KorvaneMsgFrame& frame);
	void handle_Volume_DCS_EN_Request(KorvaneMsgFrame& frame);
	void handlePortRequest(KorvaneMsgFrame& frame, const char* name, const char* what, EventInfo::EVENT event);

	void switchDiscovery(KorvaneMsgFrame& frame, bool gen2);
	// Discovery events wait here for the next release (Process).
	void pushDiscovered(const EventInfo& event);
	void bootDone(KorvaneMsgFrame& frame, eDevTypes kind);
	static void touchMarker(const char* path);
	// On the run loop (Process): files are not made on a receive thread.
	void makeDueMarkers();
	static constexpr unsigned kPlxDue = 1, kRktDue = 2, kStrobeDue = 4;

	KorvaneFWupdatesMap m_FWupdatesInitiated;
	mutable std::mutex m_socketsMutex;
	std::map<std::string, std::unique_ptr<platform::CanSocket>> m_canSockets;
	int m_eventFd = -1;
	int m_eventPollFd = -1;
	std::atomic<bool> m_keepThreads{false};
	std::atomic<bool> m_beaconDirty{true};
	KorvaneMsgFrame m_BeaconFrame;
	std::atomic<bool> dcs_enabled{true};
	std::mutex m_swMutex;
	std::mutex m_vcMutex;
	std::unordered_map<uint16_t, std::shared_ptr<KorvaneDigitalSwitch>> m_Switches;
	std::unordered_map<uint16_t, std::shared_ptr<KorvaneVolumeController>> m_VolCtrls;
	std::atomic<int> m_iIDXdefaultIF{0};
	// The port set, "PortsConfiguration" and the pending assignments.
	mutable std::recursive_mutex m_portsMutex;
	std::map<uint8_t, std::shared_ptr<KorvanePort>> m_KrvPorts;
	std::map<std::string, uint8_t> m_pendingDcstoPort;
	std::set<uint8_t> m_registeredPorts;
	sFirmwareData m_DSPICswitchfwInfo;
	sFirmwareData m_STMswitchfwInfo;
	sFirmwareData m_STMdisplayfwInfo;
	sFirmwareData m_STMvolfwInfo;
	sFirmwareData m_STM_SDXLInfo;
	sFirmwareData m_STM_StrobeInfo;
	RxThread m_excluisveThread;
	RxThread m_nonExcThread;
	std::thread m_beaconThread;
	bool m_nonExcThreadStarted = false;
	std::unordered_map<uint16_t, NonExHandler> nx_rules_;
	std::atomic<bool> m_DisplayDetected{false};
	std::atomic<bool> m_DisplayXLDetected{false};
	std::atomic<bool> m_StrobeDetected{false};
	std::atomic<bool> m_plxMarked{false};
	std::atomic<bool> m_rktMarked{false};
	std::atomic<bool> m_strobeMarked{false};
	std::atomic<unsigned> m_markersDue{0};
	// Switches and volume controllers are counted against kMaxPeripherals
	// (under m_swMutex); displays are capped by the display side.
	PeripheralAdmission m_admission{{kMaxPeripherals, kNewPeripheralBurst, kNewPeripheralsPerSecond}};
	// Under m_canEventMutex.
	EventList m_heldDiscoveries;
	std::chrono::steady_clock::time_point m_nextDiscoveryRelease{};
	mutable std::mutex m_cosMutex;
	port_cos_t m_sPortCoS;
	mutable std::mutex m_seamMutex;
	std::shared_ptr<FirmwareUpdateSink> m_fwUpdates;
	std::shared_ptr<DisplayCoordination> m_displays;
	// The display side as installed now (the seam may be replaced).
	std::shared_ptr<DisplayCoordination> displaySeam() const;
	std::shared_ptr<DisplayCoordinator> m_displayCoordinator;
	// Wakes the beacon thread for an orderly stop.
	std::mutex m_beaconWaitMutex;
	std::condition_variable m_beaconWait;

	static CanFactory* sp_Instance;
	static EventList sm_KrvActivePortsPtrArray;
	static std::mutex m_canEventMutex;
	static std::mutex m_beaconMutex;
	static std::mutex m_defaultSocketMutex;
};

// Routes received frames to the peripheral objects of the manager in force;
// null while there is no manager.
CanDispatcher* GetDispatcher();

namespace KrvUtils {
// The manager in force tells the call switches to take calls or not.
bool send_dcs_enable_message(bool enable);
}  // namespace KrvUtils
