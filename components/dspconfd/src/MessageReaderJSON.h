#pragma once
// One request: its text parsed as a stream of events and walked along the
// node tree, building the reply while it goes (no intermediate document).
// A key selects a child; null reads; any other scalar writes; an object
// descends. Unknown keys and their values are left out of the reply.
//
// Bounds: nesting deeper than kMaxDepth (skipped values included) stops the
// parse with the termination error, and so does a reply growing past
// kMaxReplyBytes (what was read and written before stays done). Integers
// outside the signed 32-bit range are answered null and nothing is done.
// Arrays with elements are skipped like the value of an unknown key.
//
// One thread: the server's loop (the tree's tokens and bindings are shared).
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/error.h>

#include "DSPnodeRef.h"

#include "AutoMessageHandler.h"
#include "DSPconfigNode.h"

// The reply, written as text while the walk goes: each event of the walk
// goes straight into the text, so a reply (a curve's thousands of numbers
// included) is built once. The top-level object stays open until Finish()
// adds "Processed" as its last member.
class WebSocketMessage {
public:
	WebSocketMessage();
	~WebSocketMessage();
	WebSocketMessage(const WebSocketMessage&) = delete;
	WebSocketMessage& operator=(const WebSocketMessage&) = delete;

	bool StartObject();
	bool Key(const char* str, rapidjson::SizeType length, bool copy);
	bool EndObject(rapidjson::SizeType memberCount);
	bool StartArray();
	bool EndArray(rapidjson::SizeType elementCount);
	bool Null();
	// Writes `v` (NaN and infinities as the literals); what the walk's
	// values took from GetAllocator() may be given back afterwards.
	bool Value(const rapidjson::Value& v);
	// Room for the walk's values (a label read, a curve).
	JsonAllocator& GetAllocator() { return values_; }
	// Whether the text so far is one whole object.
	bool IsObject() const { return complete_; }
	// The reply text: the object with "Processed":true added, or
	// {"Processed":false}.
	std::string Finish(bool processed);

private:
	// Beyond this the value pool is emptied once a value is written.
	static constexpr size_t kKeptValueBytes = 256 * 1024;

	struct Text;
	std::unique_ptr<Text> text_;
	JsonAllocator values_;
	unsigned depth_ = 0;
	bool complete_ = false;
};

// How a walk treats what it meets.
enum class WalkKind {
	// Reads, writes and subscriptions, each answered in the reply.
	Answer,
	// Nothing done and no reply: which settings the writes would set.
	Survey,
	// The writes done, and nothing else: no read, plot or subscription,
	// no reply; the request that reads back what they asked for may be
	// noted.
	Writes,
};

// The text of a request that reads back what another one asks for.
struct ReadBackForm;

// What a survey found of one request's writes.
struct RequestWrites {
	// Each setting written, in order, as its keys from the root.
	std::vector<std::string> settings;
	// A write acts on many settings (a preset loaded or saved).
	bool acts = false;
};

class MessageHandlerJSON {
public:
	static constexpr unsigned kMaxDepth = 64;
	// A whole-tree read answers tens of KB, a request's whole plot budget
	// under 1 MB: only a request that repeats keys by the thousand gets
	// here, and its reply must not grow without end.
	static constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

	// `survey`: where a Survey walk notes the writes. A Writes walk counts
	// its refused writes in `refused`.
	MessageHandlerJSON(WebSocketMessage& reply, int& interval, AutoMessageHandler& amh, const DSPconfigNode& root,
			   WalkKind kind = WalkKind::Answer, RequestWrites* survey = nullptr, size_t* refused = nullptr,
			   ReadBackForm* readBack = nullptr);

	bool StartObject();
	bool Key(const char* str, rapidjson::SizeType length, bool copy);
	bool EndObject(rapidjson::SizeType memberCount);
	bool StartArray();
	bool EndArray(rapidjson::SizeType elementCount);
	bool Null();
	bool Bool(bool b);
	bool Int(int i);
	bool Uint(unsigned u);
	bool Int64(int64_t i);
	bool Uint64(uint64_t u);
	bool Double(double d);
	bool RawNumber(const char* str, rapidjson::SizeType length, bool copy);
	bool String(const char* str, rapidjson::SizeType length, bool copy);

private:
	bool Scalar(rapidjson::Value& v, bool isNull);
	bool Unrepresentable();
	bool SkipStep();
	void Refuse(const std::string& key);
	// False when the reply would pass kMaxReplyBytes.
	bool FlushKey();
	bool Charge(size_t bytes);
	bool ArrayElementSeen();
	// The walk's way down and up the tree.
	void Enter(const DSPconfigNode* node, const std::string& key);
	void Leave();
	// A Survey or Writes walk's leaf.
	void Unanswered(DSPnodeRef& binding, rapidjson::Value& v, bool isNull);
	bool Quiet() const { return kind_ != WalkKind::Answer; }

	WebSocketMessage& outputHandler_;
	unsigned filterValueDepth_ = 0;
	std::vector<unsigned> filteredKeyCount_;
	std::list<const DSPconfigNode*> itTree_;
	int& fetchInterval_;
	AutoMessageHandler& amh_;
	const DSPconfigNode& rootNode_;

	unsigned depth_ = 0;
	// About what the reply takes as text so far.
	size_t replyBytes_ = 0;
	// A key accepted but not yet written: the reply gets it with its value.
	std::string pendingKey_;
	bool keyPending_ = false;
	// An array opened as a value whose first event is not yet known.
	bool arrayOpen_ = false;
	WalkKind kind_;
	RequestWrites* survey_;
	size_t* refused_;
	// A survey's keys from the root, one for each node of the walk.
	std::vector<std::string> keys_;
	ReadBackForm* readBack_;
};

class MessageReaderJSON {
public:
	// `readBack`: where a Writes walk puts the request that reads back
	// what this one asks for (its writes read instead), when it parsed.
	MessageReaderJSON(std::string text, AutoMessageHandler& amh, const DSPconfigNode& root,
			  WalkKind kind = WalkKind::Answer, RequestWrites* survey = nullptr, size_t* refused = nullptr,
			  std::string* readBack = nullptr)
		: text_(std::move(text)),
		  amh_(amh),
		  rootNode_(root),
		  kind_(kind),
		  survey_(survey),
		  refused_(refused),
		  readBack_(readBack)
	{
	}
	// Parses and walks the whole text into `reply`, once; true when it
	// parsed.
	bool operator()(WebSocketMessage& reply);
	const rapidjson::ParseResult& GetParseResult() const { return parseResult_; }

private:
	int fetchInterval_ = -1;
	std::string text_;
	rapidjson::ParseResult parseResult_;
	AutoMessageHandler& amh_;
	const DSPconfigNode& rootNode_;
	WalkKind kind_;
	RequestWrites* survey_;
	size_t* refused_;
	std::string* readBack_;
};

// The whole exchange for one message: the reply text, with "Processed"
// added; a parse failure prints its error line and answers
// {"Processed":false}. The walk runs in a RequestScope: its changes are
// saved once, before the reply is returned.
std::string answerRequest(std::string text, AutoMessageHandler& amh, const DSPconfigNode& root);

// The requests a client left unanswered when it went, oldest first: their
// writes take effect in order, as one request (each settings file is
// rewritten once), and nothing is read, plotted, subscribed or answered.
// Consecutive requests that write the same settings (a slider drag) take
// effect as their last, when every write of it is taken: the last value
// of each setting is what counts. Returns how many requests were walked.
size_t applyUnanswered(const std::vector<std::string>& texts, AutoMessageHandler& amh, const DSPconfigNode& root);

// What answers a request whose writes are done before its turn.
struct ReadBack {
	// A request walked at its turn for the reply; with `answered`, the
	// reply itself.
	std::string text;
	bool answered = false;
};

// Requests done before their turn, in order, as one (each settings file
// rewritten once): their writes take effect, and nothing is read, plotted,
// subscribed or answered. For each, what answers it at its turn: the
// request that reads back what it asked for, its writes read instead (so
// it is answered with the values that then stand), or {"Processed":false}
// for a text that does not parse (whose writes before the fault stand).
std::vector<ReadBack> doWritesNow(const std::vector<std::string>& texts, AutoMessageHandler& amh,
				  const DSPconfigNode& root);
