#pragma once
// The paging server's end of an incoming call to the unit: sipp places the
// call (scenarios/incoming_call_uac.xml) from the server's address, and
// once the unit answers, a 1 kHz µ-law tone goes to the media port of its
// answer. What the far end saw is its outcome: sipp's log lines and whether
// the unit sent audio back.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/PrivateNetwork.h"

class CallPartner {
public:
	// Calls `user` at the unit's SIP address `unit` ("127.0.0.1:<port>");
	// sipp's log goes to `logPath`.
	CallPartner(const std::string& scenario, const std::string& unit, const std::string& user,
		    std::string logPath);
	~CallPartner();
	CallPartner(const CallPartner&) = delete;
	CallPartner& operator=(const CallPartner&) = delete;

	bool done() const { return !testsupport::processAlive(sipp_.pid()); }
	// Waits for the call's end; sipp's exit status.
	int wait();
	std::vector<std::string> outcome() const;

private:
	void media();

	std::string log_;
	int fd_ = -1;
	testsupport::ChildProcess sipp_;
	std::atomic<bool> stop_{false};
	std::atomic<unsigned> received_{0};
	std::thread media_;
};
