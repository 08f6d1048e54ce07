/*
 * Connects the node trees of the M730 and OBX07 speakers to their models. A configuration's
 * constructor builds the tree and obtains the model; Initialize() then binds a node to a model
 * object found through its parent, and Process() reads or writes through that binding. A write
 * that changed something goes to RequestScope::SettingsChanged() with the configuration and model
 * it belongs to. The configurations share the single sp_Instance, so one process serves one device
 * family.
 */
#include "SpeakerConfig.h"

#include <stdexcept>
#include <typeinfo>

#include "NodeTreeParts.h"
#include "SpeakerValues.h"
#include "zeltadsp/M730V2Channels.h"
#include "zeltadsp/OBX7Channels.h"
#include "zeltadsp/m730v2.h"
#include "zeltadsp/m730v3.h"
#include "zeltadsp/obx7.h"

using namespace dspnode;
using namespace nodetree;

bool DSPnodeRefM730::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	// A parent must be bound before its children, because they find their object through it. `in`
	// is null unless the parent holds an input channel. BIND and REFUSE both leave the function,
	// so the cases need no break.
	const NodeRef_t& up = parentRef(parent);
	auto in = held<InputChannelM730V2>(up);
	switch (nr_) {
	case DSP_NODE_REF_M730V2:
	case DSP_NODE_REF_M730V3:
		BIND(Model());
	case DSP_NODE_REF_CHANNEL_INPUT:
		if (auto m = held<M730Speaker>(up))
			BIND(m->mIn1());
		REFUSE();
	case DSP_NODE_REF_VOLUME:
		if (in)
			BIND(in->mVolume());
		REFUSE();
	case DSP_NODE_REF_LEVEL:
		if (in)
			BIND(in->mLevelOut());
		REFUSE();
	case DSP_NODE_REF_LEVELIN:
		if (in)
			BIND(in->mLevelIn());
		REFUSE();
	// These nodes have no object of their own and pass on their parent's. "Talkback Threshold"
	// below "In1" takes the channel, its "Volume" takes it in turn, and Process() asks that
	// channel for the threshold. "Speaker Threshold" hands down the speaker in the same way.
	case DSP_NODE_REF_PRESET:
	case DSP_NODE_REF_PRESET_SELECTED:
	case DSP_NODE_REF_SPEAKER_THRESHOLD:
	case DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME:
	case DSP_NODE_REF_TALKBACK_THRESHOLD:
	case DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME:
	case DSP_NODE_REF_PEAK_ENVELOPE:
	case DSP_NODE_REF_PEAK_ENVELOPE_DECAY:
		BIND(up);
	case DSP_NODE_REF_NG:
	case DSP_NODE_REF_NG_THRESHOLD:
		// The speakers have no noise gate.
		REFUSE();
	default:
		return DSPnodeRef::Initialize(node, parent);
	}
}

// Returns true only for a write that changed a setting. Reading the selected preset, or writing
// something other than a string to it, returns early and never touches the settings file.
bool DSPnodeRefM730::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	bool changed;
	switch (nr_) {
	case DSP_NODE_REF_PRESET_SELECTED: {
		auto m = held<M730Speaker>(m_NodeRef);
		if (!m) {
			value.SetNull();
			return false;
		}
		if (bGet) {
			const std::string name = m->mGetPreset();
			value.SetString(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), allocator);
			return false;
		}
		if (!value.IsString()) {
			value.SetNull();
			return false;
		}
		// The length is passed along because a JSON string may contain NUL characters, at which a
		// plain C string would end.
		changed = outcome(m->mSetPreset(std::string(value.GetString(), value.GetStringLength())), value);
		break;
	}
	case DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME: {
		auto in = held<InputChannelM730V2>(m_NodeRef);
		changed = speaker::volume(in ? in->mTalkbackThreshold() : nullptr, value, bGet);
		break;
	}
	case DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME: {
		auto m = held<M730Speaker>(m_NodeRef);
		changed = speaker::volume(m ? m->mSpeakerThreshold() : nullptr, value, bGet);
		break;
	}
	case DSP_NODE_REF_PEAK_ENVELOPE_DECAY:
		changed = speaker::decay(held<InputChannelM730V2>(m_NodeRef), value, bGet);
		break;
	default:
		changed = DSPnodeRef::Process(value, allocator, bGet);
		break;
	}
	if (!changed)
		return false;
	// The virtual Config() and Model() pick the version's pair, so both M730 versions share this
	// function.
	RequestScope::SettingsChanged(Config(), Model());
	return true;
}

M730Speaker* DSPnodeRefM730V2::Model() const
{
	// Instance() ignores its loop argument, so null will do. sp_Instance is set once the
	// constructor has returned: binding a node from inside the constructor would call Instance()
	// again and begin a second construction.
	return M730V2Config::Instance(nullptr).GetAPI();
}

BaseConfig& DSPnodeRefM730V2::Config() const
{
	return M730V2Config::Instance(nullptr);
}

M730Speaker* DSPnodeRefM730V3::Model() const
{
	return M730V3Config::Instance(nullptr).GetAPI();
}

BaseConfig& DSPnodeRefM730V3::Config() const
{
	return M730V3Config::Instance(nullptr);
}

bool DSPnodeRefOBX07::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	auto in = held<InputChannelOBX7>(up);
	switch (nr_) {
	case DSP_NODE_REF_OBX07:
		BIND(OBX07Config::Instance(nullptr).GetAPI());
	case DSP_NODE_REF_CHANNEL_INPUT:
		if (auto m = held<obx7>(up))
			BIND(m->mIn1());
		REFUSE();
	// Unlike on the M730, the noise gate is an object of its own here, so its node is bound to
	// that and not to the speaker.
	case DSP_NODE_REF_NG:
		if (auto m = held<obx7>(up))
			BIND(m->mNG());
		REFUSE();
	case DSP_NODE_REF_VOLUME:
		if (in)
			BIND(in->mVolume());
		REFUSE();
	case DSP_NODE_REF_LEVEL:
		if (in)
			BIND(in->mLevelOut());
		REFUSE();
	case DSP_NODE_REF_LEVELIN:
		if (in)
			BIND(in->mLevelIn());
		REFUSE();
	default:
		return DSPnodeRef::Initialize(node, parent);
	}
}

bool DSPnodeRefOBX07::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	// All values go through the base class; what is added here is reporting a change against this
	// configuration and its model.
	if (!DSPnodeRef::Process(value, allocator, bGet))
		return false;
	auto& config = OBX07Config::Instance(nullptr);
	RequestScope::SettingsChanged(config, config.GetAPI());
	return true;
}

#undef BIND
#undef REFUSE

namespace {

// Both M730 versions have the same nodes. R supplies the class whose Model() and Config() reach
// the right version, and `kind` marks the top node that Initialize() binds to the model.
template <class R>
DSPconfigNode speakerTree(const char* top, K::NODE_REF_T kind)
{
	return root<R>(plain<R>(
		top, kind,
		{plain<R>("Preset", K::DSP_NODE_REF_PRESET, {plain<R>("Selected", K::DSP_NODE_REF_PRESET_SELECTED)}),
		 plain<R>("In1", K::DSP_NODE_REF_CHANNEL_INPUT,
			  {plain<R>("Volume", K::DSP_NODE_REF_VOLUME),
			   plain<R>("Talkback Threshold", K::DSP_NODE_REF_TALKBACK_THRESHOLD,
				    {plain<R>("Volume", K::DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME)}),
			   plain<R>("Peak Envelope", K::DSP_NODE_REF_PEAK_ENVELOPE,
				    {plain<R>("Decay", K::DSP_NODE_REF_PEAK_ENVELOPE_DECAY)}),
			   plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN), plain<R>("Level", K::DSP_NODE_REF_LEVEL)}),
		 plain<R>("Speaker Threshold", K::DSP_NODE_REF_SPEAKER_THRESHOLD,
			  {plain<R>("Volume", K::DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME)}),
		 plain<R>("Noise Gate", K::DSP_NODE_REF_NG, {plain<R>("Threshold", K::DSP_NODE_REF_NG_THRESHOLD)})}));
}

// Has no presets, talkback or speaker thresholds, or peak envelope. The noise gate's "Threshold"
// is the one kind here that DSPnodeRefOBX07::Initialize() leaves to the base class.
DSPconfigNode obx07Tree()
{
	using R = DSPnodeRefOBX07;
	return root<R>(plain<R>(
		"obx07", K::DSP_NODE_REF_OBX07,
		{plain<R>("In1", K::DSP_NODE_REF_CHANNEL_INPUT,
			  {plain<R>("Volume", K::DSP_NODE_REF_VOLUME), plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN),
			   plain<R>("Level", K::DSP_NODE_REF_LEVEL)}),
		 plain<R>("Noise Gate", K::DSP_NODE_REF_NG, {plain<R>("Threshold", K::DSP_NODE_REF_NG_THRESHOLD)})}));
}

// `existing` is the typeName set by whichever configuration was created first. With --device
// kr-obx07 followed by --device kr-m730v2, the text names M1730v2Config as refused and OBX07Config
// as existing; dspconfdMain() prints it and returns 1.
[[noreturn]] void refuseSecond(const char* name, const std::string& existing)
{
	throw std::runtime_error(std::string("Can not create an instance of ") + name + " " + " while an instance of " +
				 existing + " exists!");
}

}  // namespace

// The speakers' refusals name classes of their own: the texts are kept.
M730V2Config& M730V2Config::Instance(dspconfd::Loop*)
{
	// The name and type are set before construction, so they are already in place while the
	// constructor runs.
	if (!sp_Instance) {
		typeName = "M730V2Config";
		typeID = APPLIANCE_TYPE_M730V2;
		sp_Instance = new M730V2Config();
	}
	// Compares the exact class of the existing object, which is what makes the static_cast below
	// valid.
	if (typeid(*sp_Instance) != typeid(M730V2Config))
		refuseSecond("M1730v2Config", typeName);
	return static_cast<M730V2Config&>(*sp_Instance);
}

M730V2Config::M730V2Config() : BaseConfig(speakerTree<DSPnodeRefM730V2>("m730v2", DSPnodeRef::DSP_NODE_REF_M730V2))
{
	m730v2_ = m730v2::mGetInstance(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

void M730V2Config::Deserialize()
{
	m730v2_->mDeserialize();
}

M730V3Config& M730V3Config::Instance(dspconfd::Loop*)
{
	if (!sp_Instance) {
		typeName = "M730V3Config";
		typeID = APPLIANCE_TYPE_M730V3;
		sp_Instance = new M730V3Config();
	}
	if (typeid(*sp_Instance) != typeid(M730V3Config))
		refuseSecond("M1730v3Config", typeName);
	return static_cast<M730V3Config&>(*sp_Instance);
}

M730V3Config::M730V3Config() : BaseConfig(speakerTree<DSPnodeRefM730V3>("m730v3", DSPnodeRef::DSP_NODE_REF_M730V3))
{
	// Created with new and therefore freed in the destructor; the m730v2 and obx7 models come from
	// mGetInstance() instead.
	m730v3_ = new m730v3(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

M730V3Config::~M730V3Config()
{
	delete m730v3_;
}

void M730V3Config::Deserialize()
{
	m730v3_->mDeserialize();
}

OBX07Config& OBX07Config::Instance(dspconfd::Loop*)
{
	if (!sp_Instance) {
		typeName = "OBX07Config";
		typeID = APPLIANCE_TYPE_OBX07;
		sp_Instance = new OBX07Config();
	}
	// On a repeated call for the same device this passes and the existing object is returned, so
	// giving the same --device twice does no harm.
	if (typeid(*sp_Instance) != typeid(OBX07Config))
		refuseSecond("OBX07Config", typeName);
	return static_cast<OBX07Config&>(*sp_Instance);
}

OBX07Config::OBX07Config() : BaseConfig(obx07Tree())
{
	obx07_ = obx7::mGetInstance(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

void OBX07Config::Deserialize()
{
	obx07_->mDeserialize();
}
