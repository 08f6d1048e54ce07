#pragma once
// The network amplifiers: the one-channel "kr-zr25..." (model krzr25,
// /etc/korvane/zr25p.json) and "kr-zr45p..." (krzr45, with a line input
// and the source switch, /etc/korvane/zr45p.json), and the two-port
// "kr-zr450..." (krzr450p, /etc/korvane/zr450p.json): their configurations
// and bindings.
//
// DSPnodeRefZRamplifier binds the network-amplifier strips (OutputChannelZR,
// InputChannelZR); the link speakers build on it too. The leaf classes bind
// their model and report every write that changed the DSP to the
// RequestScope (the configuration marked updated, the settings file
// rewritten once for the request).
//
// The ZR45's "NetSw", "Line"/"RB" and "Line"/"DET" nodes act on DSP words
// outside the model (the source switch, the line input's signal flag and
// detector). Each binding makes its router, flag and detector once and
// shares them with its clones, so a subscription that fires for hours makes
// no new object per firing and keeps one key. Every binding of "NetSw"
// drives the switch to the network position; every access of "DET" writes
// -50 dB and 2 s.
//
// One thread: the server's loop.
#include <memory>

#include "BaseConfig.h"
#include "DSPnodeRef.h"

class KRZR45PRouter;
class ReadbackBool;
class SignalDetect;
class krzr25;
class krzr45;
class krzr450p;

class DSPnodeRefZRamplifier : public DSPnodeRef {
public:
	using DSPnodeRef::DSPnodeRef;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
};

class DSPnodeRefZR25P : public DSPnodeRefZRamplifier {
public:
	using DSPnodeRefZRamplifier::DSPnodeRefZRamplifier;
	~DSPnodeRefZR25P() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefZR25P(*this); }
};

class DSPnodeRefZR45p : public DSPnodeRefZRamplifier {
public:
	using DSPnodeRefZRamplifier::DSPnodeRefZRamplifier;
	~DSPnodeRefZR45p() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefZR45p(*this); }

private:
	// Made at the first binding of the node, shared with its clones.
	std::shared_ptr<KRZR45PRouter> router_;
	std::shared_ptr<ReadbackBool> lineSignal_;
	std::shared_ptr<SignalDetect> lineDetect_;
};

class DSPnodeRefZR450P : public DSPnodeRef {
public:
	using DSPnodeRef::DSPnodeRef;
	~DSPnodeRefZR450P() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefZR450P(*this); }
};

class ZR25pConfig : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/zr25p.json";
	static ZR25pConfig& Instance(dspconfd::Loop* loop);
	krzr25* GetAPI() { return zr25p_; }
	void Deserialize() override;
	~ZR25pConfig() override = default;

	ZR25pConfig();  // through Instance() only

private:
	krzr25* zr25p_ = nullptr;
};

class ZR45pConfig : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/zr45p.json";
	static ZR45pConfig& Instance(dspconfd::Loop* loop);
	krzr45* GetAPI() { return zr45p_; }
	void Deserialize() override;
	~ZR45pConfig() override = default;

	ZR45pConfig();  // through Instance() only

private:
	krzr45* zr45p_ = nullptr;
};

class ZR450pConfig : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/zr450p.json";
	static ZR450pConfig& Instance(dspconfd::Loop* loop);
	krzr450p* GetAPI() { return zr450p_; }
	void Deserialize() override;
	~ZR450pConfig() override = default;

	ZR450pConfig();  // through Instance() only

private:
	krzr450p* zr450p_ = nullptr;
};
