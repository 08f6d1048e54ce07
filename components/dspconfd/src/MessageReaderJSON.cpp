#include "MessageReaderJSON.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "DSPnodeRef.h"
#include "RequestScope.h"

namespace {

// The reply's text, handed over without a copy.
class ReplyText {
public:
	using Ch = char;

	ReplyText() { text_.reserve(kFirstRoom); }
	void Put(char c) { text_.push_back(c); }
	void Flush() {}
	// Room for n more, doubling: a curve's point costs no reallocation.
	void Reserve(size_t n)
	{
		if (text_.size() + n > text_.capacity())
			text_.reserve(std::max(text_.capacity() * 2, text_.size() + n));
	}
	void PutUnsafe(char c) { text_.push_back(c); }
	void Append(const char* p, size_t n) { text_.append(p, n); }
	void Clear() { text_.clear(); }
	std::string Take() { return std::move(text_); }

private:
	static constexpr size_t kFirstRoom = 4096;
	std::string text_;
};

// The writer's bulk calls, found by argument-dependent lookup.
inline void PutReserve(ReplyText& text, size_t n)
{
	text.Reserve(n);
}

inline void PutUnsafe(ReplyText& text, char c)
{
	text.PutUnsafe(c);
}

using BaseWriter = rapidjson::Writer<ReplyText, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
				     rapidjson::kWriteNanAndInfFlag>;

// The writer, and a value whose text the caller puts in itself.
class ReplyWriter : public BaseWriter {
public:
	using BaseWriter::BaseWriter;
	ReplyText& BeginRaw(rapidjson::Type type)
	{
		Prefix(type);
		return *os_;
	}
	bool EndRaw() { return EndValue(true); }
};

// A number as the writer puts it (finite values only).
size_t numberText(double d, char* buf)
{
	return static_cast<size_t>(rapidjson::internal::dtoa(d, buf) - buf);
}

bool finiteDouble(const rapidjson::Value& v)
{
	return v.IsDouble() && std::isfinite(v.GetDouble());
}

// A curve: an array of [x, y] pairs of finite doubles.
bool isCurve(const rapidjson::Value& v)
{
	if (!v.IsArray() || v.Empty())
		return false;
	for (const auto& p : v.GetArray())
		if (!p.IsArray() || p.Size() != 2 || !finiteDouble(p[0]) || !finiteDouble(p[1]))
			return false;
	return true;
}

// Writes a curve as the writer would, point for point. Every curve of n
// points has the same frequencies: their text is kept from the last curve
// and used again where the number is the same.
void writeCurve(ReplyWriter& writer, const rapidjson::Value& curve)
{
	struct Cell {
		uint64_t bits = 0;
		uint8_t length = 0;
		char text[25];
	};
	thread_local std::vector<Cell> xs;
	ReplyText& out = writer.BeginRaw(rapidjson::kArrayType);
	const auto points = curve.GetArray();
	// About the text of a point: two numbers of up to 24 characters.
	out.Reserve(points.Size() * 44);
	if (xs.size() < points.Size())
		xs.resize(points.Size());
	out.Put('[');
	char y[25];
	for (rapidjson::SizeType i = 0; i < points.Size(); i++) {
		const double x = points[i][0].GetDouble();
		uint64_t bits;
		std::memcpy(&bits, &x, sizeof bits);
		Cell& cell = xs[i];
		if (cell.length == 0 || cell.bits != bits) {
			cell.bits = bits;
			cell.length = static_cast<uint8_t>(numberText(x, cell.text));
		}
		const size_t yLength = numberText(points[i][1].GetDouble(), y);
		out.Reserve(cell.length + yLength + 4);
		if (i)
			out.PutUnsafe(',');
		out.PutUnsafe('[');
		out.Append(cell.text, cell.length);
		out.PutUnsafe(',');
		out.Append(y, yLength);
		out.PutUnsafe(']');
	}
	out.Put(']');
	writer.EndRaw();
}

}  // namespace

// The read-back request, written as the walk goes.
struct ReadBackForm {
	rapidjson::StringBuffer text;
	rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
			  rapidjson::kWriteNanAndInfFlag>
		writer{text};
};

struct WebSocketMessage::Text {
	ReplyText out;
	ReplyWriter writer{out};
};

WebSocketMessage::WebSocketMessage() : text_(std::make_unique<Text>()) {}

WebSocketMessage::~WebSocketMessage() = default;

bool WebSocketMessage::StartObject()
{
	depth_++;
	return text_->writer.StartObject();
}

bool WebSocketMessage::Key(const char* str, rapidjson::SizeType length, bool copy)
{
	return text_->writer.Key(str, length, copy);
}

bool WebSocketMessage::EndObject(rapidjson::SizeType memberCount)
{
	if (depth_ == 0)
		return false;
	// The outermost object is closed by Finish(), behind "Processed".
	if (--depth_ == 0) {
		complete_ = true;
		return true;
	}
	return text_->writer.EndObject(memberCount);
}

bool WebSocketMessage::StartArray()
{
	return text_->writer.StartArray();
}

bool WebSocketMessage::EndArray(rapidjson::SizeType elementCount)
{
	return text_->writer.EndArray(elementCount);
}

bool WebSocketMessage::Null()
{
	return text_->writer.Null();
}

bool WebSocketMessage::Value(const rapidjson::Value& v)
{
	bool ok = true;
	if (isCurve(v))
		writeCurve(text_->writer, v);
	else
		ok = v.Accept(text_->writer);
	// What a curve took is given back before the next one; small values
	// share the pool for the whole request.
	if (values_.Size() > kKeptValueBytes)
		values_.Clear();
	return ok;
}

std::string WebSocketMessage::Finish(bool processed)
{
	Text& t = *text_;
	if (!processed || !complete_) {
		t.out.Clear();
		t.writer.Reset(t.out);
		t.writer.StartObject();
	}
	t.writer.Key("Processed");
	t.writer.Bool(processed && complete_);
	t.writer.EndObject();
	return t.out.Take();
}

MessageHandlerJSON::MessageHandlerJSON(WebSocketMessage& reply, int& interval, AutoMessageHandler& amh,
				       const DSPconfigNode& root, WalkKind kind, RequestWrites* survey, size_t* refused,
				       ReadBackForm* readBack)
	: outputHandler_(reply),
	  fetchInterval_(interval),
	  amh_(amh),
	  rootNode_(root),
	  kind_(kind),
	  survey_(survey),
	  refused_(refused),
	  readBack_(readBack)
{
}

void MessageHandlerJSON::Enter(const DSPconfigNode* node, const std::string& key)
{
	itTree_.push_back(node);
	if (kind_ == WalkKind::Survey)
		keys_.push_back(key);
}

void MessageHandlerJSON::Leave()
{
	itTree_.pop_back();
	if (kind_ == WalkKind::Survey && !keys_.empty())
		keys_.pop_back();
}

void MessageHandlerJSON::Unanswered(DSPnodeRef& binding, rapidjson::Value& v, bool isNull)
{
	const auto effect = DSPnodeRef::EffectOfWrite(binding.GetNodeRefType());
	if (isNull || effect == DSPnodeRef::WriteEffect::Answers)
		return;
	if (kind_ == WalkKind::Survey) {
		if (!survey_)
			return;
		// Each key behind its length: any text may be a key.
		std::string setting;
		for (const std::string& key : keys_)
			setting += std::to_string(key.size()) + ":" + key;
		survey_->settings.push_back(std::move(setting));
		survey_->acts = survey_->acts || effect == DSPnodeRef::WriteEffect::Acts;
		return;
	}
	binding.Process(v, outputHandler_.GetAllocator(), false);
	if (v.IsNull() && refused_)
		(*refused_)++;
}

void MessageHandlerJSON::Refuse(const std::string& key)
{
	std::printf("Un-known key string detected, all data following key \"%s\" ignored\n", key.c_str());
}

namespace {

// About the length of `v` as reply text.
size_t textBytes(const rapidjson::Value& v)
{
	if (v.IsString())
		return v.GetStringLength() + 2;
	if (v.IsArray()) {
		size_t n = 2;
		for (const auto& e : v.GetArray())
			n += textBytes(e) + 1;
		return n;
	}
	if (v.IsObject()) {
		size_t n = 2;
		for (const auto& m : v.GetObject())
			n += m.name.GetStringLength() + 4 + textBytes(m.value);
		return n;
	}
	return v.IsNumber() ? 24 : 5;
}

}  // namespace

bool MessageHandlerJSON::Charge(size_t bytes)
{
	if (Quiet())
		return true;
	replyBytes_ += bytes;
	if (replyBytes_ <= kMaxReplyBytes)
		return true;
	std::fprintf(stderr, "Request stopped: its reply passed %zu bytes\n", kMaxReplyBytes);
	return false;
}

bool MessageHandlerJSON::FlushKey()
{
	if (!keyPending_)
		return true;
	keyPending_ = false;
	if (readBack_)
		readBack_->writer.Key(pendingKey_.c_str(), static_cast<rapidjson::SizeType>(pendingKey_.size()), true);
	if (Quiet())
		return true;
	outputHandler_.Key(pendingKey_.c_str(), static_cast<rapidjson::SizeType>(pendingKey_.size()), true);
	if (!filteredKeyCount_.empty())
		filteredKeyCount_.back()++;
	return Charge(pendingKey_.size() + 4);
}

bool MessageHandlerJSON::SkipStep()
{
	if (filterValueDepth_ == 1)
		filterValueDepth_ = 0;
	return true;
}

// An array value turned out to have elements: no node takes one, so the key
// is refused and the rest of the array skipped.
bool MessageHandlerJSON::ArrayElementSeen()
{
	arrayOpen_ = false;
	keyPending_ = false;
	Refuse(pendingKey_);
	if (!itTree_.empty())
		Leave();
	filterValueDepth_ = 2;
	return true;
}

bool MessageHandlerJSON::StartObject()
{
	if (++depth_ > kMaxDepth)
		return false;
	if (arrayOpen_)
		ArrayElementSeen();
	if (filterValueDepth_ > 0) {
		filterValueDepth_++;
		return true;
	}
	if (!FlushKey() || !Charge(2))
		return false;
	filteredKeyCount_.push_back(0);
	if (readBack_)
		readBack_->writer.StartObject();
	if (!Quiet())
		outputHandler_.StartObject();
	if (itTree_.empty())
		Enter(&rootNode_, "");
	return true;
}

bool MessageHandlerJSON::Key(const char* str, rapidjson::SizeType length, bool)
{
	if (itTree_.empty())
		return false;
	if (filterValueDepth_ > 0)
		return true;
	const std::string key(str, length);
	const DSPconfigNode* current = itTree_.back();
	auto it = current->subNode.find(key);
	if (it != current->subNode.end() && it->nr && it->nr->Initialize(*it, *current)) {
		pendingKey_ = key;
		keyPending_ = true;
		Enter(&*it, key);
		return true;
	}
	Refuse(key);
	filterValueDepth_ = 1;
	return true;
}

bool MessageHandlerJSON::EndObject(rapidjson::SizeType)
{
	if (depth_ > 0)
		depth_--;
	if (filterValueDepth_ > 0) {
		filterValueDepth_--;
		return SkipStep();
	}
	if (filteredKeyCount_.empty() || itTree_.empty())
		return false;
	const unsigned count = filteredKeyCount_.back();
	filteredKeyCount_.pop_back();
	if (readBack_)
		readBack_->writer.EndObject();
	Leave();
	return Quiet() || outputHandler_.EndObject(count);
}

bool MessageHandlerJSON::StartArray()
{
	if (++depth_ > kMaxDepth)
		return false;
	if (itTree_.empty())
		return false;
	if (arrayOpen_)
		ArrayElementSeen();
	if (filterValueDepth_ > 0) {
		filterValueDepth_++;
		return true;
	}
	arrayOpen_ = true;
	return true;
}

bool MessageHandlerJSON::EndArray(rapidjson::SizeType)
{
	if (depth_ > 0)
		depth_--;
	if (itTree_.empty())
		return false;
	if (arrayOpen_) {
		// An empty array: answered with [] and nothing read or written.
		arrayOpen_ = false;
		if (!FlushKey() || !Charge(2))
			return false;
		if (readBack_) {
			readBack_->writer.StartArray();
			readBack_->writer.EndArray();
		}
		if (!Quiet()) {
			outputHandler_.StartArray();
			outputHandler_.EndArray(0);
		}
		Leave();
		return true;
	}
	if (filterValueDepth_ > 0) {
		filterValueDepth_--;
		return SkipStep();
	}
	return false;
}

bool MessageHandlerJSON::Scalar(rapidjson::Value& v, bool isNull)
{
	if (itTree_.empty())
		return false;
	if (arrayOpen_)
		ArrayElementSeen();
	if (filterValueDepth_ > 0)
		return SkipStep();
	if (!keyPending_)
		return false;
	// The key counts before its value is read or written.
	if (!FlushKey())
		return false;
	const DSPconfigNode* node = itTree_.back();
	DSPnodeRef& binding = *node->nr;
	if (Quiet()) {
		// Read back: a value only answered (a plot, the push interval)
		// as it was asked, one that is set read instead.
		if (readBack_) {
			if (!isNull && DSPnodeRef::EffectOfWrite(binding.GetNodeRefType()) != DSPnodeRef::WriteEffect::Answers)
				readBack_->writer.Null();
			else
				v.Accept(readBack_->writer);
		}
		Unanswered(binding, v, isNull);
		Leave();
		return true;
	}
	auto& allocator = outputHandler_.GetAllocator();
	if (isNull) {
		binding.Process(v, allocator, true);
		if (fetchInterval_ >= 0)
			amh_.AddPeriodicNode(binding, v, fetchInterval_, itTree_);
	} else {
		const bool intervalInt = v.IsInt();
		const int number = intervalInt ? v.GetInt() : 0;
		const bool async = v.IsString() && std::string(v.GetString(), v.GetStringLength()) == "async";
		binding.Process(v, allocator, false);
		if (binding.GetNodeRefType() == DSPnodeRef::DSP_NODE_REF_SERVER) {
			if (intervalInt && number > 49)
				fetchInterval_ = number;
			else if (async)
				fetchInterval_ = 0;
		}
	}
	if (!Charge(textBytes(v)))
		return false;
	outputHandler_.Value(v);
	Leave();
	return true;
}

bool MessageHandlerJSON::Unrepresentable()
{
	if (itTree_.empty())
		return false;
	if (arrayOpen_)
		ArrayElementSeen();
	if (filterValueDepth_ > 0)
		return SkipStep();
	if (!keyPending_)
		return false;
	if (!FlushKey() || !Charge(5))
		return false;
	if (readBack_)
		readBack_->writer.Null();
	if (!Quiet())
		outputHandler_.Null();
	Leave();
	return true;
}

bool MessageHandlerJSON::Null()
{
	rapidjson::Value v;
	return Scalar(v, true);
}

bool MessageHandlerJSON::Bool(bool b)
{
	rapidjson::Value v(b);
	return Scalar(v, false);
}

bool MessageHandlerJSON::Int(int i)
{
	rapidjson::Value v(i);
	return Scalar(v, false);
}

// Above the signed range the number would wrap into another value.
bool MessageHandlerJSON::Uint(unsigned u)
{
	if (u > static_cast<unsigned>(INT_MAX))
		return Unrepresentable();
	return Int(static_cast<int>(u));
}

bool MessageHandlerJSON::Int64(int64_t)
{
	return Unrepresentable();
}

bool MessageHandlerJSON::Uint64(uint64_t)
{
	return Unrepresentable();
}

bool MessageHandlerJSON::RawNumber(const char*, rapidjson::SizeType, bool)
{
	return Unrepresentable();
}

bool MessageHandlerJSON::Double(double d)
{
	rapidjson::Value v(d);
	return Scalar(v, false);
}

bool MessageHandlerJSON::String(const char* str, rapidjson::SizeType length, bool)
{
	rapidjson::Value v(str, length, outputHandler_.GetAllocator());
	return Scalar(v, false);
}

bool MessageReaderJSON::operator()(WebSocketMessage& reply)
{
	fetchInterval_ = -1;
	std::optional<ReadBackForm> form;
	if (readBack_ && kind_ == WalkKind::Writes)
		form.emplace();
	MessageHandlerJSON handler(reply, fetchInterval_, amh_, rootNode_, kind_, survey_, refused_,
				   form ? &*form : nullptr);
	rapidjson::Reader reader;
	// The UTF-8 check reads up to three bytes past a sequence cut short by
	// the end of the text: give it zeros to read (they end the parse).
	text_.append(4, '\0');
	rapidjson::StringStream in(text_.c_str());
	parseResult_ = reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseNanAndInfFlag |
				    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(in, handler);
	if (form && !parseResult_.IsError())
		readBack_->assign(form->text.GetString(), form->text.GetSize());
	return !parseResult_.IsError();
}

std::string answerRequest(std::string text, AutoMessageHandler& amh, const DSPconfigNode& root)
{
	WebSocketMessage reply;
	MessageReaderJSON reader(std::move(text), amh, root);
	bool parsed = false;
	{
		// The settings the walk changed are saved when it ends, also
		// after a parse failure.
		RequestScope scope;
		try {
			parsed = reader(reply) && reply.IsObject();
		} catch (const std::exception& e) {
			std::fprintf(stderr, "Request walk failed: %s\n", e.what());
			parsed = false;
		}
	}
	if (!parsed) {
		const auto& r = reader.GetParseResult();
		std::fprintf(stderr, "Error(%zu): %s\n", r.Offset(), rapidjson::GetParseError_En(r.Code()));
	}
	return reply.Finish(parsed);
}

namespace {

// A walk of a request nobody will read the answer of; how many of its
// writes were refused. `parsed`: whether its text parsed.
size_t walkUnanswered(const std::string& text, AutoMessageHandler& amh, const DSPconfigNode& root, WalkKind kind,
		      RequestWrites* survey = nullptr, bool* parsed = nullptr, std::string* readBack = nullptr)
{
	WebSocketMessage unused;
	size_t refused = 0;
	MessageReaderJSON reader(text, amh, root, kind, survey, &refused, readBack);
	bool ok = false;
	try {
		ok = reader(unused);
		if (!ok && kind == WalkKind::Writes) {
			const auto& r = reader.GetParseResult();
			std::fprintf(stderr, "Error(%zu): %s\n", r.Offset(), rapidjson::GetParseError_En(r.Code()));
		}
	} catch (const std::exception& e) {
		std::fprintf(stderr, "Request walk failed: %s\n", e.what());
		ok = false;
	}
	if (parsed)
		*parsed = ok;
	return refused;
}

}  // namespace

size_t applyUnanswered(const std::vector<std::string>& texts, AutoMessageHandler& amh, const DSPconfigNode& root)
{
	std::vector<RequestWrites> writes(texts.size());
	for (size_t i = 0; i < texts.size(); i++)
		walkUnanswered(texts[i], amh, root, WalkKind::Survey, &writes[i]);
	size_t walked = 0;
	auto apply = [&](size_t i) {
		walked++;
		return walkUnanswered(texts[i], amh, root, WalkKind::Writes);
	};
	// One scope: each settings file is rewritten once, at the end.
	RequestScope scope;
	for (size_t i = 0; i < texts.size();) {
		// Reads and plots only: nothing to do.
		if (writes[i].settings.empty()) {
			i++;
			continue;
		}
		if (writes[i].acts) {
			apply(i++);
			continue;
		}
		// The requests that write the same settings as this one, those
		// that write nothing left aside.
		std::vector<size_t> run{i};
		size_t next = i + 1;
		for (; next < texts.size(); next++) {
			if (writes[next].settings.empty())
				continue;
			if (writes[next].acts || writes[next].settings != writes[i].settings)
				break;
			run.push_back(next);
		}
		// The last of them is what counts; where it had a value refused,
		// the earlier ones may have set it, so all take effect in order
		// (the last again at the end).
		if (apply(run.back()) > 0 && run.size() > 1)
			for (size_t r : run)
				apply(r);
		i = next;
	}
	return walked;
}

std::vector<ReadBack> doWritesNow(const std::vector<std::string>& texts, AutoMessageHandler& amh,
				  const DSPconfigNode& root)
{
	std::vector<ReadBack> out;
	out.reserve(texts.size());
	// One scope: each settings file is rewritten once, at the end.
	RequestScope scope;
	for (const std::string& text : texts) {
		ReadBack r;
		bool parsed = false;
		walkUnanswered(text, amh, root, WalkKind::Writes, nullptr, &parsed, &r.text);
		if (!parsed) {
			r.text = WebSocketMessage().Finish(false);
			r.answered = true;
		}
		out.push_back(std::move(r));
	}
	return out;
}
