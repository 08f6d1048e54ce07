#include "MessageReaderJSON.h"

#include <climits>
#include <cstdio>
#include <exception>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "DSPnodeRef.h"
#include "RequestScope.h"

std::string WebSocketMessage::Serialize() const
{
	rapidjson::StringBuffer out(nullptr, 256);
	rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
			  rapidjson::kWriteNanAndInfFlag>
		writer(out);
	Accept(writer);
	return std::string(out.GetString(), out.GetSize());
}

MessageHandlerJSON::MessageHandlerJSON(WebSocketMessage& reply, int& interval, AutoMessageHandler& amh,
				       const DSPconfigNode& root)
	: outputHandler_(reply), fetchInterval_(interval), amh_(amh), rootNode_(root)
{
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
	outputHandler_.Key(pendingKey_.c_str(), static_cast<rapidjson::SizeType>(pendingKey_.size()), true);
	if (!filteredKeyCount_.empty())
		filteredKeyCount_.back()++;
	keyPending_ = false;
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
		itTree_.pop_back();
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
	outputHandler_.StartObject();
	if (itTree_.empty())
		itTree_.push_back(&rootNode_);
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
		itTree_.push_back(&*it);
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
	itTree_.pop_back();
	return outputHandler_.EndObject(count);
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
		outputHandler_.StartArray();
		outputHandler_.EndArray(0);
		itTree_.pop_back();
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
	itTree_.pop_back();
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
	outputHandler_.Null();
	itTree_.pop_back();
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
	MessageHandlerJSON handler(reply, fetchInterval_, amh_, rootNode_);
	rapidjson::Reader reader;
	// The UTF-8 check reads up to three bytes past a sequence cut short by
	// the end of the text: give it zeros to read (they end the parse).
	text_.append(4, '\0');
	rapidjson::StringStream in(text_.c_str());
	auto walk = [&](rapidjson::Document&) {
		parseResult_ = reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseNanAndInfFlag |
					    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(in, handler);
		return !parseResult_.IsError();
	};
	reply.Populate(walk);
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
	if (parsed) {
		reply.AddMember("Processed", true, reply.GetAllocator());
	} else {
		const auto& r = reader.GetParseResult();
		std::fprintf(stderr, "Error(%zu): %s\n", r.Offset(), rapidjson::GetParseError_En(r.Code()));
		reply.SetObject();
		reply.AddMember("Processed", false, reply.GetAllocator());
	}
	return reply.Serialize();
}
