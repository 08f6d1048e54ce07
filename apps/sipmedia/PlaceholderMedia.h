#pragma once
// Media of a call until the media half installs its factory: keeps an RTP
// port bound so the SDP is honest, and carries no audio.
#include "CallMedia.h"

class PlaceholderMedia : public CallMedia {
public:
	// Binds the first free even port in [portMin, portMax] on `ip`; null
	// when none is free.
	static std::unique_ptr<PlaceholderMedia> bind(const std::string& ip, uint16_t portMin, uint16_t portMax);
	~PlaceholderMedia() override;

	uint16_t localPort() const override { return port_; }
	[[nodiscard]] sm_status_t start(const CallMediaParams& params) override;
	void stop() override;

	bool running() const { return running_; }
	const CallMediaParams& params() const { return params_; }

private:
	PlaceholderMedia(int fd, uint16_t port) : fd_(fd), port_(port) {}
	int fd_;
	uint16_t port_;
	bool running_ = false;
	CallMediaParams params_;
};

class PlaceholderMediaFactory : public CallMediaFactory {
public:
	std::unique_ptr<CallMedia> create(sua_call_id call, const std::string& localIp, CallMediaEvents& events) override;
};
