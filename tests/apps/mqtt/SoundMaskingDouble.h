/*
 * ProcessMQTTCommand stores its arguments, and tests read them back as a copy through calls() and
 * reset with clear(). One mutex guards the list in all three.
 */
#pragma once
// Stands in for the sound-masking side: records every command the link hands over.
#include "SoundMaskingHook.h"
#include "mqtt_ctx.h"

#include <mutex>
#include <string>
#include <vector>

class SoundMaskingDouble : public SoundMaskingHook {
public:
	struct Call {
		SoundMasking* sm;
		std::vector<std::string> tokens;
		mqtt_ctx* ctx;
		std::string hostname;
	};

	bool ProcessMQTTCommand(SoundMasking* sm, std::vector<std::string> tokens, mqtt_ctx* ctx) override
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// The hostname is copied at call time, so later context changes don't alter it; a null
		// context records "".
		calls_.push_back({sm, std::move(tokens), ctx, ctx ? ctx->hostname : ""});
		return true;
	}
	std::vector<Call> calls() const
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return calls_;
	}
	void clear()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		calls_.clear();
	}

private:
	mutable std::mutex mutex_;
	std::vector<Call> calls_;
};
