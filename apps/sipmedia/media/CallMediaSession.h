#pragma once
// The media of a SIP call: an RTP stream on its own socket pair, its port
// in the conference bridge once the offer/answer is done. Installing the
// factory makes every new call use it.
#include "CallMedia.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"

#include <memory>

class CallMediaSession : public CallMedia {
public:
	CallMediaSession(sua_call_id call, std::unique_ptr<MediaTransport> tp, CallMediaEvents& events);
	~CallMediaSession() override;

	uint16_t localPort() const override;
	[[nodiscard]] sm_status_t start(const CallMediaParams& params) override;
	void stop() override;
	int confSlot() const override { return slot_; }
	void* stream() override { return stream_; }
	MediaStream* mediaStream() { return stream_; }

private:
	// Whom a digit goes to. The media thread may still hold it in the
	// pass after stop(), so it is freed with the stream, not the session.
	struct DtmfTarget {
		sua_call_id call;
		CallMediaEvents* events;
	};
	static void onDtmf(void* arg, int digit);

	sua_call_id call_;
	std::unique_ptr<MediaTransport> tp_;
	CallMediaEvents& events_;
	DtmfTarget* dtmf_ = nullptr;
	MediaStream* stream_ = nullptr;
	int slot_ = -1;
};

class KorvaneCallMediaFactory : public CallMediaFactory {
public:
	std::unique_ptr<CallMedia> create(sua_call_id call, const std::string& localIp,
					  CallMediaEvents& events) override;
};

// Makes calls carry audio through the bridge from now on.
void media_install_call_media();
