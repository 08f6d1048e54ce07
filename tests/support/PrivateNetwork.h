#pragma once
// Private network namespace for tests that meet real peers: nothing leaves
// the machine and parallel tests cannot collide on ports or groups.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Moves the calling process into a new network namespace with loopback up
// and multicast routed over it. Returns false (with a reason) when it cannot.
bool enterPrivateNetwork(std::string* why = nullptr);

// A peer program (sipp, mosquitto, ffmpeg...) started by a test. Its output
// goes to files; it is killed when the object goes away.
class ChildProcess {
public:
	// Where its standard output and error go.
	enum class Streams {
		// Each to its own file: out() and err().
		Apart,
		// Both to one file, in the order it wrote them: out() holds
		// everything and err() is "". For the unit under test, whose
		// log reads wrongly when its error lines come after the rest.
		OneStream,
	};

	ChildProcess() = default;
	explicit ChildProcess(const std::vector<std::string>& argv,
			      const std::vector<std::string>& extraEnv = {}, Streams streams = Streams::Apart);
	~ChildProcess();
	ChildProcess(ChildProcess&& o) noexcept;
	ChildProcess& operator=(ChildProcess&& o) noexcept;
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	bool running() const { return pid_ > 0 && !exited_; }
	pid_t pid() const { return pid_; }
	// Waits for the end, at most eventBound(timeout); the exit status, or
	// -1 on time-out or a death by signal.
	int wait(std::chrono::milliseconds timeout);
	// Sends `sig`, then waits up to a second and kills it for good.
	void stop(int sig = 15);
	std::string out() const;
	std::string err() const;

private:
	int reap(std::chrono::milliseconds timeout);

	pid_t pid_ = -1;
	bool exited_ = false;
	int status_ = -1;
	std::string outPath_, errPath_;
};

// The bound actually used for a wait that a test asks for: generous, since
// CI may run on a machine busy with other jobs. A wait ends as soon as its
// event is seen, so a green run is not slowed by it. No test may rely on a
// wait running out to prove that something did not happen.
std::chrono::milliseconds eventBound(std::chrono::milliseconds asked);

// Polls `pred` every 10 ms until it holds or `timeout` passes, as given.
template <class Pred>
bool pollUntil(Pred pred, std::chrono::milliseconds timeout);

// Polls `pred` until it holds or eventBound(timeout) passes.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout)
{
	return pollUntil(pred, eventBound(timeout));
}

// A free TCP/UDP port on 127.0.0.1 at the moment of the call.
int freePort(bool udp = false);

// Whether a UDP port is bound by someone (a peer is up), on any address of
// this network namespace.
bool udpPortTaken(int port);

// Whether `pid` runs: a zombie not yet reaped counts as ended.
bool processAlive(pid_t pid);

// Sends one UDP datagram to an IPv4 address (a multicast group too).
void sendDatagram(const std::string& address, int port, const std::string& text);

// A plain member of a multicast group on `port`, whose receives give up
// after eventBound(timeout); -1 when it cannot join. The caller closes it.
int joinGroup(const std::string& group, int port, std::chrono::milliseconds timeout);

}  // namespace testsupport

#include <thread>

template <class Pred>
bool testsupport::pollUntil(Pred pred, std::chrono::milliseconds timeout)
{
	auto end = std::chrono::steady_clock::now() + timeout;
	while (std::chrono::steady_clock::now() < end) {
		if (pred())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return pred();
}
