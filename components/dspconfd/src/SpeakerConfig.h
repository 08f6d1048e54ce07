#pragma once
// The network speakers "kr-m730v2..." (model m730v2,
// /etc/korvane/m730v2.json) and "kr-m730v3..." (m730v3,
// /etc/korvane/m730v3.json) and the call box "kr-obx07..." (obx7,
// /etc/korvane/obx07.json): their configurations and bindings.
//
// The speakers' trees carry "Noise Gate" but the speakers have no gate:
// that key is refused as unknown. Every write that changed the DSP goes to
// the RequestScope (the configuration marked updated, the settings file
// rewritten once for the request); a "Selected" write of the tuning already
// selected applies it again but saves nothing.
//
// One thread: the server's loop.
#include "BaseConfig.h"
#include "DSPnodeRef.h"

class M730Speaker;
class m730v2;
class m730v3;
class obx7;

// What both speaker bindings share; each leaf names its configuration.
class DSPnodeRefM730 : public DSPnodeRef {
public:
	using DSPnodeRef::DSPnodeRef;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;

protected:
	virtual M730Speaker* Model() const = 0;
	virtual BaseConfig& Config() const = 0;
};

class DSPnodeRefM730V2 : public DSPnodeRefM730 {
public:
	using DSPnodeRefM730::DSPnodeRefM730;
	~DSPnodeRefM730V2() override = default;
	DSPnodeRef* Clone() const override { return new DSPnodeRefM730V2(*this); }

protected:
	M730Speaker* Model() const override;
	BaseConfig& Config() const override;
};

class DSPnodeRefM730V3 : public DSPnodeRefM730 {
public:
	using DSPnodeRefM730::DSPnodeRefM730;
	~DSPnodeRefM730V3() override = default;
	DSPnodeRef* Clone() const override { return new DSPnodeRefM730V3(*this); }

protected:
	M730Speaker* Model() const override;
	BaseConfig& Config() const override;
};

class DSPnodeRefOBX07 : public DSPnodeRef {
public:
	using DSPnodeRef::DSPnodeRef;
	~DSPnodeRefOBX07() override = default;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
	DSPnodeRef* Clone() const override { return new DSPnodeRefOBX07(*this); }
};

class M730V2Config : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/m730v2.json";
	static M730V2Config& Instance(dspconfd::Loop* loop);
	m730v2* GetAPI() { return m730v2_; }
	void Deserialize() override;
	~M730V2Config() override = default;

	M730V2Config();  // through Instance() only

private:
	m730v2* m730v2_ = nullptr;
};

class M730V3Config : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/m730v3.json";
	static M730V3Config& Instance(dspconfd::Loop* loop);
	m730v3* GetAPI() { return m730v3_; }
	void Deserialize() override;
	~M730V3Config() override;

	M730V3Config();  // through Instance() only

private:
	m730v3* m730v3_ = nullptr;  // owned
};

class OBX07Config : public BaseConfig {
public:
	static constexpr const char* kSettingsPath = "/etc/korvane/obx07.json";
	static OBX07Config& Instance(dspconfd::Loop* loop);
	obx7* GetAPI() { return obx07_; }
	void Deserialize() override;
	~OBX07Config() override = default;

	OBX07Config();  // through Instance() only

private:
	obx7* obx07_ = nullptr;
};
