#pragma once
// The mixer amplifier ("kr-mix", model Mixer, /etc/korvane/mixer.json) and
// the power amplifier with mixer ("KR-PW...", model krpwxxx,
// /etc/korvane/pwmx.json): their configurations and bindings.
//
// DSPnodeRefMixer binds the kinds both trees share; the two leaf classes
// bind their model and report every write that changed the DSP to the
// RequestScope, which marks the configuration updated and has the settings
// file rewritten once for the request.
#include "BaseConfig.h"
#include "DSPnodeRef.h"

class Mixer;
class krpwxxx;

class DSPnodeRefMixer : public DSPnodeRef {
public:
	using DSPnodeRef::DSPnodeRef;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
};

class DSPnodeRefMXPR : public DSPnodeRefMixer {
public:
	using DSPnodeRefMixer::DSPnodeRefMixer;
	~DSPnodeRefMXPR() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefMXPR(*this); }
};

class DSPnodeRefPWMX : public DSPnodeRefMixer {
public:
	using DSPnodeRefMixer::DSPnodeRefMixer;
	~DSPnodeRefPWMX() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefPWMX(*this); }
	// Protection and the channel-1 clip line (PWMXEvents.cpp).
	AsyncEventHandler* CreateEventHandler(void* context) override;
};

class MixerConfig : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/mixer.json";
	static MixerConfig& Instance(dspconfd::Loop* loop);
	Mixer* GetAPI() { return mixer_; }
	void Deserialize() override;

	MixerConfig();  // through Instance() only

private:
	Mixer* mixer_ = nullptr;
};

class PWMXconfig : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/pwmx.json";
	static PWMXconfig& Instance(dspconfd::Loop* loop);
	krpwxxx* GetAPI() { return pwa_; }
	void Deserialize() override;

	PWMXconfig();  // through Instance() only

private:
	krpwxxx* pwa_ = nullptr;
};
