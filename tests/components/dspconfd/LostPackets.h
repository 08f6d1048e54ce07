#pragma once
// Every packet that one local TCP port sends lost on loopback: to the
// other end, that client has vanished (its link down, its host gone)
// without a word. Its socket stays open and nothing more comes from it,
// while other connections go on. The loss is on the client's side, as on
// a real link: what the other end sends goes out as ever and is never
// answered. For tests in a private network namespace; the loss ends when
// the object goes.
#include <chrono>
#include <string>
#include <vector>

#include "support/PrivateNetwork.h"

namespace dspconfdtest {

class LostPackets {
public:
	explicit LostPackets(int port)
	{
		const std::string p = std::to_string(port);
		// Unclassified packets go straight through the root (htb's own
		// direct queue); the port's own go to a queue that holds nothing.
		ok_ = tc({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb"}) &&
		      tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:2", "htb", "rate", "1gbit"}) &&
		      tc({"qdisc", "add", "dev", "lo", "parent", "1:2", "handle", "20:", "pfifo", "limit", "0"}) &&
		      tc({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match",
			  "ip", "sport", p, "0xffff", "flowid", "1:2"});
	}
	~LostPackets() { tc({"qdisc", "del", "dev", "lo", "root"}); }
	LostPackets(const LostPackets&) = delete;
	LostPackets& operator=(const LostPackets&) = delete;

	// The loss is in place; otherwise why() says what tc said.
	bool ok() const { return ok_; }
	const std::string& why() const { return why_; }

private:
	bool tc(std::vector<std::string> args)
	{
		args.insert(args.begin(), "tc");
		testsupport::ChildProcess c(args);
		if (c.wait(std::chrono::seconds(10)) == 0)
			return true;
		why_ += c.err();
		return false;
	}

	bool ok_ = false;
	std::string why_;
};

}  // namespace dspconfdtest
