#pragma once
// The link speakers "kr-lnk25p2..." (model krlnk25p2,
// /etc/korvane/kr-lnk25p2.json) and the desk station "kr-rkt07..."
// (krrkt07, /etc/korvane/kr-rkt07.json): their configurations and
// bindings. Both drive one network-amplifier output strip, so their
// bindings build on DSPnodeRefZRamplifier; the desk station adds its input
// strip and the talkback and speaker thresholds.
//
// The desk station model puts its fixed loudspeaker tuning on "Ch1" at every
// start: edits of those blocks are saved but last only until the next start.
//
// One thread: the server's loop.
#include "BaseConfig.h"
#include "ZRamplifierConfig.h"

class krlnk25p2;
class krrkt07;

class DSPnodeRefLNK25P2 : public DSPnodeRefZRamplifier {
public:
	using DSPnodeRefZRamplifier::DSPnodeRefZRamplifier;
	~DSPnodeRefLNK25P2() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefLNK25P2(*this); }
};

class DSPnodeRefRKT07 : public DSPnodeRefZRamplifier {
public:
	using DSPnodeRefZRamplifier::DSPnodeRefZRamplifier;
	~DSPnodeRefRKT07() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefRKT07(*this); }
};

class LNK25P2Config : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/kr-lnk25p2.json";
	static LNK25P2Config& Instance(dspconfd::Loop* loop);
	krlnk25p2* GetAPI() { return _lnk; }
	void Deserialize() override;
	~LNK25P2Config() override;

	LNK25P2Config();  // through Instance() only

private:
	krlnk25p2* _lnk = nullptr;  // owned
};

class RKT07Config : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/kr-rkt07.json";
	static RKT07Config& Instance(dspconfd::Loop* loop);
	krrkt07* GetAPI() { return _rkt; }
	void Deserialize() override;
	~RKT07Config() override;

	RKT07Config();  // through Instance() only

private:
	krrkt07* _rkt = nullptr;  // owned
};
