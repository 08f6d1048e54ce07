/*
 * Runs the CAN side of the station ports: it opens the sockets, sends the periodic beacon with the
 * mask of registered ports, and receives frames on one thread for exclusive and one for
 * non-exclusive traffic. Those threads hand frames to the dispatcher; resulting events are queued
 * under m_canEventMutex and signalled through an eventfd, on which Process() waits in the run
 * loop. One manager exists at a time. Start() must follow construction, and the threads must be
 * stopped before the ports, maps and peripheral objects go.
 */
#include "CanFactory.h"

#include "DisplayCoordinator.h"
#include "FirmwareUpdates.h"
#include "KorvaneLogger.h"
#include "RunLoopWake.h"
#include "ServiceWatchdog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace {

// Takes a positive error number, as errno has it; a caller holding a negative return code flips
// the sign first.
void report(const char* what, int err)
{
	kLog.err() << what << ": " << std::strerror(err) << std::endl;
}

std::string addressText(const void* p)
{
	std::ostringstream os;
	os << p;
	return os.str();
}

std::string frameText(const KorvaneMsgFrame& frame)
{
	std::ostringstream os;
	os << frame;
	return os.str();
}

// The kernel's id of the calling thread, not of the process: rx_loop() needs it to change the
// priority of its own thread alone.
long threadId()
{
	return static_cast<long>(syscall(SYS_gettid));
}

// The peripheral objects of the manager in force: they hold the manager as
// their host, so they are made again with each manager.
std::unique_ptr<DeviceRegistry> g_devices;
std::unique_ptr<DeviceFactoryLite> g_factory;
std::unique_ptr<CanDispatcher> g_dispatcher;

// The beacon mask is 64 bits wide with one bit per port, which makes 64 the highest port it can
// show.
constexpr uint64_t kAllPorts = 64;

}  // namespace

CanDispatcher* GetDispatcher()
{
	// Null before the first manager is made and after the last one is gone, so callers test the
	// result.
	return g_dispatcher.get();
}

CanFactory* CanFactory::sp_Instance = nullptr;
CanFactory::EventList CanFactory::sm_KrvActivePortsPtrArray;
std::string CanFactory::m_strEmpty;
bool CanFactory::m_bModified = false;
std::mutex CanFactory::m_canEventMutex;
std::mutex CanFactory::m_beaconMutex;
std::mutex CanFactory::m_defaultSocketMutex;

// ---------------------------------------------------------------------------
// Life

CanFactory::CanFactory() : CanFactory(Deferred{})
{
	Start();
}

// Prepares the shared state but opens no socket and starts no thread. A derived class can thus
// finish its own construction before it calls Start() and handlers begin to run.
CanFactory::CanFactory(Deferred)
{
	// Checked before anything shared is touched: the throw leaves the queue and the peripheral
	// objects of the existing manager as they are.
	if (sp_Instance)
		throw std::runtime_error(SecondInstanceText("CanFactory", this, sp_Instance));
	sp_Instance = this;
	{
		std::lock_guard lock(m_canEventMutex);
		sm_KrvActivePortsPtrArray.clear();
	}
	g_devices = std::make_unique<DeviceRegistry>();
	g_factory = std::make_unique<DeviceFactoryLite>(*this);
	g_dispatcher = std::make_unique<CanDispatcher>(*g_devices, *g_factory, *this);
}

// Goes from passive to active: firmware images are loaded first because the display coordinator is
// given their details, and the CAN threads start only after both exist. The forced update comes
// last, when the sockets have been set up.
void CanFactory::Start()
{
	UpdateWatchdogTimer();
	auto fw = std::make_shared<FirmwareUpdates>([this] { send_dcs_enabled(); });
	fw->setKnown([this](uint16_t hid) { return KnowsPeripheral(hid); });
	fw->LoadImages();
	m_DSPICswitchfwInfo = fw->m_DSPICswitchfwInfo;
	m_STMswitchfwInfo = fw->m_STMswitchfwInfo;
	m_STMdisplayfwInfo = fw->m_STMdisplayfwInfo;
	m_STMvolfwInfo = fw->m_STMvolfwInfo;
	m_STM_SDXLInfo = fw->m_STM_SDXLInfo;
	m_STM_StrobeInfo = fw->m_STM_StrobeInfo;
	kLog.out() << std::endl;
	m_fwUpdates = fw;

	auto displays = std::make_shared<DisplayCoordinator>([this](KorvaneMsgFrame& f) { return SendCANmessage(f); });
	displays->setFirmwareInfo(eDevTypeDisplay, m_STMdisplayfwInfo);
	displays->setFirmwareInfo(eDevTypeDisplayXL, m_STM_SDXLInfo);
	displays->setFirmwareInfo(eDevTypeStrobe, m_STM_StrobeInfo);
	displays->setWatchdogPet([] { UpdateWatchdogTimer(); });
	m_displayCoordinator = displays;
	// Two pointers to one object: m_displays can be replaced through setDisplayCoordination(),
	// while m_displayCoordinator keeps the object whose worker StopThreads() has to stop.
	m_displays = displays;
	displays->startWorker();

	m_BeaconFrame.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
	m_BeaconFrame.m_msgHeader.msg_id = eCanMsg_Heartbeat;
	m_BeaconFrame.m_msgHeader.hid = 0xFFFF;
	m_BeaconFrame.m_msgData.can_data = 0;

	// Set before the setup because the loops test it as soon as their threads run. A failed setup
	// clears it again, which also makes kickOffNonExclusive() return at once.
	m_keepThreads = true;
	m_nonExcThreadStarted = false;
	if (setupCanInterface() != 0)
		m_keepThreads = false;
	UpdateWatchdogTimer();
	{
		std::lock_guard lock(m_socketsMutex);
		auto& beacon = m_canSockets[SOCKET_BEACON];
		kLog.out() << "SOCKET_BEACON FD: " << (beacon ? beacon->fd() : -1) << std::endl;
	}
	fw->ForcedUpdate(*g_devices, *g_factory);
}

CanFactory::~CanFactory()
{
	// Threads first, so no handler runs while the ports and maps go.
	StopThreads();
	{
		std::lock_guard lock(m_portsMutex);
		clearPorts();
	}
	{
		std::lock_guard lock(m_swMutex);
		m_KrvDSwitchesConfig.Clear();
		m_Switches.clear();
	}
	{
		std::lock_guard lock(m_vcMutex);
		m_VolCtrls.clear();
	}
	{
		std::lock_guard lock(m_socketsMutex);
		m_canSockets.clear();
	}
	if (m_eventPollFd >= 0)
		close(m_eventPollFd);
	if (m_eventFd >= 0)
		close(m_eventFd);
	// Peripheral objects route to this manager: they go with it.
	g_dispatcher.reset();
	// The dispatcher holds references to the factory and the registry, so it goes before them, in
	// the reverse of the order in which they were made.
	g_factory.reset();
	g_devices.reset();
	{
		std::lock_guard lock(m_canEventMutex);
		sm_KrvActivePortsPtrArray.clear();
		m_heldDiscoveries.clear();
	}
	if (sp_Instance == this)
		sp_Instance = nullptr;
}

void CanFactory::StopThreads()
{
	m_keepThreads = false;
	{
		// The flag is already down when the lock is taken. The beacon thread has therefore either
		// seen it or is truly waiting, and the notification cannot fall between its test and its
		// sleep.
		std::lock_guard lock(m_beaconWaitMutex);
		m_beaconWait.notify_all();
	}
	stopRx(m_excluisveThread);
	if (m_beaconThread.joinable())
		m_beaconThread.join();
	if (m_nonExcThreadStarted) {
		stopRx(m_nonExcThread);
		m_nonExcThreadStarted = false;
		kLog.info("CAN: Closing socket and joining thread in destructor");
	}
	// No receive thread is left to report a boot-done: the updates can end.
	std::shared_ptr<FirmwareUpdateSink> fw;
	{
		// Only the pointer is copied under the lock. Stop() runs without it, so work that still
		// needs m_seamMutex cannot block the stop.
		std::lock_guard lock(m_seamMutex);
		fw = m_fwUpdates;
	}
	if (fw)
		fw->Stop();
	// What is queued for the displays is sent; then the worker goes.
	if (m_displayCoordinator)
		m_displayCoordinator->stopWorker();
}

std::string CanFactory::SecondInstanceText(const char* cls, const void* mine, const void* old)
{
	return std::string("BUG: ") + cls + " new instance " + addressText(mine) + " while old instance " +
	       addressText(old) + " exists";
}

// Lets a derived destructor drop the ports while its own part of the object still exists; the base
// destructor clears them again.
void CanFactory::ReleasePorts()
{
	std::lock_guard lock(m_portsMutex);
	clearPorts();
}

CanFactory& CanFactory::Instance(const std::string& strXMLconfig, bool& bModified)
{
	// The constructor stores the object in sp_Instance itself, so the result of new needs no
	// assignment here.
	if (!sp_Instance)
		new CanFactory();
	CanFactory& f = *sp_Instance;
	// With an empty configuration the manager is returned as it stands, and bModified is left
	// untouched.
	if (!strXMLconfig.empty())
		f.reload(strXMLconfig, bModified);
	return f;
}

// Unlike Instance(), never makes a manager: the result is null when there is none.
CanFactory* CanFactory::Existing()
{
	return sp_Instance;
}

// ---------------------------------------------------------------------------
// Sockets and threads

int CanFactory::setupCanInterface()
{
	errno = 0;
	kLog.info("CAN: Main thread running with id: " + std::to_string(threadId()) + " Pid: " + std::to_string(getpid()) +
	        " and Nice value: " + std::to_string(getpriority(PRIO_PROCESS, 0)));

	// Non-blocking, because Process() reads until EAGAIN to empty it; a blocking descriptor would
	// hang the run loop there.
	m_eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (m_eventFd < 0) {
		report("eventfd failed", errno);
		return -1;
	}
	m_eventPollFd = epoll_create1(EPOLL_CLOEXEC);
	if (m_eventPollFd < 0) {
		report("epoll_create1 failed", errno);
		return -1;
	}
	epoll_event ev{};
	ev.events = EPOLLIN;
	ev.data.fd = m_eventFd;
	if (epoll_ctl(m_eventPollFd, EPOLL_CTL_ADD, m_eventFd, &ev) < 0) {
		report("epoll_ctl failed", errno);
		return -1;
	}
	// The event wait paces the run loop: work posted meanwhile is served
	// at once.
	RunLoopWake::Watch(m_eventPollFd);

	// Without filters this also records the default interface index. SendCANmessage() sends every
	// frame through this socket, not just beacons.
	std::unique_ptr<platform::CanSocket> beacon = setup_can_socket(kInterface, {});
	const bool beaconOpen = beacon != nullptr;
	{
		std::lock_guard lock(m_socketsMutex);
		m_canSockets[SOCKET_EXCLUSIVE].reset();
		m_canSockets[SOCKET_NON_EXCLUSIVE].reset();
		m_canSockets[SOCKET_BEACON] = std::move(beacon);
	}
	if (!beaconOpen) {
		kLog.err() << "Failed to set up CAN sockets" << std::endl;
		return -1;
	}
	sendBeacon(0);

	try {
		m_beaconThread = std::thread([this] { beacon_loop(); });
	} catch (const std::system_error& e) {
		kLog.err() << "Error: Failed to start beacon_thread (" << e.what() << ")" << std::endl;
		return -1;
	}

	// Discovery and boot-done reports of every peripheral: the amode bit and
	// the message id decide.
	const std::vector<can_filter> exclusive = {
	    {0x20000, 0x2FF0000},
	    {0x30000, 0x2FF0000},
	    {0xF40000, 0x2FF0000},
	    {0xF60000, 0x2FF0000},
	};
	// A frame passes when its id and the filter's id agree in the mask bits. Mask 0x2FF0000 covers
	// bit 25 and bits 16 to 23, so 0xF40000 admits ids with bit 25 clear and 0xF4 in those eight
	// bits, whatever the low 16 bits hold.
	std::unique_ptr<platform::CanSocket> exc = setup_can_socket(kInterface, exclusive);
	if (exc) {
		// The reference is taken before the move. The socket object itself stays where it is, now
		// owned by the map, so the thread can go on using it.
		platform::CanSocket& socket = *exc;
		{
			std::lock_guard lock(m_socketsMutex);
			m_canSockets[SOCKET_EXCLUSIVE] = std::move(exc);
		}
		startRx(m_excluisveThread, socket, true);
		kLog.info("CAN:  Started Discovery thread");
	}

	// The rule table has no lock of its own, so these entries must stand before
	// kickOffNonExclusive() starts the thread that looks them up.
	bind_non_exclusive(1, [this](KorvaneMsgFrame& f) { handle_Call_Request(f); });
	bind_non_exclusive(2, [this](KorvaneMsgFrame& f) { handle_Mode_Request(f); });
	bind_non_exclusive(kCanMsgVolumePosition, [this](KorvaneMsgFrame& f) { handle_Volume_Request(f); });
	bind_non_exclusive(kCanMsgDcsEnable, [this](KorvaneMsgFrame& f) { handle_Volume_DCS_EN_Request(f); });

	kLog.info("CAN: Finished setting up Can interface");
	return 0;
}

std::unique_ptr<platform::CanSocket> CanFactory::setup_can_socket(const char* iface,
                                                                  const std::vector<can_filter>& filters)
{
	platform::CanOpenError err;
	// Linux interface names hold at most 15 characters plus the terminating zero, hence the cut.
	std::unique_ptr<platform::CanSocket> socket = platform::openCanSocket(std::string(iface).substr(0, 15), &err);
	if (!socket) {
		static const char* const steps[] = {"socket", "ioctl(SIOCGIFINDEX)", "bind"};
		report(steps[err.step], err.error);
		return nullptr;
	}
	// An empty filter list marks the default socket: its interface index becomes the one for
	// frames that name none.
	if (filters.empty()) {
		m_iIDXdefaultIF = socket->interfaceIndex();
		return socket;
	}
	if (int rc = socket->setFilters(filters); rc != 0) {
		report("setsockopt(CAN_RAW_FILTER)", rc);
		return nullptr;
	}
	return socket;
}

bool CanFactory::startRx(RxThread& rx, platform::CanSocket& socket, bool exclusive)
{
	// The same RxThread is used again when the non-exclusive thread is restarted, and stopRx()
	// left this flag set.
	rx.stop = false;
	rx.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (rx.wakeFd < 0) {
		kLog.err() << "Error: Failed to start " << (exclusive ? "discovery" : "non-exclusive thread") << " ("
		          << std::strerror(errno) << ")" << std::endl;
		return false;
	}
	try {
		// The thread keeps references to both the socket and rx, so neither may go before stopRx()
		// has joined it.
		rx.thread = std::thread([this, &socket, exclusive, &rx] { rx_loop(socket, exclusive, rx); });
	} catch (const std::system_error& e) {
		kLog.err() << "Error: Failed to start " << (exclusive ? "discovery" : "non-exclusive thread") << " ("
		          << e.what() << ")" << std::endl;
		close(rx.wakeFd);
		rx.wakeFd = -1;
		return false;
	}
	return true;
}

// The thread leaves between frames, never inside the dispatcher, so no lock
// stays held and no frame is half handled.
void CanFactory::stopRx(RxThread& rx)
{
	rx.stop = true;
	if (rx.wakeFd >= 0) {
		uint64_t one = 1;
		// EAGAIN means the counter is full. The descriptor is then readable anyway, so the thread
		// wakes and nothing needs reporting.
		if (write(rx.wakeFd, &one, sizeof one) < 0 && errno != EAGAIN)
			report("eventfd write failed", errno);
	}
	// Join first, close second: until the thread has ended, its epoll set still watches wakeFd.
	if (rx.thread.joinable())
		rx.thread.join();
	if (rx.wakeFd >= 0)
		close(rx.wakeFd);
	rx.wakeFd = -1;
}

void CanFactory::rx_loop(platform::CanSocket& socket, bool exclusive, RxThread& rx)
{
	// On Linux a thread id here changes that thread only, so receiving yields to the run loop
	// while the rest of the process keeps its priority.
	if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), 10) != 0)
		report("setpriority", errno);
	kLog.info(std::string("CAN: Entered RX ") + (exclusive ? "EXCLUSIVE" : "NON-EXCLUSIVE") +
	        " with socket FD: " + std::to_string(socket.fd()) + " TID: " + std::to_string(threadId()));
	const char* tag = exclusive ? "EXC" : "NONEXC";

	int ep = epoll_create1(EPOLL_CLOEXEC);
	if (ep < 0) {
		report("epoll_create1", errno);
		return;
	}
	epoll_event ev{};
	ev.events = EPOLLIN;
	ev.data.fd = socket.fd();
	epoll_event wake{};
	wake.events = EPOLLIN;
	wake.data.fd = rx.wakeFd;
	if (epoll_ctl(ep, EPOLL_CTL_ADD, socket.fd(), &ev) < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, rx.wakeFd, &wake) < 0) {
		report("epoll_ctl", errno);
		close(ep);
		return;
	}

	const auto running = [&] { return m_keepThreads && !rx.stop; };
	while (running()) {
		epoll_event got[2];
		// No timeout, so a quiet bus costs nothing; a stop request gets through because stopRx()
		// makes wakeFd readable.
		int n = epoll_wait(ep, got, 2, -1);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			report("epoll_wait", errno);
			break;
		}
		// The limit makes the loop return to epoll_wait during a flood. The socket is watched
		// level-triggered, so frames left over wake it again at once.
		for (int i = 0; i < kMaxFramesPerWake && running(); ++i) {
			can_frame cf{};
			int rc = socket.receive(cf, 0);
			if (rc == 0 || rc == -EAGAIN)
				break;
			if (rc < 0) {
				report("CAN read failed", -rc);
				break;
			}
			KorvaneMsgFrame frame;
			if (!frame.Parse(cf)) {
				kLog.info(std::string("Failed to parse frame in RX ") + tag);
				continue;
			}
			const bool exclusiveFrame = frame.m_msgHeader.amode == KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
			// Our own replies looped back (req 0) and frames of the other
			// thread's kind are not ours.
			if (frame.m_msgHeader.err || !frame.m_msgHeader.req || exclusiveFrame != exclusive)
				continue;
			if (CanDispatcher* d = GetDispatcher())
				d->handle(frame);
		}
	}
	close(ep);
	kLog.info(std::string("CAN: Exiting RX ") + tag + " thread");
}

// Brings the non-exclusive receiver in line with the registered ports. Filters are set when a
// socket is opened, so a changed port set means stopping the thread, closing the old socket and
// starting again with a new one. Nothing happens while no port is registered or nothing has
// changed.
void CanFactory::kickOffNonExclusive()
{
	if (!m_keepThreads)
		return;
	std::vector<uint8_t> ports;
	{
		std::lock_guard lock(m_beaconMutex);
		if (m_registeredPorts.empty() || !m_beaconDirty)
			return;
		m_beaconDirty = false;
		ports.assign(m_registeredPorts.begin(), m_registeredPorts.end());
	}

	bool open;
	{
		std::lock_guard lock(m_socketsMutex);
		open = m_canSockets[SOCKET_NON_EXCLUSIVE] != nullptr;
	}
	if (open) {
		// The join is done without m_socketsMutex: a handler on that thread that sends a frame
		// needs this mutex, and holding it here would leave both waiting for each other.
		if (m_nonExcThreadStarted) {
			stopRx(m_nonExcThread);
			m_nonExcThreadStarted = false;
			kLog.info("CAN: Closing socket and joining thread in cleanup");
		}
		std::lock_guard lock(m_socketsMutex);
		m_canSockets[SOCKET_NON_EXCLUSIVE].reset();
	}

	std::vector<can_filter> filters;
	for (uint8_t port : ports) {
		kLog.info("CAN: Registering port number: " + std::to_string(port));
		// Bit 25 must be set and the low byte must be the port number: port 5 gives id 0x2000005
		// under mask 0x20000FF. One filter per port is enough, since a frame passes if any filter
		// matches.
		filters.push_back({0x2000000u + port, 0x20000FFu});
	}
	std::unique_ptr<platform::CanSocket> socket = setup_can_socket(kInterface, filters);
	if (!socket) {
		kLog.err() << "Failed to setup non-exclusive socket" << std::endl;
		return;
	}
	platform::CanSocket& s = *socket;
	{
		std::lock_guard lock(m_socketsMutex);
		m_canSockets[SOCKET_NON_EXCLUSIVE] = std::move(socket);
	}
	if (!startRx(m_nonExcThread, s, false)) {
		std::lock_guard lock(m_socketsMutex);
		m_canSockets[SOCKET_NON_EXCLUSIVE].reset();
		return;
	}
	m_nonExcThreadStarted = true;
	kLog.info("CAN:  Started non exclusive thread");
}

std::string CanFactory::getSocketNameByFd(int fd) const
{
	std::lock_guard lock(m_socketsMutex);
	for (const auto& [name, socket] : m_canSockets)
		if (socket && socket->fd() == fd)
			return name;
	return "UNKNOWN_SOCKET";
}

// ---------------------------------------------------------------------------
// Transmission

int CanFactory::SendCANmessage(KorvaneMsgFrame& frame)
{
	if (frame.m_canAddr.can_ifindex == 0)
		frame.m_canAddr.can_ifindex = m_iIDXdefaultIF;
	can_frame cf{};
	if (!frame.Unparse(cf)) {
		kLog.err() << "[CAN] Failed to serialize KorvaneMsgFrame for sending" << std::endl;
		return -1;
	}
	// Every identifier of this bus is 29 bits wide.
	cf.can_id |= CAN_EFF_FLAG;
	int rc;
	{
		// Lock order is sockets, then default socket, and beacon_loop() arrives here already
		// holding m_beaconMutex. Code that holds m_socketsMutex must therefore not take
		// m_beaconMutex.
		std::lock_guard sockets(m_socketsMutex);
		std::lock_guard lock(m_defaultSocketMutex);
		auto it = m_canSockets.find(SOCKET_BEACON);
		// Without an open beacon socket the result is EBADF, so sending before or after the
		// socket's life fails with a code and not a crash.
		rc = it != m_canSockets.end() && it->second ? it->second->send(cf) : EBADF;
	}
	// ENOBUFS, a full transmit queue, counts as success, so 0 does not prove that the frame
	// reached the bus.
	if (rc == 0 || rc == ENOBUFS)
		return 0;
	kLog.err() << "[CAN] Write error (" << rc << "): " << std::strerror(rc) << std::endl;
	return rc;
}

void CanFactory::sendBeacon(uint64_t mask)
{
	// Works on a copy, so sending an empty mask does not alter the stored mask that the beacon
	// thread repeats.
	KorvaneMsgFrame frame = m_BeaconFrame;
	frame.m_msgData.can_data = mask;
	frame.manual_dlc_override = 8;
	SendCANmessage(frame);
}

void CanFactory::beacon_loop()
{
	int fd;
	{
		std::lock_guard lock(m_socketsMutex);
		auto& beacon = m_canSockets[SOCKET_BEACON];
		fd = beacon ? beacon->fd() : -1;
	}
	kLog.info("CAN:  Entered Beacon with socket FD:" + std::to_string(fd) + " and thread id: " +
	        std::to_string(threadId()));
	while (m_keepThreads) {
		{
			std::lock_guard lock(m_beaconMutex);
			const uint64_t mask = m_BeaconFrame.m_msgData.can_data;
			// Nothing is sent while no port bit is set; the thread then just waits for the next
			// period.
			if (mask != 0)
				sendBeacon(mask);
		}
		// The pause uses a mutex of its own, so RegistrationChange() is not held up for a beacon
		// period.
		std::unique_lock lock(m_beaconWaitMutex);
		m_beaconWait.wait_for(lock, kBeaconPeriod, [this] { return !m_keepThreads; });
	}
	kLog.info("CAN:  Exiting Beacon Thread");
}

void CanFactory::sendEmptyBeaconFrame()
{
	kLog.info("CAN: Resetting can devices");
	sendBeacon(0);
}

uint64_t CanFactory::BeaconMask() const
{
	std::lock_guard lock(m_beaconMutex);
	return m_BeaconFrame.m_msgData.can_data;
}

void CanFactory::RegistrationChange(uint8_t port, bool registered)
{
	std::lock_guard lock(m_beaconMutex);
	if (port >= 1 && port <= kAllPorts) {
		// Port 1 is bit 0 and port 64 is bit 63. The range test above matters because port 0 or 65
		// would give an invalid shift; such ports still enter or leave the set below.
		const uint64_t bit = uint64_t{1} << (port - 1);
		if (registered)
			m_BeaconFrame.m_msgData.can_data |= bit;
		else
			m_BeaconFrame.m_msgData.can_data &= ~bit;
	}
	if (registered) {
		kLog.info("CAN: Inserting port number: " + std::to_string(port));
		m_registeredPorts.insert(port);
	} else {
		kLog.info("CAN: Erasing port number: " + std::to_string(port));
		m_registeredPorts.erase(port);
	}
	// Only marks the change: the receive filters follow at the next kickOffNonExclusive(), while
	// the beacon thread picks up the new mask by itself.
	m_beaconDirty = true;
}

std::set<uint8_t> CanFactory::RegisteredPorts() const
{
	std::lock_guard lock(m_beaconMutex);
	return m_registeredPorts;
}

// ---------------------------------------------------------------------------
// Events

void CanFactory::pushEvent(const EventInfo& event)
{
	{
		std::lock_guard lock(m_canEventMutex);
		sm_KrvActivePortsPtrArray.push_back(event);
	}
	notifyEvent();
}

// Discoveries wait in a list of their own, so Process() can release a burst of them as one batch
// without delaying calls and other events.
void CanFactory::pushDiscovered(const EventInfo& event)
{
	{
		std::lock_guard lock(m_canEventMutex);
		m_heldDiscoveries.push_back(event);
	}
	notifyEvent();
}

void CanFactory::notifyEvent()
{
	uint64_t one = 1;
	if (write(m_eventFd, &one, sizeof one) < 0) {
		if (errno == EAGAIN)
			kLog.info("CAN: Event write blocked (EAGAIN), likely overflow");
		else
			report("eventfd write failed", errno);
	}
}

// Waits up to msTimeout and returns as soon as events are there. With 0 or less the loop is
// skipped: queued events stay for a later call, but port updates and due markers are still
// handled.
CanFactory::EventList CanFactory::Process(int msTimeout)
{
	EventList result;
	const auto start = std::chrono::steady_clock::now();
	const auto elapsedMs = [&] {
		return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
		    .count();
	};
	// Takes the waiting events, discoveries only when their release is due;
	// the milliseconds until that release, or -1. Under m_canEventMutex.
	const auto collect = [&]() -> long long {
		for (EventInfo& e : sm_KrvActivePortsPtrArray)
			result.push_back(std::move(e));
		sm_KrvActivePortsPtrArray.clear();
		if (m_heldDiscoveries.empty())
			return -1;
		const auto now = std::chrono::steady_clock::now();
		// The cast cuts off fractions, so 1 is added: 7.6 ms left gives 8. Without it, the last
		// part of a millisecond would give a wait of 0 and the loop would spin.
		if (now < m_nextDiscoveryRelease)
			return std::chrono::duration_cast<std::chrono::milliseconds>(m_nextDiscoveryRelease - now).count() + 1;
		for (EventInfo& e : m_heldDiscoveries)
			result.push_back(std::move(e));
		m_heldDiscoveries.clear();
		// A further discovery within this span is held until it ends, while one that comes after a
		// longer quiet goes out at once.
		m_nextDiscoveryRelease = now + kDiscoveryCoalesce;
		return -1;
	};
	long long remaining = msTimeout;
	while (remaining > 0 && m_eventPollFd >= 0) {
		long long wait = remaining;
		const time_t next = KorvanePort::GetNextExpiryMsec();
		if (next >= 0 && next < wait)
			wait = next;
		{
			std::lock_guard lock(m_canEventMutex);
			// Collecting before the wait finds events that were queued earlier and shortens the
			// wait to the next discovery release. With 500 ms remaining, a port expiry in 120 and
			// a release in 30, the wait is 30.
			const long long release = collect();
			if (release >= 0 && release < wait)
				wait = release;
		}
		if (!result.empty())
			break;
		epoll_event ev{};
		int n = epoll_wait(m_eventPollFd, &ev, 1, static_cast<int>(wait));
		if (n < 0 && errno != EINTR) {
			report("epoll_wait", errno);
		} else if (n == 0) {
			KorvanePort::ProcessPortUpdates();
		} else if (RunLoopWake::IsWake(ev)) {
			RunLoopWake::Serve();
		} else {
			uint64_t count;
			// One read takes the whole count and sets it to zero, and the next ends the loop with
			// EAGAIN. Emptying comes before collect(): an event pushed in between is collected now
			// and costs at most one needless wake, whereas the reverse order could consume its
			// signal and leave it queued.
			while (read(m_eventFd, &count, sizeof count) == sizeof count) {
			}
			if (errno != EAGAIN)
				report("eventfd read failed", errno);
		}
		{
			std::lock_guard lock(m_canEventMutex);
			collect();
		}
		if (!result.empty())
			break;
		remaining = msTimeout - elapsedMs();
	}
	// Repeated outside the loop because a pass that ends with events, or a call without a budget,
	// has not been through the timeout branch.
	KorvanePort::ProcessPortUpdates();
	makeDueMarkers();

	std::shared_ptr<DisplayCoordination> displays = displaySeam();
	if (displays && (m_DisplayDetected || m_DisplayXLDetected))
		displays->Service();
	return result;
}

// ---------------------------------------------------------------------------
// Non-exclusive requests

void CanFactory::bind_non_exclusive(uint16_t msg_id, NonExHandler handler)
{
	// Binding a message id a second time replaces its earlier handler.
	nx_rules_[msg_id] = std::move(handler);
}

void CanFactory::route_non_exclusive(KorvaneMsgFrame& frame)
{
	auto it = nx_rules_.find(static_cast<uint16_t>(frame.m_msgHeader.msg_id));
	if (it == nx_rules_.end()) {
		kLog.info("CAN: No non-exclusive rule for msg_id=" + std::to_string(frame.m_msgHeader.msg_id));
		return;
	}
	it->second(frame);
}

void CanFactory::handlePortRequest(KorvaneMsgFrame& frame, const char* name, const char* what, EventInfo::EVENT event)
{
	kLog.info(std::string("CAN: Entered ") + name + " ");
	const uint8_t number = static_cast<uint8_t>(frame.m_msgHeader.src);
	// The shared pointer keeps the port alive through the processing and then within the queued
	// event, even if the configuration drops it meanwhile.
	std::shared_ptr<KorvanePort> port = FindPort(number);
	if (!port) {
		kLog.info("CAN: Invalid KORVANE port " + std::to_string(number) + " dropping frame");
		return;
	}
	kLog.info("CAN: " + frameText(frame));
	// The port turns the request into its reply: the requester's bits first.
	const unsigned requester = frame.m_msgHeader.can_id & 0xFFFF;
	// The port decides whether the request counts; on false no event reaches the run loop.
	if (!port->ProcessNonExclusiveMessage(frame))
		return;
	kLog.info(std::string("CAN: Got ") + what + " Request from " + std::to_string(requester));
	pushEvent(EventInfo(event, port));
}

void CanFactory::handle_Call_Request(KorvaneMsgFrame& frame)
{
	handlePortRequest(frame, "handle_Call_Request", "Call", EventInfo::EVENT_PORT_CALL);
}

void CanFactory::handle_Mode_Request(KorvaneMsgFrame& frame)
{
	handlePortRequest(frame, "handle_Mode_Request", "Mode", EventInfo::EVENT_PORT_MODE);
}

void CanFactory::handle_Volume_Request(KorvaneMsgFrame& frame)
{
	handlePortRequest(frame, "handle_Volume_Request", "Volume", EventInfo::EVENT_VOLUME_CHANGED);
}

// Only logs. Being bound, it keeps these frames from being reported as having no rule.
void CanFactory::handle_Volume_DCS_EN_Request(KorvaneMsgFrame&)
{
	kLog.info("CAN: Entered handle_Volume_DCS_EN_Request ");
}

// ---------------------------------------------------------------------------
// Seams

void CanFactory::setFirmwareUpdates(std::shared_ptr<FirmwareUpdateSink> fw)
{
	std::lock_guard lock(m_seamMutex);
	m_fwUpdates = std::move(fw);
}

std::shared_ptr<DisplayCoordination> CanFactory::displaySeam() const
{
	// Hands out a copy made under the lock, so the caller can use the object unlocked even while
	// another is being set.
	std::lock_guard lock(m_seamMutex);
	return m_displays;
}

void CanFactory::setDisplayCoordination(std::shared_ptr<DisplayCoordination> displays)
{
	std::lock_guard lock(m_seamMutex);
	m_displays = std::move(displays);
}

namespace KrvUtils {

bool send_dcs_enable_message(bool enable)
{
	KorvaneMsgFrame frame;
	KorvaneVolumeController::setVolMsgFrame(frame, 1);
	// Must follow setVolMsgFrame(), which prepares the frame as a volume message; the id set here
	// turns it into the enable message.
	frame.m_msgHeader.msg_id = kCanMsgDcsEnable;
	frame.m_msgData.u8SN[0] = enable ? 255 : 0;
	CanFactory::Instance().SendCANmessage(frame);
	kLog.out() << "Sent DCS Enable message: " << (enable ? "enabled" : "disabled") << std::endl;
	return true;
}

}  // namespace KrvUtils
