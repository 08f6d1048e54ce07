/*
 * Turns level changes on one line into presses, releases and clicks, with low as the pressed
 * level. AsyncSet() writes the trigger to the edge file, SetEnabled() adds the watcher's
 * descriptor to an epoll set with this object as its data, and the owner calls TakeEdge() and then
 * ProcessInput() for a wake-up. A press stores its time; the release, or ProcessTimeout() during a
 * long hold, compares the time held with the debounce and sets the click flag.
 */
#include "GPIOlineInput.h"

#include "platform/Paths.h"
#include "LogSink.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

int GPIOlineInput::s_iInputsAlive = 0;

namespace {

const char* const kTriggerText[] = {"none", "rising", "falling", "both"};

const char* levelName(const GPIOvalue& v)
{
	return v.Value() == GPIOvalue::GPIO_LOW ? "LOW" : "HIGH";
}

}  // namespace

// The terminal number is one more than the inputs alive, so construction order decides it: the
// first gets 1, the second 2.
GPIOlineInput::GPIOlineInput(unsigned id, int ms) : GPIOline(id, s_iInputsAlive + 1, IN)
{
	++s_iInputsAlive;
	*this = ms;
	m_edges = std::make_unique<platform::EdgeWatcher>(LinePath(id, cstrValuePostfix));
	m_epEvent.events = EPOLLET | static_cast<uint32_t>(m_edges->events());
	m_epEvent.data.ptr = this;
	try {
		AsyncSet(BOTH);
	} catch (...) {
		// The destructor will not run after this throw, so the count is taken back here.
		--s_iInputsAlive;
		throw;
	}
}

GPIOlineInput::~GPIOlineInput()
{
	try {
		AsyncSet(NONE);
	} catch (...) {
	}
	if (m_fdEpoll > 0 && m_edges && m_edges->fd() >= 0)
		epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, m_edges->fd(), nullptr);
	// Terminal numbers are handed out by count, so only the newest input
	// may go; a throw here would end the process instead.
	if (m_iLogicalID != s_iInputsAlive)
		kLog.err() << "Not deleting the last entry would invalidate logical ID assignments" << std::endl;
	--s_iInputsAlive;
}

GPIOlineInput& GPIOlineInput::operator=(int ms)
{
	// -50 gives a push-to-talk input with a 50 ms debounce, 50 a click input with the same, and 0
	// a click input without debounce.
	m_tEvent = ms < 0 ? PTT : CTT;
	m_timeDebounceMSec = ms < 0 ? -ms : ms;
	return *this;
}

void GPIOlineInput::AsyncSet(TRIGGER_T trigger)
{
	std::string edgePath = platform::path(LinePath(m_uPhysicalID, cstrTriggerPostifx));
	int fd = open(edgePath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
	if (fd < 0)
		return;
	std::string text = kTriggerText[trigger];
	ssize_t n = write(fd, text.data(), text.size());
	close(fd);
	if (n != static_cast<ssize_t>(text.size()))
		throw std::runtime_error("Error setting up GPIO trigger");
	// Recorded after a complete write, because TakeEdge() filters wake-ups by it.
	m_tTrigger = trigger;
}

int GPIOlineInput::SetEnabled(int fdEpoll)
{
	// A negative argument means the set used last, which SetDisabled() leaves stored for this.
	int target = fdEpoll < 0 ? m_fdEpoll : fdEpoll;
	char probe;
	if (target <= 0 || read(m_fdValue, &probe, 0) < 0 || m_edges->fd() < 0)
		return -1;
	// Wake-ups queued before registration (our own edge file writes) are
	// not edges.
	m_edges->acknowledge();
	int rc = epoll_ctl(target, EPOLL_CTL_ADD, m_edges->fd(), &m_epEvent);
	// The old set is left after the new one has accepted the descriptor, so a failed add keeps the
	// old registration.
	if (rc == 0 && target != m_fdEpoll) {
		if (m_fdEpoll > 0)
			epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, m_edges->fd(), nullptr);
		m_fdEpoll = target;
	}
	return rc;
}

int GPIOlineInput::SetDisabled()
{
	if (m_fdEpoll <= 0) {
		errno = EBADF;
		return -1;
	}
	return epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, m_edges->fd(), nullptr);
}

bool GPIOlineInput::TakeEdge()
{
	m_edges->acknowledge();
	if (m_edges->form() == platform::EdgeWatcher::Form::Sysfs)
		return true;
	switch (m_tTrigger) {
	case RISING:
		return GetValue().Value() == GPIOvalue::GPIO_HIGH;
	case FALLING:
		return GetValue().Value() == GPIOvalue::GPIO_LOW;
	case BOTH:
		return true;
	default:
		return false;
	}
}

bool GPIOlineInput::ProcessInput()
{
	TimePoint now = Now();
	GPIOvalue level = GetValue();
	kLog.out() << "GPIO EVENT gpio=" << m_uPhysicalID << " terminal=" << m_iLogicalID
	          << " old=" << levelName(m_gpioLastInputState) << " new=" << levelName(level) << std::endl;
	if (level == m_gpioLastInputState) {
		kLog.out() << "GPIO EVENT: level unchanged; edge may have been released before userspace read it" << std::endl;
		return false;
	}
	if (level.Value() == GPIOvalue::GPIO_LOW) {
		kLog.out() << "GPIO PRESSED gpio=" << m_uPhysicalID << " terminal=" << m_iLogicalID << std::endl;
		m_tvLastInput = now;
		m_bClicked = false;
	} else {
		kLog.out() << "GPIO RELEASED gpio=" << m_uPhysicalID << " terminal=" << m_iLogicalID << std::endl;
		if (m_tvLastInput) {
			long long held = std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_tvLastInput).count();
			kLog.out() << "GPIO RELEASED held_ms=" << held << " debounce_ms=" << m_timeDebounceMSec << std::endl;
			// With a 50 ms debounce, 49 ms held is rejected and 50 ms accepted. The method answers
			// true either way, so callers check IsActive() for the click.
			if (held < m_timeDebounceMSec) {
				kLog.out() << "GPIO CLICK REJECTED AS BOUNCE gpio=" << m_uPhysicalID << " held_ms=" << held << std::endl;
			} else {
				m_bClicked = true;
				kLog.out() << "GPIO CLICK ACCEPTED gpio=" << m_uPhysicalID << " held_ms=" << held << std::endl;
			}
		} else {
			kLog.out() << "GPIO RELEASE WITHOUT OBSERVED PRESS gpio=" << m_uPhysicalID << std::endl;
		}
		m_tvLastInput.reset();
	}
	m_gpioLastInputState = level;
	return true;
}

bool GPIOlineInput::ProcessTimeout()
{
	if (m_gpioLastInputState.Value() == GPIOvalue::GPIO_HIGH || !m_tvLastInput || IsPTT())
		return false;
	if (MsecSince(*m_tvLastInput) < m_timeDebounceMSec)
		return false;
	m_tvLastInput.reset();
	m_bClicked = true;
	// The contact is still closed, but recording high makes its later release look unchanged to
	// ProcessInput(), so the release adds no second click.
	m_gpioLastInputState = GPIOvalue(GPIOvalue::GPIO_HIGH);
	return true;
}
