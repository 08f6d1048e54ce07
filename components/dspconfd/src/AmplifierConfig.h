#pragma once
// The two- and four-channel amplifiers of both generations: their
// configurations (request tree, model, settings file shared with the web
// front end, the first generation's standby poll) and their bindings.
//
// Binding layers: DSPnodeRefAmplifier (kinds of both generations), the
// generation classes, and one class per model, which binds the model's
// lines, sensors and strips, owns the model's edge handlers and reports a
// change to the RequestScope (which saves the settings file).
//
// Edge handlers: one per watched line and per process, re-targeted to the
// newest subscription; they live for the process, so a subscription that
// ends never frees a handler that another watch still uses.
//
// One thread: the server's loop.
#include <memory>
#include <string>

#include "BaseConfig.h"
#include "DSPnodeRef.h"
#include "Loop.h"

class ampg1_2C;
class ampg1_4C;
class ampg2_2C;
class ampg2_4C;

class DSPnodeRefAmplifier : public DSPnodeRef {
public:
	using DSPnodeRef::DSPnodeRef;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
};

class DSPnodeRefG1Amplifier : public DSPnodeRefAmplifier {
public:
	using DSPnodeRefAmplifier::DSPnodeRefAmplifier;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
};

class DSPnodeRefG2Amplifier : public DSPnodeRefAmplifier {
public:
	using DSPnodeRefAmplifier::DSPnodeRefAmplifier;
	bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;
	bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;
};

#define DSPCONFD_AMP_REF(Name, Base)                                                                  \
	class Name : public Base {                                                                    \
	public:                                                                                       \
		using Base::Base;                                                                     \
		~Name() override = default;                                                           \
		bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent) override;     \
		bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet) override;  \
		DSPnodeRef* Clone() const override { return new Name(*this); }                        \
		AsyncEventHandler* CreateEventHandler(void* context) override;                        \
	};

DSPCONFD_AMP_REF(DSPnodeRefAmplifier2ChannelG1, DSPnodeRefG1Amplifier)
DSPCONFD_AMP_REF(DSPnodeRefAmplifier4ChannelG1, DSPnodeRefG1Amplifier)
DSPCONFD_AMP_REF(DSPnodeRefAmplifier2ChannelG2, DSPnodeRefG2Amplifier)
DSPCONFD_AMP_REF(DSPnodeRefAmplifier4ChannelG2, DSPnodeRefG2Amplifier)
#undef DSPCONFD_AMP_REF

// Every 500 ms from activation: the first generation's standby poll.
class PowerSaveTimer {
public:
	explicit PowerSaveTimer(dspconfd::Loop& loop) : loop_(loop) {}
	virtual ~PowerSaveTimer() = default;
	virtual void PowerSaveDriver() = 0;
	void ActivatePowerSaver(bool on);

private:
	dspconfd::Loop& loop_;
	std::unique_ptr<dspconfd::Timer> psTimer_;
};

template <class Model>
class AmplifierConfig : public BaseConfig {
public:
	// The model; the first call builds it (program download, settings
	// file), then shares the settings file with the web front end.
	Model* GetAPI();
	void ReloadPresets() override;
	void Deserialize() override;

protected:
	AmplifierConfig(const DSPconfigNode& root, const char* settings, bool presetFolder)
		: BaseConfig(root), settings_(settings), presetFolder_(presetFolder)
	{
		Share();
	}
	void Share() const;

	const char* settings_;
	bool presetFolder_;
	Model* model_ = nullptr;
	std::unique_ptr<PowerSaveTimer> psd_;
};

#define DSPCONFD_AMP_CONFIG(Name, Model)                       \
	class Name : public AmplifierConfig<Model> {           \
	public:                                                \
		static Name& Instance(dspconfd::Loop* loop);   \
		Name();  /* through Instance() only */         \
	};

DSPCONFD_AMP_CONFIG(Amplifier2ChannelG1Config, ampg1_2C)
DSPCONFD_AMP_CONFIG(Amplifier4ChannelG1Config, ampg1_4C)
DSPCONFD_AMP_CONFIG(Amplifier2ChannelG2Config, ampg2_2C)
DSPCONFD_AMP_CONFIG(Amplifier4ChannelG2Config, ampg2_4C)
#undef DSPCONFD_AMP_CONFIG
