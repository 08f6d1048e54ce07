/*
 * Answers the discovery frames of displays and strobes, creates their drivers and shows stored
 * messages. Discovery handlers reply on the caller's thread, while longer work goes through post
 * to one worker thread, or runs inline when no worker is up. The Process pass performs due
 * bring-ups, takes in a new message file and lets DisplayMessageReady choose what to show.
 * m_displayMutex guards the drivers and parameters, m_storeMutex the message store; the two are
 * never held together, and display drivers are copied out as shared pointers so that messages are
 * sent with neither held.
 */
#include "DisplayCoordinator.h"
#include "KorvanePort.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

#include "DisplayFrames.h"
#include "KorvaneShared.h"
#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

// Throws when the command cannot be started; one that starts and then fails just returns whatever
// it printed.
std::string exec(const char* cmd)
{
	platform::CommandResult r = platform::commands().shell(cmd, true);
	if (!r.started)
		throw std::runtime_error("popen() failed!");
	return r.output;
}

namespace {

bool fileExists(const std::string& systemPath)
{
	struct stat st{};
	return ::stat(platform::path(systemPath).c_str(), &st) == 0;
}

void touchMarker(const char* systemPath)
{
	platform::commands().run({"touch", platform::path(systemPath)});
}

serialno_t serialOf(const KorvaneMsgFrame& fr)
{
	serialno_t sn{};
	std::memcpy(sn.u8SN, fr.m_msgData.u8SN, sizeof sn.u8SN);
	return sn;
}

std::string lastLine(const std::string& text)
{
	std::string body = text;
	if (!body.empty() && body.back() == '\n')
		body.pop_back();
	const auto nl = body.rfind('\n');
	return nl == std::string::npos ? body : body.substr(nl + 1);
}

}  // namespace

DisplayCoordinator::DisplayCoordinator(FrameSender sender, std::string iface)
	: m_send(std::move(sender)), m_iface(std::move(iface)), m_lastDisplayXLTimeSync(platform::clock().now())
{
}

DisplayCoordinator::~DisplayCoordinator()
{
	stopWorker();
}

void DisplayCoordinator::startWorker()
{
	std::lock_guard lk(m_jobMutex);
	if (m_worker.joinable())
		return;
	m_workerStop = false;
	m_worker = std::thread([this] { workerLoop(); });
}

void DisplayCoordinator::stopWorker()
{
	{
		std::lock_guard lk(m_jobMutex);
		if (!m_worker.joinable())
			return;
		// Queued jobs still run: the loop returns only once the queue is empty, and post runs new
		// jobs inline from here on.
		m_workerStop = true;
	}
	m_jobCv.notify_all();
	// Joined without m_jobMutex, which the worker needs to take its remaining jobs.
	m_worker.join();
	std::lock_guard lk(m_jobMutex);
	m_worker = std::thread();
}

void DisplayCoordinator::workerLoop()
{
	for (;;) {
		std::function<void()> job;
		{
			std::unique_lock lk(m_jobMutex);
			m_jobCv.wait(lk, [this] { return m_workerStop || !m_jobs.empty(); });
			if (m_jobs.empty())
				return;
			job = std::move(m_jobs.front());
			m_jobs.pop_front();
			// Marks the popped job as unfinished, so waitIdle does not report idle on an empty
			// queue while it runs.
			m_jobRunning = true;
		}
		// An exception leaving the thread function would end the process, so a failed job is
		// logged and the next one goes on.
		try {
			job();
		} catch (const std::exception& e) {
			kLog.err() << "CAN: display job failed: " << e.what() << std::endl;
		}
		{
			std::lock_guard lk(m_jobMutex);
			m_jobRunning = false;
		}
		m_jobCv.notify_all();
	}
}

// Queues the job for the worker, or runs it on the caller's thread when the worker is absent or
// stopping. With pending given, a job already waiting under that flag absorbs the new request.
void DisplayCoordinator::post(std::function<void()> job, std::atomic<bool>* pending)
{
	{
		std::lock_guard lk(m_jobMutex);
		if (m_worker.joinable() && !m_workerStop) {
			if (pending && pending->exchange(true))
				return;
			if (m_jobs.size() >= kMaxJobs) {
				kLog.err() << "WARNING: CAN: display worker busy, dropping a display job" << std::endl;
				// Cleared again, or the dropped job would block later requests under the same
				// flag.
				if (pending)
					*pending = false;
				return;
			}
			// The flag falls before the job runs, so a request made during the run queues another
			// pass instead of being lost.
			if (pending)
				m_jobs.push_back([job = std::move(job), pending] {
					*pending = false;
					job();
				});
			else
				m_jobs.push_back(std::move(job));
			m_jobCv.notify_all();
			return;
		}
	}
	job();
}

bool DisplayCoordinator::waitIdle(std::chrono::milliseconds limit)
{
	std::unique_lock lk(m_jobMutex);
	return m_jobCv.wait_for(lk, limit, [this] { return m_jobs.empty() && !m_jobRunning; });
}

void DisplayCoordinator::setSocketOpener(SocketOpener opener)
{
	m_openSocket = std::move(opener);
}

std::unique_ptr<platform::CanSocket> DisplayCoordinator::openDriverSocket(const char* kind)
{
	if (m_openSocket)
		return m_openSocket(m_iface.c_str());
	return displayframes::openSocket(m_iface.c_str(), kind);
}

void DisplayCoordinator::Service()
{
	post([this] { Process(); }, &m_servicePending);
}

// The data is read when a driver is constructed, so it reaches drivers created afterwards, not
// those already held. Other types are ignored.
void DisplayCoordinator::setFirmwareInfo(eDevTypes type, const sFirmwareData& fw)
{
	std::lock_guard lk(m_displayMutex);
	if (type == eDevTypeDisplay)
		m_STMdisplayfwInfo = fw;
	else if (type == eDevTypeDisplayXL)
		m_STM_SDXLInfo = fw;
	else if (type == eDevTypeStrobe)
		m_STM_StrobeInfo = fw;
}

void DisplayCoordinator::setDISPCOS(uint8_t cosBits)
{
	std::lock_guard lk(m_displayMutex);
	// 0xFF is kept as 0x3F; completeAndSend puts the value into each discovery answer.
	m_cosBits = cosBits & 0x3F;
}

void DisplayCoordinator::setWatchdogPet(std::function<void()> pet)
{
	m_petWatchdog = std::move(pet);
}

void DisplayCoordinator::resetStore()
{
	std::lock_guard lk(m_storeMutex);
	m_MessageFactory = DisplayMessageFactory();
}

// Turns the received frame into the answer by overwriting payload bytes 1 and 2, so the serial
// number has to be read out of it beforehand.
void DisplayCoordinator::completeAndSend(KorvaneMsgFrame& fr, uint8_t port)
{
	{
		std::lock_guard lk(m_displayMutex);
		fr.m_msgData.u8SN[2] = m_cosBits;
	}
	fr.m_msgData.u8SN[1] = port;
	if (m_send)
		m_send(fr);
}

// The bring-up of a display answered while registered is left to the next
// Process pass: it sends at length and copies a file.
template <class Driver>
bool DisplayCoordinator::handleDisplayDiscoveryResponse(const std::shared_ptr<Driver>& driver, KorvaneMsgFrame& fr,
							bool isXL)
{
	if (!driver || !driver->ProcessExclusiveMessage(fr))
		return false;
	completeAndSend(fr, driver->getPortNumber());
	// A display found before registration gets its bring-up from showRegistration instead.
	if (m_isRegistered) {
		kLog.out() << (isXL ? "CAN: Initializing RKT Display" : "CAN: Plx initializing display") << std::endl;
		m_bringUpDue = true;
	}
	return true;
}

void DisplayCoordinator::bringUp()
{
	if (m_DisplayDetected)
		initializeDisplay();
	if (m_DisplayXLDetected)
		initializeDisplayXL();
}

bool DisplayCoordinator::display_handle_discovery(KorvaneMsgFrame& fr)
{
	kLog.out() << "CAN: PLX Display discovery handler" << std::endl;
	// The first wall display gets its driver built outside m_displayMutex; it is then swapped in
	// and the large displays dropped under one lock, so no reader holding that lock sees both
	// kinds.
	if (!m_DisplayDetected) {
		m_plxMarkDue = true;
		Display::PLXParams params;
		sFirmwareData fw;
		{
			std::lock_guard lk(m_displayMutex);
			params = m_plxparams;
			fw = m_STMdisplayfwInfo;
		}
		auto display = std::make_shared<Display>(serialOf(fr), fw, params);
		if (!display->adoptSocket(openDriverSocket("Display"), true))
			kLog.err() << "CAN: Failed to open Display TX socket" << std::endl;
		resetStore();
		{
			std::lock_guard lk(m_displayMutex);
			m_DisplayXLs.clear();
			m_DisplayXLDetected = false;
			m_Display = display;
			m_DisplayDetected = true;
		}
		m_displayCV.notify_all();
	}
	const bool answered = handleDisplayDiscoveryResponse(display(), fr, false);
	// The marker stays due until a discovery is really answered; the exchange then lets it be
	// posted once.
	if (answered && m_plxMarkDue.exchange(false))
		post([] { touchMarker("/etc/korvane/plxdetected"); });
	return answered;
}

bool DisplayCoordinator::displayxl_handle_discovery(KorvaneMsgFrame& fr)
{
	kLog.out() << "CAN: Display XL discovery handler" << std::endl;
	if (!m_DisplayXLDetected)
		m_rktMarkDue = true;
	const serialno_t sn = serialOf(fr);
	const uint16_t hid = HashSerialNumberV2(sn);
	std::shared_ptr<DisplayXL> driver;
	bool fresh = false;
	{
		std::lock_guard lk(m_displayMutex);
		auto it = m_DisplayXLs.find(hid);
		// A known HID still gets its answer when the table is full; new ones are refused.
		if (it == m_DisplayXLs.end() && m_DisplayXLs.size() >= kMaxLargeDisplays) {
			kLog.err() << "CAN: " << kMaxLargeDisplays << " large displays held, ignoring HID=0x" << std::hex << hid
				  << std::dec << std::endl;
			return false;
		}
		if (it == m_DisplayXLs.end()) {
			driver = std::make_shared<DisplayXL>(sn, m_STM_SDXLInfo, m_xlparams);
			if (!driver->adoptSocket(openDriverSocket("DisplayXL")))
				kLog.err() << "CAN: Failed to open Display XL TX socket" << std::endl;
			// A large display replaces the wall display; a caller holding the shared pointer keeps
			// the old driver alive until it is done.
			m_Display.reset();
			m_DisplayDetected = false;
			m_DisplayXLs.emplace(hid, driver);
			m_DisplayXLDetected = true;
			fresh = true;
		} else {
			driver = it->second;
		}
	}
	if (fresh)
		resetStore();
	const bool answered = handleDisplayDiscoveryResponse(driver, fr, true);
	m_displayCV.notify_all();
	if (answered && m_rktMarkDue.exchange(false))
		post([] { touchMarker("/etc/korvane/rktdetected"); });
	return answered;
}

bool DisplayCoordinator::strobe_handle_discovery(KorvaneMsgFrame& fr)
{
	kLog.out() << "CAN: Strobe discovery handler" << std::endl;
	Strobe* strobe = nullptr;
	bool first = false;
	{
		std::lock_guard lk(m_displayMutex);
		if (!m_StrobeDetected) {
			m_Strobe = std::make_unique<Strobe>(serialOf(fr), m_STM_StrobeInfo);
			m_StrobeDetected = true;
			first = true;
		}
		strobe = m_Strobe.get();
	}
	if (first)
		m_strobeMarkDue = true;
	// The strobe is never dropped once created, so the pointer stays good.
	if (!strobe->ProcessExclusiveMessage(fr))
		return false;
	completeAndSend(fr, strobe->getPortNumber());
	if (m_strobeMarkDue.exchange(false))
		post([] { touchMarker("/etc/korvane/strobedetected"); });
	return true;
}

void DisplayCoordinator::setPLXParams(eTIMEFORMAT timeFormat, eDisBrightness displayBrightness,
				      eFlashBrightness flasherBrightness, bool flasherEnabled, bool clockDisplayEnabled)
{
	std::lock_guard lk(m_displayMutex);
	m_plxparams = {timeFormat, displayBrightness, flasherBrightness, flasherEnabled, clockDisplayEnabled};
}

void DisplayCoordinator::setRKTParams(eTIMEFORMAT timeFormat, eDisBrightness displayBrightness,
				      eFlashBrightness flasherBrightness, bool flasherEnabled, bool clockDisplayEnabled,
				      eDISMODE clockPosition, uint8_t clockColor)
{
	std::lock_guard lk(m_displayMutex);
	// An out-of-range clock colour falls back to red instead of being cast to a value the enum
	// does not name.
	m_xlparams = {timeFormat,
		      displayBrightness,
		      flasherBrightness,
		      flasherEnabled,
		      clockDisplayEnabled,
		      clockPosition,
		      clockColor < eClockColor_MAX ? static_cast<eClockColor>(clockColor) : eClockColor_Red};
}

void DisplayCoordinator::pushRKTParamsToDisplayXL()
{
	post([this] { pushRKTParamsNow(); });
}

void DisplayCoordinator::pushRKTParamsNow()
{
	bool empty;
	{
		std::lock_guard store(m_storeMutex);
		empty = m_MessageFactory.isListEmpty();
	}
	DisplayXLParams params;
	std::vector<std::shared_ptr<DisplayXL>> xls;
	{
		std::lock_guard lk(m_displayMutex);
		params = m_xlparams;
		for (auto& [hid, xl] : m_DisplayXLs)
			xls.push_back(xl);
	}
	for (auto& xl : xls) {
		xl->updateParams(params);
		if (empty && params.clockDisplayEnabled)
			xl->setDISPMode(params.clockDisplayPosition);
	}
	DisplayMessageReady();
}

void DisplayCoordinator::setRegistration(bool registered)
{
	// Repeats of the same state post nothing, so this path starts a bring-up on a change only.
	if (m_isRegistered == registered)
		return;
	kLog.out() << "Debug: Registration changed" << std::endl;
	m_isRegistered = registered;
	post([this, registered] { showRegistration(registered); });
}

void DisplayCoordinator::showRegistration(bool registered)
{
	if (registered) {
		if (m_DisplayDetected) {
			kLog.out() << "CAN: Initializing Display" << std::endl;
			initializeDisplay();
		}
		if (m_DisplayXLDetected) {
			kLog.out() << "CAN: Initializing DisplayXL" << std::endl;
			initializeDisplayXL();
		}
		return;
	}
	kLog.out() << "CAN: Showing Failed to Register" << std::endl;
	if (auto d = display()) {
		d->sendTextToDisplay("UnRegistered");
		d->refreshFlasher();
	}
}

template <class Driver>
void DisplayCoordinator::startUp(Driver& driver)
{
	driver.sendDISPDateTime();
	driver.refreshFlasher();
	driver.refreshText();
	// The next pump takes the kept set in again and delivers it.
	if (fileExists(backupMessagePath))
		platform::commands().shell(cpBacktoIncCommand);
}

void DisplayCoordinator::initializeDisplay()
{
	if (auto d = display())
		startUp(*d);
	else
		kLog.out() << "CAN: PLX Display not discovered" << std::endl;
}

void DisplayCoordinator::initializeDisplayXL()
{
	// Petted before and after, since the sends and the file copy in between take time.
	if (m_petWatchdog)
		m_petWatchdog();
	std::shared_ptr<DisplayXL> xl;
	{
		std::lock_guard lk(m_displayMutex);
		xl = anyDisplayXLUnlocked();
	}
	if (xl)
		startUp(*xl);
	else
		kLog.out() << "CAN: RKT DisplayXL not discovered" << std::endl;
	if (m_petWatchdog)
		m_petWatchdog();
}

// Rebuilds the message list, picks a flasher pattern and up to two texts, and sends them to a
// large display, or to the wall display when there is no large one. False means
// buildMessageListfromJSON refused and nothing was sent; true is also returned when no display is
// held.
bool DisplayCoordinator::DisplayMessageReady()
{
	using TP = DisplayMessageFactory::textPriority;
	std::optional<DisplayMessageFactory::flasherPatternPriority> flasher;
	std::optional<TP> m0, m1;
	{
		// Copies out, so no display is sent to while the store is locked.
		std::lock_guard store(m_storeMutex);
		if (!m_MessageFactory.buildMessageListfromJSON())
			return false;
		m_MessageFactory.updateMessagePriorities();
		if (auto* f = m_MessageFactory.currentFlasherPattern())
			flasher = *f;
		auto top = m_MessageFactory.getTopTwoTextPtrs();
		if (top[0])
			m0 = *top[0];
		if (top[1])
			m1 = *top[1];
	}
	kLog.out() << "Display Msg Ready" << std::endl;

	std::shared_ptr<DisplayXL> xl;
	std::shared_ptr<Display> wall;
	DisplayXLParams params;
	{
		std::lock_guard lk(m_displayMutex);
		xl = anyDisplayXLUnlocked();
		wall = m_Display;
		params = m_xlparams;
	}
	if (!xl && !wall)
		return true;

	// Without a current pattern the refresh goes out, which on the wall display switches the
	// flasher off.
	if (flasher) {
		if (xl)
			xl->sendCurrentFlasherMsg(*flasher);
		else
			wall->sendCurrentFlasherMsg(*flasher);
	} else if (xl) {
		xl->refreshFlasher();
	} else {
		wall->refreshFlasher();
	}

	std::ostringstream texts;
	texts << "[ ";
	for (const auto* m : {&m0, &m1})
		if (*m)
			texts << (*m)->text << ", ";
	texts << "]";
	kLog.out() << texts.str() << std::endl;

	if (!xl) {
		if (m0)
			wall->sendCurrentTextMsg(*m0);
		else
			wall->refreshText();
		return true;
	}

	const bool clock = params.clockDisplayEnabled;
	// Next to a message, clock position eDISMODE_CLOCK becomes eDISMODE_MSG_CLOCK_TOP, while other
	// positions are used as they are. With the clock disabled, a lone message takes eDISMODE_MSG.
	const eDISMODE shared =
		params.clockDisplayPosition == eDISMODE_CLOCK ? eDISMODE_MSG_CLOCK_TOP : params.clockDisplayPosition;
	const eDISMODE alone = clock ? shared : eDISMODE_MSG;
	eDISMODE mode;
	// Fullscreen is tested on the top text alone; it leaves out a second text and takes the plain
	// message mode even when the clock is enabled.
	if (m0 && m0->priority == eFullscreen) {
		kLog.out() << "Fullscreen Message" << std::endl;
		xl->sendCurrentTextMsg(*m0, 0);
		mode = eDISMODE_MSG;
	} else if (m0 && m1) {
		kLog.out() << "Dual Message" << std::endl;
		// An exclusive text is sent alone even from second place: with m0 ordinary and m1
		// exclusive, m1 goes to index 0 and the mode is that of a single message. If both are
		// exclusive, m0 wins.
		if (m0->priority == eExclusive || m1->priority == eExclusive) {
			xl->sendCurrentTextMsg(m0->priority == eExclusive ? *m0 : *m1, 0);
			mode = alone;
		} else {
			xl->sendCurrentTextMsg(*m0, 0);
			xl->sendCurrentTextMsg(*m1, 1);
			mode = eDISMODE_MSG_DUAL;
		}
	} else if (m0) {
		kLog.out() << "One Message" << std::endl;
		xl->sendCurrentTextMsg(*m0, 0);
		mode = alone;
	} else if (clock) {
		xl->sendEmpty(0);
		mode = params.clockDisplayPosition;
	} else {
		xl->sendEmpty(0);
		xl->sendEmpty(1);
		mode = eDISMODE_MSG;
	}
	// The mode goes last, after the texts it is to show have been sent.
	xl->setDISPMode(mode);
	return true;
}

void DisplayCoordinator::cleanUpMessageList()
{
	bool removed;
	{
		std::lock_guard store(m_storeMutex);
		removed = !m_MessageFactory.isListEmpty() && m_MessageFactory.removeExpiredMessages();
	}
	if (removed)
		DisplayMessageReady();
}

bool DisplayCoordinator::knows(uint16_t hid) const
{
	std::lock_guard lk(m_displayMutex);
	return (m_Display && m_Display->hid() == hid) || m_DisplayXLs.count(hid) != 0 ||
	       (m_Strobe && m_Strobe->hid() == hid);
}

// The set is taken over by renaming it onto the kept copy before it is
// read: a writer that writes the next set meanwhile makes a new file, which
// the next pass takes, and nothing is deleted that was not taken.
void DisplayCoordinator::processNewMessages()
{
	const std::string incoming = platform::path(incomingMessagePath);
	const std::string kept = platform::path(backupMessagePath);
	if (::rename(incoming.c_str(), kept.c_str()) != 0) {
		// ENOENT is the usual case, no new set since the last pass; after other errors the
		// incoming file stays for the next try.
		if (errno != ENOENT)
			kLog.err() << "Error taking over the " << incomingMessagePath << " file: " << std::strerror(errno)
				  << std::endl;
		return;
	}
	DisplayMessageReady();
}

void DisplayCoordinator::Process()
{
	// Bring-up comes before the intake below, so a kept set it copies back is taken in during this
	// same pass. While unregistered the due flag is simply dropped, as showRegistration brings the
	// displays up later.
	if (m_bringUpDue.exchange(false) && m_isRegistered)
		bringUp();
	const auto now = platform::clock().now();
	// The large displays are synced here; the wall display has a clock thread of its own.
	if (now - m_lastDisplayXLTimeSync >= SYNC_INTERVAL) {
		m_lastDisplayXLTimeSync = now;
		std::vector<std::shared_ptr<DisplayXL>> xls;
		{
			std::lock_guard lk(m_displayMutex);
			for (auto& [hid, xl] : m_DisplayXLs)
				xls.push_back(xl);
		}
		for (auto& xl : xls)
			xl->sendDISPDateTime();
	}
	if (m_DisplayDetected || m_DisplayXLDetected) {
		cleanUpMessageList();
		processNewMessages();
	}
}

void DisplayCoordinator::sendRestartMessage()
{
	if (!m_DisplayDetected)
		return;
	// The display is looked up when the job runs, as it may have been replaced since the call.
	post([this] {
		if (auto d = display()) {
			d->sendTextToDisplay("Restarting");
			d->refreshFlasher();
		}
	});
}

bool DisplayCoordinator::getDisplayDetected()
{
	if (m_DisplayDetected)
		kLog.out() << "CAN: should return true" << std::endl;
	std::unique_lock lk(m_displayMutex);
	// Waits up to kDisplayWait for a wall display; a large display's discovery also notifies, but
	// does not satisfy the predicate.
	m_displayCV.wait_for(lk, kDisplayWait, [this] { return m_DisplayDetected.load(); });
	return m_DisplayDetected;
}

void DisplayCoordinator::displayIPandMAC()
{
	auto d = display();
	if (!d)
		return;
	std::string mac = lastLine(exec("ifconfig eth0 | grep -o -E '([[:xdigit:]]{1,2}:){5}[[:xdigit:]]{1,2}'"));
	// Makes the longer text fit exactly: "NO VALID IP ADDRESS MAC:" has 24 characters, and 24 + 39
	// = 63, Display::kMaxText.
	if (mac.size() > 39)
		mac.resize(39);
	platform::CommandResult r = platform::commands().run({"/usr/local/bin/validateIP"}, true);
	if (!r.started)
		throw std::runtime_error("popen() failed!");
	std::string ip = r.output;
	if (!ip.empty() && ip.back() == '\n')
		ip.pop_back();
	if (ip == "NOT_VALID") {
		d->sendTextToDisplay("NO VALID IP ADDRESS MAC:" + mac);
	} else {
		const auto colon = ip.find(':');
		const std::string address = colon == std::string::npos ? ip : ip.substr(colon + 1);
		d->sendTextToDisplay("IP:" + address + " MAC:" + mac);
	}
	m_Displaydiscovered = false;
}

Display::PLXParams DisplayCoordinator::plxParams() const
{
	std::lock_guard lk(m_displayMutex);
	return m_plxparams;
}

DisplayXLParams DisplayCoordinator::xlParams() const
{
	std::lock_guard lk(m_displayMutex);
	return m_xlparams;
}

// The copied pointer keeps the driver alive even if discovery replaces it while the caller is
// still sending.
std::shared_ptr<Display> DisplayCoordinator::display() const
{
	std::lock_guard lk(m_displayMutex);
	return m_Display;
}

std::shared_ptr<DisplayXL> DisplayCoordinator::displayXL(uint16_t hid) const
{
	std::lock_guard lk(m_displayMutex);
	auto it = m_DisplayXLs.find(hid);
	return it == m_DisplayXLs.end() ? nullptr : it->second;
}

// The caller must hold m_displayMutex. Yields whichever entry the map lists first, or null when no
// large display is held.
std::shared_ptr<DisplayXL> DisplayCoordinator::anyDisplayXLUnlocked() const
{
	return m_DisplayXLs.empty() ? nullptr : m_DisplayXLs.begin()->second;
}

// The bits are just stored; a display answered earlier gets them with its next discovery answer.
void DisplayCoordinator::OnClassOfService(const port_cos_t& cos)
{
	setDISPCOS(KorvanePort::CoSBits(cos));
}
