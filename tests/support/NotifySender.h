#pragma once
// The paging server's commands as raw NOTIFYs over UDP, for floods that
// sipp cannot pace or count as a test needs: each with a CSeq and Call-ID
// of its own, from 127.0.0.1 (the registrar's host, whose commands a unit
// takes), to the unit's SIP transport ("host:port").
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace testsupport {

class NotifySender {
public:
	explicit NotifySender(std::string unitAt, std::string user = "401");
	~NotifySender();
	NotifySender(const NotifySender&) = delete;
	NotifySender& operator=(const NotifySender&) = delete;

	// One NOTIFY: the code of its answer, 0 when none came within
	// `timeout`.
	int Send(const std::string& event, std::chrono::milliseconds timeout);
	// As fast as the unit answers, at most `window` unanswered, their
	// events in turn from `events`: the code of the first answer to each,
	// in the order sent; 0 for one not answered within 10 s of the last
	// answer.
	std::vector<int> Window(const std::vector<std::string>& events, int count, int window);

	// In the background, `perSecond` NOTIFYs a second, their events in
	// turn from `events`, until Stop() (which waits a second for the last
	// answers).
	void StartPaced(std::vector<std::string> events, int perSecond);
	void Stop();
	// So far: how many were sent, and the first answers by code.
	int Sent() const;
	std::map<int, int> Answers() const;

private:
	void sendOne(const std::string& event);
	// Takes the answers that came within `timeout`; false when none did.
	bool receive(std::chrono::milliseconds timeout);

	std::string unitAt_, user_, me_;
	int fd_ = -1;
	std::vector<char> unit_;  // sockaddr_in of the unit

	mutable std::mutex mutex_;
	std::vector<int> codes_;                // by the order sent; under mutex_
	std::unordered_map<int, int> indexOf_;  // CSeq to its place in codes_; under mutex_
	int answered_ = 0;                      // under mutex_

	std::atomic<bool> stop_{false};
	std::thread paced_;
};

// The same as NotifySender(unitAt).Window({event}, count, window).
std::vector<int> notifyFlood(const std::string& unitAt, const std::string& event, int count, int window);

}  // namespace testsupport
