#pragma once
// The subscription manager of the current client (or of none). Until
// subscriptions exist, a read after "Interval" is answered and not
// subscribed: AddPeriodicNode keeps nothing.
//
// One thread: the server's loop.
#include <list>

#include <rapidjson/document.h>

class DSPnodeRef;
struct DSPconfigNode;

namespace dspconfd {
class Session;
}

class AutoMessageHandler {
public:
	explicit AutoMessageHandler(dspconfd::Session* session = nullptr) : session_(session) {}
	bool IsConnected() const { return session_ != nullptr; }
	dspconfd::Session* GetSession() const { return session_; }
	void AddPeriodicNode(const DSPnodeRef&, const rapidjson::Value&, int, const std::list<const DSPconfigNode*>&) {}

private:
	dspconfd::Session* session_;
};
