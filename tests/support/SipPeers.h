#pragma once
// Real SIP software from Debian as the device's peers, for tests that run
// in a private network (see PrivateNetwork.h): kamailio as registrar and
// proxy with digest users in db_text, and baresip as a user's phone.
//
// Each peer lives in a folder the test gives it (under its temporary root),
// takes free ports, and is stopped when its object goes away, so tests may
// run side by side. Every wait is bounded by eventBound.
//
// A test calls sipPeersMissing() first and skips with that one line when
// the packages are not installed.
#include "support/PrivateNetwork.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What is missing to run kamailio and baresip ("kamailio is not
// installed"), or "" when everything is there.
std::string sipPeersMissing();

// One SIP message as kamailio saw it on the wire.
struct WireMessage {
	bool sent = false;  // false: kamailio received it
	double time = 0;    // seconds since the epoch, as kamailio stamped it
	std::string srcIp, dstIp;
	int srcPort = 0, dstPort = 0;
	std::string text;

	bool isRequest(const std::string& method) const { return text.compare(0, method.size() + 1, method + " ") == 0; }
	// The status code of a response; 0 for a request.
	int status() const;
	// The method named in CSeq.
	std::string cseqMethod() const;
	// The first value of header `name`, "" when absent.
	std::string header(const std::string& name) const;
};

class Kamailio {
public:
	// `dir` is created; the configuration, the user table, the log and the
	// message dump go there.
	explicit Kamailio(std::string dir);
	~Kamailio();
	Kamailio(const Kamailio&) = delete;
	Kamailio& operator=(const Kamailio&) = delete;

	void addUser(const std::string& user, const std::string& password);
	// Starts on a free port of 127.0.0.1 and waits until it answers.
	bool start();
	void stop();

	int port() const { return port_; }
	std::string uri() const { return "127.0.0.1:" + std::to_string(port_); }
	// Its standard error: the "KT " lines of the configuration and faults.
	std::string log() const;
	// Every message in and out so far, in order.
	std::vector<WireMessage> wire() const;
	// The contacts the location table holds for `user` (empty: none).
	std::vector<std::string> contacts(const std::string& user) const;
	// While held, the ACKs of answered calls are dropped ("KT ... HELD
	// ACK" in the log); let go, the caller's next ACK (for the answerer's
	// next retransmitted 200) passes. True when kamailio took it.
	bool holdAcks(bool held) const;

private:
	std::string dir_;
	int port_ = 0;
	std::vector<std::pair<std::string, std::string>> users_;
	std::unique_ptr<ChildProcess> process_;
};

// A baresip phone registered at a kamailio (or at no one), answering calls
// on its own; commands go to its console over UDP.
class Baresip {
public:
	struct Options {
		std::string user;         // e.g. "501"
		std::string password;     // "" with no registrar
		std::string registrar;    // "127.0.0.1:<port>"; "" for none
		std::string ip = "127.0.0.1";
		bool video = false;       // offers VP8 video from a fake camera too
		int toneHz = 440;         // what its microphone picks up
		bool answers = true;      // false: it rings until told "/accept"
	};

	Baresip(std::string dir, Options options);
	~Baresip();
	Baresip(const Baresip&) = delete;
	Baresip& operator=(const Baresip&) = delete;

	// Starts it and waits until its console takes commands (and, with a
	// registrar, until it says it is registered).
	bool start();
	void stop();
	// A console command such as "/dial sip:401@127.0.0.1:5060" or "/hangup".
	void command(const std::string& line) const;
	// Its output, in the order it wrote it (so that it only grows at its
	// end): "Call established", "session closed: ..." lines.
	std::string out() const;
	bool said(const std::string& text) const { return out().find(text) != std::string::npos; }
	// The audio it received in its last call (from the sound file it
	// writes per call): mono samples and their rate; empty when none.
	struct Audio {
		std::vector<int16_t> samples;
		int rate = 0;
	};
	Audio heard() const;
	int sipPort() const { return sipPort_; }

private:
	std::string dir_;
	Options o_;
	int sipPort_ = 0, consPort_ = 0;
	std::unique_ptr<ChildProcess> process_;
};

// Starts a kamailio in folder `dir` with digest `users` (name, password);
// null when it did not come up, and then its log in `why`.
std::unique_ptr<Kamailio> startKamailio(const std::string& dir,
					const std::vector<std::pair<std::string, std::string>>& users, std::string* why);

// Starts a phone of `user` registered at `kamailio`, in folder `dir`, its
// microphone saying `toneHz`, answering at once unless `answers` is false;
// null when it did not come up, and then its output and the registrar's
// log in `why`.
std::unique_ptr<Baresip> startPhone(const Kamailio& kamailio, const std::string& dir, const std::string& user,
				    const std::string& password, int toneHz, std::string* why, bool answers = true);

}  // namespace testsupport
