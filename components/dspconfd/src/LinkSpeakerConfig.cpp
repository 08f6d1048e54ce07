/*
 * Ties the nodes of two settings trees to the parts of the models they control. As the request
 * walk goes down a tree, Initialize picks the model part from the node's kind and its parent, and
 * Process then reads or writes the value. A write that took effect is reported to the current
 * RequestScope, which saves the settings when it ends. The two config singletons own the models
 * and hand the trees to BaseConfig, while the bindings fetch the model through Instance() at each
 * call.
 */
#include "LinkSpeakerConfig.h"

#include "NodeTreeParts.h"
#include "SpeakerValues.h"
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/krlnk25p2.h"
#include "zeltadsp/krrkt07.h"

using namespace dspnode;
using namespace nodetree;

bool DSPnodeRefLNK25P2::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	// Instance() ignores its loop argument, so a binding, which has no loop, can pass nullptr.
	krlnk25p2* model = LNK25P2Config::Instance(nullptr).GetAPI();
	switch (nr_) {
	case DSP_NODE_REF_LNK25P2:
	case DSP_NODE_REF_CHANNEL_PORT:
		// No break follows, here or in the other cases: they count on BIND leaving the function.
		BIND(model);
	case DSP_NODE_REF_CHANNEL_OUTPUT:
		BIND(model->mChannel());
	case DSP_NODE_REF_MUTE:
		// The same kind sits under different parents, so the parent decides what is muted. Under
		// any other parent the base class gets its chance below.
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkMute() : model->mLineMute());
		break;
	case DSP_NODE_REF_VOLUME:
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkVol() : model->mLineVol());
		break;
	default:
		break;
	}
	return DSPnodeRefZRamplifier::Initialize(node, parent);
}

bool DSPnodeRefLNK25P2::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	if (!DSPnodeRefZRamplifier::Process(value, allocator, bGet))
		return false;
	auto& config = LNK25P2Config::Instance(nullptr);
	RequestScope::SettingsChanged(config, config.GetAPI());
	return true;
}

bool DSPnodeRefRKT07::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	krrkt07* model = RKT07Config::Instance(nullptr).GetAPI();
	const NodeRef_t& up = parentRef(parent);
	const auto parentIs = parentKind(parent);
	// Reads what the parent was bound to, so the parent must be initialized first, as the walk
	// from the root does. It is tested before use below because most parents hold something else.
	auto in = held<InputChannelRKT07>(up);
	switch (nr_) {
	case DSP_NODE_REF_RKT07:
	case DSP_NODE_REF_CHANNEL_PORT:
		BIND(model);
	case DSP_NODE_REF_CHANNEL_INPUT:
		BIND(model->mInputChannel());
	case DSP_NODE_REF_CHANNEL_OUTPUT:
		BIND(model->mChannel());
	case DSP_NODE_REF_MUTE:
		if (parentIs == DSP_NODE_REF_CHANNEL_INPUT && in)
			BIND(in->mMute());
		if (parentIs == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkMute() : model->mLineMute());
		break;
	case DSP_NODE_REF_VOLUME:
		if (parentIs == DSP_NODE_REF_CHANNEL_INPUT && in)
			BIND(in->mVolume());
		if (parentIs == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkVol() : model->mLineVol());
		break;
	case DSP_NODE_REF_LEVEL:
		if (parentIs == DSP_NODE_REF_CHANNEL_INPUT && in)
			BIND(in->mLevelOut());
		break;
	case DSP_NODE_REF_LEVELIN:
		if (parentIs == DSP_NODE_REF_CHANNEL_INPUT && in)
			BIND(in->mLevelIn());
		break;
	case DSP_NODE_REF_TALKBACK_THRESHOLD:
	case DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME:
	case DSP_NODE_REF_SPEAKER_THRESHOLD:
	case DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME:
	case DSP_NODE_REF_PEAK_ENVELOPE:
	case DSP_NODE_REF_PEAK_ENVELOPE_DECAY:
		// These nodes pass their parent's binding down. "Talkback Threshold" under "In1" takes the
		// input channel, and its "Volume" takes the same again; Process goes through the model for
		// the values.
		BIND(up);
	default:
		break;
	}
	return DSPnodeRefZRamplifier::Initialize(node, parent);
}

bool DSPnodeRefRKT07::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	krrkt07* model = RKT07Config::Instance(nullptr).GetAPI();
	bool changed;
	switch (nr_) {
	case DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME:
		changed = speaker::volume(model->mInputChannel()->mTalkbackThreshold(), value, bGet);
		break;
	case DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME:
		changed = speaker::volume(model->mSpeakerThreshold(), value, bGet);
		break;
	case DSP_NODE_REF_PEAK_ENVELOPE_DECAY:
		changed = speaker::decay(model->mInputChannel(), value, bGet);
		break;
	default:
		changed = DSPnodeRefZRamplifier::Process(value, allocator, bGet);
		break;
	}
	// On false nothing is marked as changed, so no save is asked for.
	if (!changed)
		return false;
	RequestScope::SettingsChanged(RKT07Config::Instance(nullptr), model);
	return true;
}

#undef BIND
#undef REFUSE

namespace {

DSPconfigNode lnk25p2Tree()
{
	using R = DSPnodeRefLNK25P2;
	// The strip is built with R too, so its mute and volume nodes reach the overrides above
	// instead of the base class alone.
	return root<R>(plain<R>("kr-lnk25p2", K::DSP_NODE_REF_LNK25P2, {zrOutputStrip<R>()}));
}

DSPconfigNode rkt07Tree()
{
	using R = DSPnodeRefRKT07;
	// The strings are the keys a request is matched against, so renaming one makes the walk refuse
	// requests that use the old key.
	return root<R>(plain<R>(
		"kr-rkt07", K::DSP_NODE_REF_RKT07,
		{plain<R>("In1", K::DSP_NODE_REF_CHANNEL_INPUT,
			  {plain<R>("Name", K::DSP_NODE_REF_CHANNEL_INPUT_LABEL),
			   plain<R>("Color", K::DSP_NODE_REF_CHANNEL_INPUT_COLOR),
			   plain<R>("LineInMute", K::DSP_NODE_REF_MUTE), plain<R>("Volume", K::DSP_NODE_REF_VOLUME),
			   plain<R>("Talkback Threshold", K::DSP_NODE_REF_TALKBACK_THRESHOLD,
				    {plain<R>("Volume", K::DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME)}),
			   plain<R>("Peak Envelope", K::DSP_NODE_REF_PEAK_ENVELOPE,
				    {plain<R>("Decay", K::DSP_NODE_REF_PEAK_ENVELOPE_DECAY)}),
			   plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN), plain<R>("Level", K::DSP_NODE_REF_LEVEL)}),
		 zrOutputStrip<R>(),
		 plain<R>("Speaker Threshold", K::DSP_NODE_REF_SPEAKER_THRESHOLD,
			  {plain<R>("Volume", K::DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME)})}));
}

}  // namespace

// The tree is built before the model exists, so building it must not touch the model.
LNK25P2Config::LNK25P2Config() : BaseConfig(lnk25p2Tree())
{
	_lnk = new krlnk25p2(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

LNK25P2Config::~LNK25P2Config()
{
	delete _lnk;
}

LNK25P2Config& LNK25P2Config::Instance(dspconfd::Loop*)
{
	return InstanceOf<LNK25P2Config>("LNK25P2Config", APPLIANCE_TYPE_LNK25P2);
}

void LNK25P2Config::Deserialize()
{
	// Works on the existing model, so pointers from GetAPI() stay valid.
	_lnk->mDeserialize();
}

RKT07Config::RKT07Config() : BaseConfig(rkt07Tree())
{
	_rkt = new krrkt07(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

RKT07Config::~RKT07Config()
{
	// Runs before the BaseConfig part is destroyed, so that teardown must not use the model.
	delete _rkt;
}

RKT07Config& RKT07Config::Instance(dspconfd::Loop*)
{
	return InstanceOf<RKT07Config>("RKT07Config", APPLIANCE_TYPE_RKT07);
}

void RKT07Config::Deserialize()
{
	_rkt->mDeserialize();
}
