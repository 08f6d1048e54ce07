#pragma once
// NOTIFY texts as the server sends them, received messages decoded by the
// real SIP parser, and a stand-in for the routed personality, for the
// module's unit tests.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NotifyRunLoop.h"
#include "ReInclude.h"
#include "SipLayer.h"
#include "SipMessageModule.h"

namespace notifytest {

// Takes the running personality's place as the receiver of the commands
// meant for the run loop while it lives: each is recorded as it is posted.
class RunLoopRecorder : public NotifyRunLoop::Receiver {
public:
	RunLoopRecorder() { NotifyRunLoop::Attach(this); }
	~RunLoopRecorder() override { NotifyRunLoop::Detach(this); }
	void PostNotifyWork(std::function<void()> work) override
	{
		std::lock_guard lock(mutex_);
		work();
	}
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override { calls.push_back(call); }
	void MuteRequestedPages(unsigned extension, bool mute) override { mutes.emplace_back(extension, mute); }

	std::vector<NotifyRunLoop::IntercomCall> calls;
	std::vector<std::pair<unsigned, bool>> mutes;

private:
	std::mutex mutex_;
};

// Stands in for the hook router while it lives: the message module's
// hook hands each NOTIFY to `take`, as the router hands it to the routed
// personality, until Unroute().
class RoutedNotifies {
public:
	explicit RoutedNotifies(std::function<bool(SipRxData*)> take)
	{
		taker() = std::move(take);
		SipMessageModule::SetPersonalityHook(&hook);
	}
	~RoutedNotifies()
	{
		SipMessageModule::SetPersonalityHook(nullptr);
		Unroute();
	}
	RoutedNotifies(const RoutedNotifies&) = delete;
	RoutedNotifies& operator=(const RoutedNotifies&) = delete;

	void Unroute() { taker() = nullptr; }

private:
	static std::function<bool(SipRxData*)>& taker()
	{
		static std::function<bool(SipRxData*)> take;
		return take;
	}
	static std::optional<bool> hook(SipRxData* rdata)
	{
		if (!taker())
			return std::nullopt;
		return taker()(rdata);
	}
};

// A NOTIFY to `user`@host with `event` as the Event header value; the body
// lines end in CRLF. Max-Forwards follows Event, as from the server.
inline std::string notifyText(const std::string& event, const std::string& body = "", unsigned cseq = 12,
			      const std::string& user = "501", const std::string& method = "NOTIFY")
{
	return method + " sip:" + user + "@10.0.0.2:5060 SIP/2.0\r\n" +
	       "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK" + std::to_string(cseq) + "\r\n" +
	       "From: <sip:server@10.0.0.1>;tag=1\r\n"
	       "To: <sip:" + user + "@10.0.0.2>\r\n"
	       "Call-ID: c" + std::to_string(cseq) + "@10.0.0.1\r\n"
	       "CSeq: " + std::to_string(cseq) + " " + method + "\r\n"
	       "Event: " + event + "\r\n"
	       "Max-Forwards: 70\r\n"
	       "Content-Type: text/plain\r\n"
	       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A message decoded by the stack's parser, wrapped as request modules see it.
class Rx {
public:
	Rx(const std::string& text, bool fromRegistrar)
	{
		mb_ = mbuf_alloc(text.size() + 1);
		mbuf_write_mem(mb_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
		mb_->pos = 0;
		if (sip_msg_decode(&msg_, mb_) == 0)
			rx_ = std::make_unique<SipRxData>(msg_, fromRegistrar);
	}
	~Rx()
	{
		rx_.reset();
		mem_deref(msg_);
		mem_deref(mb_);
	}
	Rx(const Rx&) = delete;
	Rx& operator=(const Rx&) = delete;

	SipRxData* get() { return rx_.get(); }

private:
	struct mbuf* mb_ = nullptr;
	struct sip_msg* msg_ = nullptr;
	std::unique_ptr<SipRxData> rx_;
};

}  // namespace notifytest
