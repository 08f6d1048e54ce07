#pragma once
// NOTIFY texts as the server sends them, and received messages decoded by
// the real SIP parser for the module's unit tests.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NotifyRunLoop.h"
#include "ReInclude.h"
#include "SipLayer.h"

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
	void TakeCheckin(const ModuleHandler::CheckinRequest& request) override { checkins.push_back(request); }

	std::vector<NotifyRunLoop::IntercomCall> calls;
	std::vector<std::pair<unsigned, bool>> mutes;
	std::vector<ModuleHandler::CheckinRequest> checkins;

private:
	std::mutex mutex_;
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
