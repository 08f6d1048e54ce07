/*
 * Reads subscribed values on timers or line edges and sends a client the ones that changed, as one
 * JSON message per firing. Associations live in nodeData_, keyed by object and kind, while
 * periodicData_ groups raw pointers to them by interval, with interval 0 holding the edges. A
 * timer or edge watch calls FireTimer or FireEdge, which read through the binding or handler, let
 * Push compare with the remembered value and pass the document to Send. An association must leave
 * its group before nodeData_ destroys it.
 */
#include "AutoMessageHandler.h"

#include <stdexcept>
#include <string>
#include <variant>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "DSPconfigNode.h"
#include "Loop.h"
#include "platform/EdgeWatcher.h"
#include "platform/Paths.h"

namespace {

// The object a binding holds; the node itself for bindings holding none.
const void* objectOf(const DSPnodeRef& binding)
{
	const void* p = std::visit(
		[](const auto& held) -> const void* {
			using T = std::decay_t<decltype(held)>;
			if constexpr (std::is_pointer_v<T>)
				return held;
			else
				return nullptr;
		},
		binding.GetNode());
	// Without an object, the config node's address is the key, so such bindings are told apart by
	// node.
	return p ? p : binding.GetConfigNode();
}

// A read that fails (a line that cannot be read) answers null.
void readInto(DSPnodeRef& binding, rapidjson::Value& v, JsonAllocator& allocator)
{
	v.SetNull();
	try {
		binding.Process(v, allocator, true);
	} catch (const std::exception&) {
		// A read may have partly filled the value before it threw, so it is reset.
		v.SetNull();
	}
}

}  // namespace

JSON2DSPassociation::JSON2DSPassociation(DSPnodeRef* binding, const std::list<const DSPconfigNode*>& path,
					 const rapidjson::Value& first)
	: nr_(binding)
{
	path_.reserve(path.size());
	for (const DSPconfigNode* node : path) {
		// The path arrives as borrowed pointers; own copies let the association outlive the
		// request that named it.
		DSPconfigNode own(node->nodeName, false, node->nr);
		own.regex = node->regex;
		own.token = node->token;
		own.pattern = node->pattern;
		path_.push_back(std::move(own));
	}
	// The pointer to the value in a push: each key as the client wrote it.
	for (size_t i = 1; i < path_.size(); i++) {
		// Index 0, the root, adds no key: root, "a", "b" gives the pointer /a/b.
		const DSPconfigNode& node = path_[i];
		const std::string& key = node.regex && !node.token.empty() ? node.token[0] : node.nodeName;
		jsonNode_ = jsonNode_.Append(key.data(), static_cast<rapidjson::SizeType>(key.size()));
	}
	// The binding gets a pointer into path_, so this comes after the last push_back, and path_
	// must not grow or shrink later.
	if (nr_ && !path_.empty())
		nr_->UseOwnNode(&path_.back());
	valuePrevious_.CopyFrom(first, valueCache_);
}

JSON2DSPassociation::~JSON2DSPassociation()
{
	// The line's handler outlives us: it must not report into a dead one.
	if (handler && handler->GetData() == this)
		handler->SetData(nullptr);
}

// Compares with the last remembered value and replaces it on a difference, so the same value is
// reported once.
bool JSON2DSPassociation::Changed(const rapidjson::Value& v)
{
	if (v == valuePrevious_)
		return false;
	// The old value's memory lies in valueCache_, so it is let go before the pool is cleared, and
	// the pool is cleared so that repeated changes don't pile up.
	valuePrevious_.SetNull();
	valueCache_.Clear();
	valuePrevious_.CopyFrom(v, valueCache_);
	return true;
}

struct AmpEvent::HostEdges {
	explicit HostEdges(const std::string& file) : watcher(file) {}
	platform::EdgeWatcher watcher;
};

AmpEvent::AmpEvent(NodeDataReferenceCollection& nd, AsyncEventHandler& aeh) : nd_(nd), aeh_(aeh) {}

bool AmpEvent::start(dspconfd::Loop& loop)
{
	const std::string file = "/sys/class/gpio/gpio" + std::to_string(aeh_.GetLine()->mGetNumber()) + "/value";
	if (platform::EdgeWatcher::formFor(platform::path(file)) == platform::EdgeWatcher::Form::Sysfs) {
		// The line's own descriptor: GPIOIN owns it, the watch never closes it.
		if (aeh_.GetFD() < 0)
			return false;
		// Sysfs signals an edge as a priority event, not as plain readability. The callback holds
		// this object's address, so it must not move while watched.
		watch_ = loop.watchPriority(aeh_.GetFD(), [this] { fire(); });
		return true;
	}
	host_ = std::make_shared<HostEdges>(file);
	if (!host_->watcher.ok())
		return false;
	watch_ = loop.watchFd(host_->watcher.fd(), [this] {
		// Readability alone is not taken as an edge: fire() runs only when the watcher answers 1.
		if (host_->watcher.wait(0) == 1)
			fire();
	});
	return true;
}

void AmpEvent::fire()
{
	nd_.amh.FireEdge(aeh_);
}

AutoMessageHandler::AutoMessageHandler(dspconfd::Session* session, dspconfd::Loop* loop)
	: loop_(loop), session_(session)
{
}

AutoMessageHandler::~AutoMessageHandler()
{
	// Associations go first, since their destructors detach from handlers that live on; the
	// groups' leftover raw pointers are not followed before they are cleared too.
	nodeData_.clear();
	periodicData_.clear();
}

dspconfd::Session& AutoMessageHandler::GetWebSocket() const
{
	if (!session_)
		throw std::runtime_error("Message handler not initialized with a websocket");
	return *session_;
}

std::set<unsigned> AutoMessageHandler::Intervals() const
{
	// Includes 0 while an edge group exists.
	std::set<unsigned> out;
	for (const auto& [n, nd] : periodicData_)
		out.insert(n);
	return out;
}

void AutoMessageHandler::AddPeriodicNode(const DSPnodeRef& binding, const rapidjson::Value& value, int interval,
					 const std::list<const DSPconfigNode*>& path)
{
	if (!loop_ || interval < 0)
		return;
	const unsigned n = static_cast<unsigned>(interval);
	const void* object = objectOf(binding);
	// The flag in the key lets one object have a timed read and an edge watch side by side.
	const Key timed{object, false}, edge{object, true};

	if (n == 0) {
		// "async" ends a timed read of the object; its edge watch stays.
		if (auto it = nodeData_.find(timed); it != nodeData_.end())
			Remove(it);
		if (nodeData_.count(edge))
			return;
	} else if (auto it = nodeData_.find(timed); it != nodeData_.end()) {
		if (it->second->interval == n)
			return;
		// Moved: out of its old interval, kept with its first pointer and value.
		auto& old = *periodicData_.at(it->second->interval);
		// Going from 500 to 1000, the entry leaves group 500, and an emptied group is dropped with
		// its timer. This must precede AddTimer, which overwrites the interval used for the
		// lookup.
		old.periodicNodes.erase(it->second.get());
		if (old.periodicNodes.empty())
			periodicData_.erase(it->second->interval);
		AddTimer(*it->second, n);
		return;
	}

	auto a = std::make_unique<JSON2DSPassociation>(binding.Clone(), path, value);
	if (n == 0) {
		// If no watch can be set up, the new association is destroyed on return and nothing is
		// registered.
		if (AddEdge(*a))
			nodeData_.emplace(edge, std::move(a));
		return;
	}
	AddTimer(*a, n);
	// Moving the unique_ptr leaves the association at its address, so the pointer AddTimer stored
	// stays valid.
	nodeData_.emplace(timed, std::move(a));
}

void AutoMessageHandler::Remove(std::map<Key, std::unique_ptr<JSON2DSPassociation>>::iterator it)
{
	auto pd = periodicData_.find(it->second->interval);
	if (pd != periodicData_.end()) {
		auto& nd = *pd->second;
		// The raw pointer is taken out of the group while the association still exists; erasing
		// from nodeData_ destroys it.
		nd.periodicNodes.erase(it->second.get());
		if (nd.periodicNodes.empty())
			periodicData_.erase(pd);
	}
	nodeData_.erase(it);
}

void AutoMessageHandler::AddTimer(JSON2DSPassociation& a, unsigned interval)
{
	a.interval = interval;
	auto& slot = periodicData_[interval];
	if (!slot) {
		slot = std::make_unique<NodeDataReferenceCollection>(*this);
		// The callback keeps the group's own address, which stays the same however the map
		// changes.
		NodeDataReferenceCollection* nd = slot.get();
		slot->timer = loop_->every(std::chrono::milliseconds(interval), std::chrono::milliseconds(interval),
					   [this, nd] { FireTimer(*nd); });
	}
	slot->periodicNodes.insert(&a);
}

bool AutoMessageHandler::AddEdge(JSON2DSPassociation& a)
{
	AsyncEventHandler* handler = a.Binding()->CreateEventHandler(&a);
	if (!handler)
		return false;
	auto& slot = periodicData_[0];
	if (!slot)
		slot = std::make_unique<NodeDataReferenceCollection>(*this);
	// A handler already watched in this group keeps its one watch; a second would fire twice per
	// edge.
	if (!slot->polls.count(handler)) {
		auto ev = std::make_unique<AmpEvent>(*slot, *handler);
		if (!ev->start(*loop_)) {
			// The caller will destroy the association, and its destructor won't detach it because
			// its handler field is not set yet.
			handler->SetData(nullptr);
			// Drops a group made just for this attempt, so Intervals() doesn't report 0 without
			// edges.
			if (slot->periodicNodes.empty() && slot->polls.empty())
				periodicData_.erase(0);
			return false;
		}
		slot->polls.emplace(handler, std::move(ev));
	}
	a.interval = 0;
	a.handler = handler;
	slot->periodicNodes.insert(&a);
	return true;
}

// Compares addresses only and never follows the pointer, so a stale one, or one owned by another
// message handler, is simply turned down.
bool AutoMessageHandler::Known(const JSON2DSPassociation* a) const
{
	if (!a)
		return false;
	for (const auto& [key, own] : nodeData_)
		if (own.get() == a)
			return true;
	return false;
}

bool AutoMessageHandler::Push(JSON2DSPassociation& a, rapidjson::Value& v, rapidjson::Document& doc)
{
	// Changed() must copy the value first, because Set moves it into the document and leaves it
	// null. For /a/b and true the document becomes {"a":{"b":true}}.
	if (!a.Changed(v))
		return false;
	a.Where().Set(doc, v);
	return true;
}

void AutoMessageHandler::Send(const rapidjson::Document& doc)
{
	rapidjson::StringBuffer out;
	rapidjson::Writer<rapidjson::StringBuffer> writer(out);
	doc.Accept(writer);
	session_->send(std::string(out.GetString(), out.GetSize()), false);
}

void AutoMessageHandler::FireTimer(NodeDataReferenceCollection& nd)
{
	rapidjson::Document doc;
	const bool connected = IsConnected();
	bool changed = false;
	for (JSON2DSPassociation* a : nd.periodicNodes) {
		rapidjson::Value v;
		// Reads happen even while disconnected, but the remembered value then stays, so the
		// difference still counts at a later tick.
		readInto(*a->Binding(), v, doc.GetAllocator());
		if (connected && Push(*a, v, doc))
			changed = true;
	}
	if (connected && changed)
		Send(doc);
}

void AutoMessageHandler::FireEdge(AsyncEventHandler& aeh)
{
	auto* a = static_cast<JSON2DSPassociation*>(aeh.GetData());
	rapidjson::Document doc;
	rapidjson::Value v;
	AsyncEventHandler::Related related;
	try {
		// The callable runs before the connection check, so its side effects happen on each edge
		// even with no client to tell.
		aeh(v, related);
	} catch (const std::exception&) {
		v.SetNull();
	}
	if (!IsConnected() || !Known(a))
		return;
	bool changed = Push(*a, v, doc);
	for (JSON2DSPassociation* r : related) {
		// Related entries may be null or gone, and the edge's own association has already been
		// pushed.
		if (!Known(r) || r == a)
			continue;
		rapidjson::Value rv;
		readInto(*r->Binding(), rv, doc.GetAllocator());
		// Push stands left of the || so that it runs even when an earlier value has changed.
		changed = Push(*r, rv, doc) || changed;
	}
	if (changed)
		Send(doc);
}
