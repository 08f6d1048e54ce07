/*
 * Plays the server that sends SIP NOTIFY requests to a unit over one loopback UDP socket and
 * records the status code of each answer. sendOne() gives each request a slot in codes_, where 0
 * means unanswered, and receive() finds that slot again through the CSeq in the answer. Send()
 * waits for one answer, Window() limits the requests in flight, and StartPaced() sends at a fixed
 * rate from its own thread until Stop(). The mutex guards the slots, the CSeq index and the answer
 * count, which that thread shares with the caller.
 */
#include "support/NotifySender.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Every NOTIFY of the test process has a CSeq of its own: a unit takes the
// same CSeq twice running for the server's repeat.
constexpr int kFirstCSeq = 1000;
std::atomic<int> g_nextCSeq{kFirstCSeq};

// Several answers wait in the socket while a flood runs.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

}  // namespace

NotifySender::NotifySender(std::string unitAt, std::string user)
    : unitAt_(std::move(unitAt)), user_(std::move(user)), unit_(sizeof(sockaddr_in))
{
	fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof local;
	// Binding to port 0 lets the kernel pick a free port; getsockname() then reads it back for the
	// Via and From headers.
	if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
	    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
		ADD_FAILURE() << "no socket for the server's NOTIFYs";
		return;
	}
	setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
	me_ = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
	sockaddr_in unit{};
	unit.sin_family = AF_INET;
	const size_t colon = unitAt_.rfind(':');
	inet_pton(AF_INET, unitAt_.substr(0, colon).c_str(), &unit.sin_addr);
	unit.sin_port = htons(static_cast<uint16_t>(std::atoi(unitAt_.c_str() + colon + 1)));
	std::memcpy(unit_.data(), &unit, sizeof unit);
}

NotifySender::~NotifySender()
{
	// Joins the paced thread before the descriptor it uses is closed.
	Stop();
	if (fd_ >= 0)
		close(fd_);
}

void NotifySender::sendOne(const std::string& event)
{
	const int cseq = g_nextCSeq++;
	int index = 0;
	{
		// The slot is registered before the datagram leaves, so even an immediate answer finds its
		// CSeq in indexOf_.
		std::lock_guard lock(mutex_);
		index = static_cast<int>(codes_.size());
		codes_.push_back(0);
		indexOf_[cseq] = index;
	}
	const std::string n = std::to_string(cseq);
	const std::string msg = "NOTIFY sip:" + user_ + "@" + unitAt_ + " SIP/2.0\r\n"
				"Via: SIP/2.0/UDP " + me_ + ";branch=z9hG4bK-flood-" + n + "\r\n"
				"From: <sip:server@" + me_ + ">;tag=flood" + n + "\r\n"
				"To: <sip:" + user_ + "@" + unitAt_ + ">\r\n"
				"Call-ID: flood-" + n + "-" + std::to_string(index) + "@127.0.0.1\r\n"
				"CSeq: " + n + " NOTIFY\r\n"
				"Event: " + event + "\r\n"
				"Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
	sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(unit_.data()), sizeof(sockaddr_in));
}

// Waits for the first datagram, then takes all that are queued without blocking again. True means
// that something arrived, not that it matched a request; false means a timeout or a poll error.
bool NotifySender::receive(std::chrono::milliseconds timeout)
{
	pollfd p{fd_, POLLIN, 0};
	if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
		return false;
	char buf[4096];
	for (;;) {
		const ssize_t got = recv(fd_, buf, sizeof buf - 1, MSG_DONTWAIT);
		if (got <= 0)
			return true;
		const std::string answer(buf, static_cast<size_t>(got));
		const size_t cs = answer.find("\r\nCSeq: ");
		if (answer.rfind("SIP/2.0 ", 0) != 0 || cs == std::string::npos)
			continue;
		// Both offsets are 8, the length of the text skipped: CSeq with its line break, colon and
		// space here, and the SIP version with its space below, so "SIP/2.0 200 OK" gives 200.
		const int cseq = std::atoi(answer.c_str() + cs + 8);
		std::lock_guard lock(mutex_);
		const auto at = indexOf_.find(cseq);
		// The first answer to a request wins; a repeated one is dropped, so answered_ counts a
		// request at most once.
		if (at == indexOf_.end() || codes_[size_t(at->second)] != 0)
			continue;
		codes_[size_t(at->second)] = std::atoi(answer.c_str() + 8);
		++answered_;
	}
}

int NotifySender::Send(const std::string& event, std::chrono::milliseconds timeout)
{
	int index = 0;
	{
		std::lock_guard lock(mutex_);
		index = static_cast<int>(codes_.size());
	}
	sendOne(event);
	const auto end = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		{
			std::lock_guard lock(mutex_);
			if (codes_[size_t(index)] != 0)
				return codes_[size_t(index)];
		}
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return 0;
		// May return early for some other answer, so the loop checks its own slot again with the
		// time that is left.
		receive(left);
	}
}

// Keeps at most `window` requests unanswered, cycling through `events`, which must not be empty.
// With count 5 and window 2, two go out at once and the third follows the first answer. The result
// has 0 for a request without an answer.
std::vector<int> NotifySender::Window(const std::vector<std::string>& events, int count, int window)
{
	int first = 0;
	{
		std::lock_guard lock(mutex_);
		first = static_cast<int>(codes_.size());
	}
	int answeredBefore = 0;
	{
		std::lock_guard lock(mutex_);
		answeredBefore = answered_;
	}
	const auto answeredSince = [&] {
		std::lock_guard lock(mutex_);
		return answered_ - answeredBefore;
	};
	int sent = 0;
	for (int answered = 0;;) {
		while (sent < count && sent - answered < window)
			sendOne(events[size_t(sent++) % events.size()]);
		// Gives up after ten seconds in which no datagram at all arrives.
		if (answered == count || !receive(std::chrono::milliseconds(10000)))
			break;
		answered = answeredSince();
	}
	std::lock_guard lock(mutex_);
	return std::vector<int>(codes_.begin() + first, codes_.end());
}

// An earlier run must have been ended with Stop() first: assigning to a thread that is still
// joinable terminates the process.
void NotifySender::StartPaced(std::vector<std::string> events, int perSecond)
{
	stop_ = false;
	paced_ = std::thread([this, events = std::move(events), perSecond] {
		const auto start = std::chrono::steady_clock::now();
		long long sent = 0;
		while (!stop_) {
			const auto elapsed = std::chrono::steady_clock::now() - start;
			// Computed from the total time elapsed, so rounding and delays do not add up: at 50
			// per second, 100 ms make 5 requests due.
			const long long due =
				std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * perSecond / 1000000;
			// A late sender catches up in small bursts, not all at once.
			for (int burst = 0; sent < due && burst < 200; ++burst)
				sendOne(events[size_t(sent++) % events.size()]);
			// Collects answers between bursts and, with its 1 ms wait, keeps the loop from
			// spinning.
			receive(std::chrono::milliseconds(1));
		}
		// The last answers.
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		while (std::chrono::steady_clock::now() < end)
			receive(std::chrono::milliseconds(100));
	});
}

// Can be called repeatedly or without a paced run. After a run it blocks for about a second while
// the thread collects late answers.
void NotifySender::Stop()
{
	stop_ = true;
	if (paced_.joinable())
		paced_.join();
}

int NotifySender::Sent() const
{
	std::lock_guard lock(mutex_);
	return static_cast<int>(codes_.size());
}

// Counts answers per status code and leaves unanswered requests out, so the counts can add up to
// less than Sent().
std::map<int, int> NotifySender::Answers() const
{
	std::map<int, int> byCode;
	std::lock_guard lock(mutex_);
	for (int code : codes_)
		if (code != 0)
			++byCode[code];
	return byCode;
}

std::vector<int> notifyFlood(const std::string& unitAt, const std::string& event, int count, int window)
{
	return NotifySender(unitAt).Window({event}, count, window);
}

}  // namespace testsupport
