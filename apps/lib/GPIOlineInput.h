#pragma once
// An edge-triggered GPIO input with debounce, click and hold detection. The
// owner registers it in an epoll set, calls ProcessInput() for every input
// the set reports and ProcessTimeout() on each input when a wait ends empty.
#include "GPIOline.h"

#include "platform/Clock.h"
#include "platform/EdgeWatcher.h"

#include <memory>
#include <optional>
#include <sys/epoll.h>

class GPIOlineInput : public GPIOline {
public:
	enum TRIGGER_T { NONE = 0, RISING = 1, FALLING = 2, BOTH = 3 };
	enum EVENT_T { CTT = 0, PTT = 1 };

	// A negative ms makes a push-to-talk input with debounce -ms.
	GPIOlineInput(unsigned id, int ms);
	~GPIOlineInput() override;

	DIRECTION_T Direction() const override { return IN; }

	void AsyncSet(TRIGGER_T trigger);
	int SetEnabled(int fdEpoll);
	int SetDisabled();
	GPIOlineInput& operator=(int ms);

	bool IsPTT() const { return m_tEvent == PTT; }
	bool IsHeld() const { return m_gpioLastInputState.Value() == GPIOvalue::GPIO_LOW; }
	bool IsActive() const { return m_bClicked; }
	int DebounceMSec() const { return m_timeDebounceMSec; }

	virtual bool ProcessInput();
	virtual bool ProcessTimeout();
	virtual void ResetActive() { m_bClicked = false; }

	// Called by the owner for an input its epoll set reported, before
	// ProcessInput(). False when the wake-up was not an edge of the kind
	// the edge file asks for: a host value file wakes on every write,
	// where the kernel would only signal the selected edges.
	bool TakeEdge();

	static int InputsAlive() { return s_iInputsAlive; }

protected:
	using TimePoint = platform::Clock::TimePoint;
	static TimePoint Now() { return platform::clock().now(); }
	static long long MsecSince(TimePoint t) { return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - t).count(); }

	int m_fdEpoll = -1;
	bool m_bClicked = false;
	int m_timeDebounceMSec = 0;
	struct epoll_event m_epEvent {};
	std::optional<TimePoint> m_tvLastInput;
	GPIOvalue m_gpioLastInputState{GPIOvalue::GPIO_HIGH};
	EVENT_T m_tEvent = CTT;

private:
	static int s_iInputsAlive;
	TRIGGER_T m_tTrigger = NONE;
	std::unique_ptr<platform::EdgeWatcher> m_edges;
};
