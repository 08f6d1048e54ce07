#pragma once
// The subscriptions of the current client (or of none): a read after
// "Interval" n (> 49 ms) is re-read on one timer per interval; after
// "async" on the edges of the GPIO line behind it. Each firing pushes one
// message holding only the values that changed since last reported.
//
// Keys: the bound DSP-library object. Edge watches and timed reads of one
// object are kept apart, so a client's timed read of a status line the
// event monitor watches never ends the monitor's edge reports.
//
// The manager is replaced at every connection and disconnection: its
// destruction ends every timer and watch, and none of them fires after it.
//
// One thread: the server's loop.
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "AsyncEventHandler.h"
#include "DSPconfigNode.h"
#include "DSPnodeRef.h"
#include "Loop.h"

class AutoMessageHandler;
class NodeDataReferenceCollection;

// One subscribed value.
class JSON2DSPassociation {
public:
	JSON2DSPassociation() = default;
	// `path`: the walk's nodes, root first; the association keeps its own
	// copies (without children), and the binding copy reads its key there.
	JSON2DSPassociation(DSPnodeRef* binding, const std::list<const DSPconfigNode*>& path,
			    const rapidjson::Value& first);
	~JSON2DSPassociation();
	// A copy is empty: no binding, empty pointer, null value.
	JSON2DSPassociation(const JSON2DSPassociation&) {}
	JSON2DSPassociation& operator=(const JSON2DSPassociation&) = delete;

	DSPnodeRef* Binding() const { return nr_.get(); }
	// Stores `v` as the last reported value when it differs; true then.
	bool Changed(const rapidjson::Value& v);
	const rapidjson::Pointer& Where() const { return jsonNode_; }

	unsigned interval = 0;
	AsyncEventHandler* handler = nullptr;  // edge subscriptions only

private:
	JsonAllocator valueCache_{64 * 1024};
	std::vector<DSPconfigNode> path_;
	rapidjson::Pointer jsonNode_;
	rapidjson::Value valuePrevious_;
	std::unique_ptr<DSPnodeRef> nr_;
};

// One GPIO watch of an edge collection.
class AmpEvent {
public:
	AmpEvent(NodeDataReferenceCollection& nd, AsyncEventHandler& aeh);
	bool start(dspconfd::Loop& loop);

private:
	void fire();

	NodeDataReferenceCollection& nd_;
	AsyncEventHandler& aeh_;
	std::unique_ptr<dspconfd::FdWatch> watch_;
	struct HostEdges;
	std::shared_ptr<HostEdges> host_;
};

// The members of one interval (0: GPIO edges).
class NodeDataReferenceCollection {
public:
	explicit NodeDataReferenceCollection(AutoMessageHandler& amh) : amh(amh) {}

	std::unique_ptr<dspconfd::Timer> timer;
	std::map<AsyncEventHandler*, std::unique_ptr<AmpEvent>> polls;
	AutoMessageHandler& amh;
	std::set<JSON2DSPassociation*> periodicNodes;
};

class AutoMessageHandler {
public:
	// Without a loop nothing is subscribed: reads are answered only.
	explicit AutoMessageHandler(dspconfd::Session* session = nullptr, dspconfd::Loop* loop = nullptr);
	~AutoMessageHandler();
	AutoMessageHandler(const AutoMessageHandler&) = delete;
	AutoMessageHandler& operator=(const AutoMessageHandler&) = delete;

	bool IsConnected() const { return session_ != nullptr; }
	dspconfd::Session* GetSession() const { return session_; }
	dspconfd::Session& GetWebSocket() const;

	// `value`: just read; `path`: the walk's nodes, root first.
	void AddPeriodicNode(const DSPnodeRef& binding, const rapidjson::Value& value, int interval,
			     const std::list<const DSPconfigNode*>& path);

	// Tests and the bench: how many subscriptions and intervals exist.
	size_t SubscriptionCount() const { return nodeData_.size(); }
	std::set<unsigned> Intervals() const;

	// Firing routines (the loop calls them).
	void FireTimer(NodeDataReferenceCollection& nd);
	void FireEdge(AsyncEventHandler& aeh);

private:
	// Object address, and whether the subscription is the edge one.
	using Key = std::pair<const void*, bool>;

	void Remove(std::map<Key, std::unique_ptr<JSON2DSPassociation>>::iterator it);
	void AddTimer(JSON2DSPassociation& a, unsigned interval);
	bool AddEdge(JSON2DSPassociation& a);
	bool Known(const JSON2DSPassociation* a) const;
	// Reads `a` into a fresh value and adds it to `doc` when it changed.
	bool Push(JSON2DSPassociation& a, rapidjson::Value& v, rapidjson::Document& doc);
	void Send(const rapidjson::Document& doc);

	// Declared first so it is destroyed last: associations go first.
	std::map<unsigned, std::unique_ptr<NodeDataReferenceCollection>> periodicData_;
	std::map<Key, std::unique_ptr<JSON2DSPassociation>> nodeData_;
	dspconfd::Loop* loop_;
	dspconfd::Session* session_;
};
