/*
 * Builds the node trees of three amplifier models and ties their nodes to the DSP objects behind
 * them. A tree built at the bottom goes to BaseConfig in the constructor, which then fetches the
 * model singleton. Initialize() turns a node's kind and its parent's bound object into its own
 * object, so parents have to be bound before their children. Process() then reads or writes that
 * object and, when it returns true, hands the configuration and model to RequestScope as changed.
 * ZR25 and ZR45 handle their special kinds first and leave the rest to DSPnodeRefZRamplifier,
 * while ZR450P has different strip types and resolves its kinds itself.
 */
#include "ZRamplifierConfig.h"

#include "NodeTreeParts.h"
#include "zeltadsp/EQParametric5.h"
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/InputChannelZR.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/ZR450PChannels.h"
#include "zeltadsp/krzr25.h"
#include "zeltadsp/krzr450p.h"
#include "zeltadsp/krzr45.h"
#include "zeltadsp/krzr45Router.h"
#include "zeltadsp/NetworkModelAddresses.h"

using namespace dspnode;
using namespace nodetree;

namespace {

// The label and colour of any strip these trees hold.
ChannelLabel* labelOf(const NodeRef_t& ref)
{
	// The strip types are tried one by one because a reference holds one type at a time; a match
	// converts to its ChannelLabel base. A reference that holds none of them yields null.
	if (auto s = held<OutputChannelZR>(ref))
		return s;
	if (auto s = held<InputChannelZR>(ref))
		return s;
	if (auto s = held<InputChannelRKT07>(ref))
		return s;
	if (auto s = held<InputChannelZR450P>(ref))
		return s;
	if (auto s = held<OutputChannelZR450P>(ref))
		return s;
	return nullptr;
}

// Picks a stage by its number in the key. The tree's pattern "S([1-5])" lets only 1 to 5 through,
// so "S3" gives mStage3(); 1 and any number outside 2 to 5 land on mStage1().
EQChannel* stageOf(EQParametric5& eq, int n)
{
	switch (n) {
	case 2: return eq.mStage2();
	case 3: return eq.mStage3();
	case 4: return eq.mStage4();
	case 5: return eq.mStage5();
	default: return eq.mStage1();
	}
}

}  // namespace

// Resolves a node from the strip its parent is bound to. At most one of `out` and `in` is set, and
// a kind the strip at hand does not have is refused rather than bound. BIND and REFUSE leave the
// function, which is why the cases carry no break.
bool DSPnodeRefZRamplifier::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	OutputChannelZR* out = held<OutputChannelZR>(up);
	InputChannelZR* in = held<InputChannelZR>(up);
	switch (nr_) {
	case DSP_NODE_REF_CHANNEL_INPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_INPUT_COLOR:
	case DSP_NODE_REF_CHANNEL_OUTPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_OUTPUT_COLOR:
		BIND(labelOf(up));
	case DSP_NODE_REF_MUTE:
		if (out)
			BIND(out->mMute());
		if (in)
			BIND(in->mMute());
		REFUSE();
	case DSP_NODE_REF_VOLUME:
		if (out)
			BIND(out->mVolume());
		if (in)
			BIND(in->mVolume());
		REFUSE();
	case DSP_NODE_REF_LIMTR:
		if (out)
			BIND(out->mLimiter());
		if (in)
			BIND(in->mLimiter());
		REFUSE();
	case DSP_NODE_REF_LEVEL:
		if (out)
			BIND(out->mLevel());
		if (in)
			BIND(in->mLevelOut());
		REFUSE();
	case DSP_NODE_REF_LEVELIN:
		if (out)
			BIND(out->mLevelIn());
		if (in)
			BIND(in->mLevelIn());
		REFUSE();
	case DSP_NODE_REF_CLIP:
		if (in)
			BIND(in->mClip());
		if (out)
			BIND(out->mClip());
		REFUSE();
	// The equalizer and the compressor exist only on output strips here; under an input strip they
	// are refused.
	case DSP_NODE_REF_EQP:
		if (out)
			BIND(out->mEqParametric());
		REFUSE();
	case DSP_NODE_REF_COMP:
		if (out)
			BIND(out->mCompressor());
		REFUSE();
	// The signal node binds to the strip itself, not to an object of its own. Its children
	// (detected, threshold, trigger) look at their parent's object and so still find the strip one
	// level further down.
	case DSP_NODE_REF_SIGNAL_INPUT:
	case DSP_NODE_REF_SIGNAL_OUTPUT:
		if (out || in)
			BIND(up);
		REFUSE();
	case DSP_NODE_REF_SIGNAL_DETECTED:
		if (out)
			BIND(out->mSignalPresent());
		if (in)
			BIND(in->mSignalPresent());
		REFUSE();
	// Threshold and trigger time are two settings of one SignalDetect object, so both nodes bind
	// to it and only nr_ tells them apart later.
	case DSP_NODE_REF_SIGNAL_THRESHOLD:
	case DSP_NODE_REF_SIGNAL_TRIGGER:
		if (out)
			BIND(out->mSignalDetect());
		if (in)
			BIND(in->mSignalDetect());
		REFUSE();
	// One kind serves both filters, and the key's first token decides: one that starts with "H"
	// takes mHP(), anything else mLP(). The casts give both the same bound type, Crossover,
	// whichever filter it is.
	case DSP_NODE_REF_HPLP:
		if (!out || node.token.empty())
			REFUSE();
		if (node.token[0].starts_with("H"))
			BIND(static_cast<Crossover*>(out->mHP()));
		BIND(static_cast<Crossover*>(out->mLP()));
	// Kinds not resolved from a strip go to the general binding.
	default:
		return DSPnodeRef::Initialize(node, parent);
	}
}

bool DSPnodeRefZRamplifier::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	// Labels and colours are the base's too: every write of one is a change.
	return DSPnodeRef::Process(value, allocator, bGet);
}

// Handles what hangs off the model rather than off a strip, then falls back to the shared
// amplifier binding.
bool DSPnodeRefZR25P::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	krzr25* model = ZR25pConfig::Instance(nullptr).GetAPI();
	switch (nr_) {
	// A port has no object of its own: its mute and volume are members of the model, so the port
	// node binds to the model and its children ask speakerPort() which pair they mean.
	case DSP_NODE_REF_ZR25:
	case DSP_NODE_REF_CHANNEL_PORT:
		BIND(model);
	case DSP_NODE_REF_CHANNEL_OUTPUT:
		BIND(model->mChannel1());
	// The same kind is used below a port and below a strip. Only under a port is it the speaker's
	// or the line's mute; otherwise the break leads to the base, which takes the strip's mute.
	case DSP_NODE_REF_MUTE:
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkMute() : model->mLineMute());
		break;
	case DSP_NODE_REF_VOLUME:
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkVolume() : model->mLineVolume());
		break;
	default:
		break;
	}
	return DSPnodeRefZRamplifier::Initialize(node, parent);
}

// False from the base covers reads and refused writes, so those return before the configuration is
// reported as changed.
bool DSPnodeRefZR25P::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	if (!DSPnodeRefZRamplifier::Process(value, allocator, bGet))
		return false;
	auto& config = ZR25pConfig::Instance(nullptr);
	RequestScope::SettingsChanged(config, config.GetAPI());
	return true;
}

bool DSPnodeRefZR45p::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	using namespace zeltadsp::addresses;
	krzr45* model = ZR45pConfig::Instance(nullptr).GetAPI();
	switch (nr_) {
	case DSP_NODE_REF_ZR45:
	case DSP_NODE_REF_CHANNEL_PORT:
		BIND(model);
	case DSP_NODE_REF_SIGNAL_NETWORK:
	case DSP_NODE_REF_LINE:
		// They hold no object of their own (the switch is read through the
		// model), so a subscription of one is keyed by its node and meets
		// no other.
		configNode_ = &node;
		m_NodeRef = std::monostate{};
		return true;
	// The readback object is built at the first binding and reused at later ones. The node
	// reference gets only the raw pointer, so lineSignal_ has to keep the object alive as long as
	// the binding is used.
	case DSP_NODE_REF_LINE_RB:
		if (!lineSignal_)
			lineSignal_ = std::make_shared<ReadbackBool>(kZR45RouterSignalPresent, true, true);
		BIND(lineSignal_.get());
	// Owned in the same way as the readback above. The start values, -50 and 2.0 seconds, are the
	// ones Process() sets again, so the two places must be changed together.
	case DSP_NODE_REF_LINE_DET:
		if (!lineDetect_)
			lineDetect_ = std::make_shared<SignalDetect>(kZR45RouterSignalDetect, -50, 2.0f, true);
		BIND(lineDetect_.get());
	case DSP_NODE_REF_NET_SW:
		// A new router selects the network position when it is built; a
		// kept one is told to, so every binding ends there.
		if (!router_)
			router_ = std::make_shared<KRZR45PRouter>();
		else
			router_->mSetMode(eKRZR45RouterSW_NETWORK);
		BIND(router_.get());
	case DSP_NODE_REF_CHANNEL_INPUT:
		BIND(model->mInput1());
	case DSP_NODE_REF_CHANNEL_OUTPUT:
		BIND(model->mChannel1());
	// The signal gain belongs to the input strip, so this node is refused under any other parent.
	case DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN:
		if (auto in = held<InputChannelZR>(parentRef(parent)))
			BIND(in->mSignalGain1());
		REFUSE();
	case DSP_NODE_REF_MUTE:
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkMute() : model->mLineMute());
		break;
	case DSP_NODE_REF_VOLUME:
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_PORT)
			BIND(speakerPort(parent) ? model->mSpkVolume() : model->mLineVolume());
		break;
	default:
		break;
	}
	return DSPnodeRefZRamplifier::Initialize(node, parent);
}

// The four kinds in the switch are answered here and return false, so using them never marks the
// configuration as changed. Everything else takes the shared path and is reported when it changed
// something.
bool DSPnodeRefZR45p::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	switch (nr_) {
	case DSP_NODE_REF_SIGNAL_NETWORK:
		// The switch away from its default position means network audio.
		if (bGet)
			value.SetBool(!ZR45pConfig::Instance(nullptr).GetAPI()->mGetSWPosNet());
		else
			value.SetNull();
		return false;
	case DSP_NODE_REF_NET_SW: {
		auto router = held<KRZR45PRouter>(m_NodeRef);
		// The switch can only be written: a read, a value that is not an integer or a negative one
		// is answered with null and leaves the router alone.
		if (bGet || !router || !value.IsInt() || value.GetInt() < 0) {
			value.SetNull();
			return false;
		}
		// The client's value is echoed whatever the switch made of it.
		router->mSetMode(static_cast<uint8_t>(value.GetInt()));
		return false;
	}
	case DSP_NODE_REF_LINE_RB:
		if (auto rb = held<ReadbackBool>(m_NodeRef))
			value.SetBool(rb->mGetValue());
		else
			value.SetNull();
		return false;
	// Any access, read or write, sets the detector back to its fixed threshold and trigger time.
	// The client's value is neither used nor altered, so it goes back as it came.
	case DSP_NODE_REF_LINE_DET:
		if (auto det = held<SignalDetect>(m_NodeRef)) {
			det->mSetThreshold(-50);
			det->mSetTriggerTimeS(2.0f);
		}
		return false;
	default:
		break;
	}
	if (!DSPnodeRefZRamplifier::Process(value, allocator, bGet))
		return false;
	auto& config = ZR45pConfig::Instance(nullptr);
	RequestScope::SettingsChanged(config, config.GetAPI());
	return true;
}

// Resolves this model's kinds without the shared amplifier binding, because its strips are of
// types that binding does not look for, except for labels and colours.
bool DSPnodeRefZR450P::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	auto in = held<InputChannelZR450P>(up);
	auto out = held<OutputChannelZR450P>(up);
	krzr450p* model = ZR450pConfig::Instance(nullptr).GetAPI();
	// The number captured by the key's pattern: "In2" gives 2 through "In([1-2])", and "S4" gives
	// 4 through "S([1-5])". Only the strip and stage kinds use it.
	const int n = tokenInt(node, 1);
	switch (nr_) {
	case DSP_NODE_REF_ZR450P:
		BIND(model);
	case DSP_NODE_REF_CHANNEL_INPUT:
		// The number is checked again although the pattern already limits it, so that a value
		// other than 1 or 2 is refused instead of ending up on the second strip.
		if (n == 1 || n == 2)
			BIND(n == 1 ? model->mIN1() : model->mIN2());
		REFUSE();
	case DSP_NODE_REF_CHANNEL_OUTPUT:
		if (n == 1 || n == 2)
			BIND(n == 1 ? model->mOut1() : model->mOut2());
		REFUSE();
	case DSP_NODE_REF_CHANNEL_INPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_INPUT_COLOR:
	case DSP_NODE_REF_CHANNEL_OUTPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_OUTPUT_COLOR:
		BIND(labelOf(up));
	case DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN:
		if (in)
			BIND(in->mSignalGain1());
		REFUSE();
	case DSP_NODE_REF_MUTE:
		if (in)
			BIND(in->mMute());
		if (out)
			BIND(out->mMute());
		REFUSE();
	case DSP_NODE_REF_VOLUME:
		if (in)
			BIND(in->mVolume());
		if (out)
			BIND(out->mVolume());
		REFUSE();
	case DSP_NODE_REF_LEVEL:
		if (in)
			BIND(in->mLevelOut());
		if (out)
			BIND(out->mLevelOut());
		REFUSE();
	case DSP_NODE_REF_LEVELIN:
		if (in)
			BIND(in->mLevelIn());
		if (out)
			BIND(out->mLevelIn());
		REFUSE();
	// A plot may sit directly under an output strip or under the equalizer node, and reaches the
	// same EQParametric5 either way. The nr_ test keeps an equalizer node from being bound below
	// another equalizer.
	case DSP_NODE_REF_EQP:
	case DSP_NODE_REF_EQP_PLOT:
		if (out)
			BIND(out->mEqParametric());
		if (auto eq = held<EQParametric5>(up); eq && nr_ == DSP_NODE_REF_EQP_PLOT)
			BIND(eq);
		REFUSE();
	case DSP_NODE_REF_EQP_STAGE:
		if (auto eq = held<EQParametric5>(up))
			BIND(stageOf(*eq, n));
		REFUSE();
	// Only the input strips carry a limiter on this model; the output tree below has no such node
	// either.
	case DSP_NODE_REF_LIMTR:
		if (in)
			BIND(in->mLimiter());
		REFUSE();
	case DSP_NODE_REF_SIGNAL_INPUT:
	case DSP_NODE_REF_SIGNAL_OUTPUT:
		if (in || out)
			BIND(up);
		REFUSE();
	case DSP_NODE_REF_SIGNAL_DETECTED:
		if (in)
			BIND(in->mSignalPresent());
		if (out)
			BIND(out->mSignalPresent());
		REFUSE();
	case DSP_NODE_REF_SIGNAL_THRESHOLD:
	case DSP_NODE_REF_SIGNAL_TRIGGER:
		if (in)
			BIND(in->mSignalDetect());
		if (out)
			BIND(out->mSignalDetect());
		REFUSE();
	case DSP_NODE_REF_HPLP:
		if (!out || node.token.empty())
			REFUSE();
		if (node.token[0].starts_with("H"))
			BIND(static_cast<Crossover*>(out->mHP()));
		BIND(static_cast<Crossover*>(out->mLP()));
	default:
		return DSPnodeRef::Initialize(node, parent);
	}
}

bool DSPnodeRefZR450P::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	bool changed;
	// A plot is asked for with a write, whose value says what is wanted and is filled in by
	// plotPoints(); a plain read is answered with null. The equalizer only supplies the points,
	// through mGetPlot().
	if (nr_ == DSP_NODE_REF_EQP_PLOT) {
		auto eq = held<EQParametric5>(m_NodeRef);
		if (bGet || !eq) {
			value.SetNull();
			return false;
		}
		changed = plotPoints(value, allocator, [eq](uint32_t n) { return eq->mGetPlot(n); });
	} else {
		changed = DSPnodeRef::Process(value, allocator, bGet);
	}
	// Both paths meet here, so a plot is reported as a change only if plotPoints() returns true.
	if (!changed)
		return false;
	auto& config = ZR450pConfig::Instance(nullptr);
	RequestScope::SettingsChanged(config, config.GetAPI());
	return true;
}

#undef BIND
#undef REFUSE

namespace {

// R names the binding class that the tree helpers use for the nodes, which is how a key of this
// tree reaches DSPnodeRefZR25P.
DSPconfigNode zr25Tree()
{
	using R = DSPnodeRefZR25P;
	return root<R>(plain<R>("krzr25", K::DSP_NODE_REF_ZR25, {zrOutputStrip<R>()}));
}

DSPconfigNode zr45Tree()
{
	using R = DSPnodeRefZR45p;
	// The model has a single input, so its key is fixed and needs no captured number; Initialize()
	// binds it straight to mInput1().
	auto in1 = plain<R>(
		"In1", K::DSP_NODE_REF_CHANNEL_INPUT,
		{plain<R>("Name", K::DSP_NODE_REF_CHANNEL_INPUT_LABEL), plain<R>("Color", K::DSP_NODE_REF_CHANNEL_INPUT_COLOR),
		 plain<R>("Mute", K::DSP_NODE_REF_MUTE), plain<R>("Volume", K::DSP_NODE_REF_VOLUME),
		 plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN), plain<R>("Level", K::DSP_NODE_REF_LEVEL), limiter<R>(),
		 signal<R>(K::DSP_NODE_REF_SIGNAL_INPUT), plain<R>("Clip", K::DSP_NODE_REF_CLIP),
		 plain<R>("SignalGain", K::DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN)});
	// Built by hand and passed to zrOutputStrip() because this model's output signal has the
	// additional "IsNetwork" node.
	auto signalOut = plain<R>("Signal", K::DSP_NODE_REF_SIGNAL_OUTPUT,
				  {plain<R>("Detected", K::DSP_NODE_REF_SIGNAL_DETECTED),
				   plain<R>("IsNetwork", K::DSP_NODE_REF_SIGNAL_NETWORK),
				   plain<R>("Threshold", K::DSP_NODE_REF_SIGNAL_THRESHOLD),
				   plain<R>("Trigger", K::DSP_NODE_REF_SIGNAL_TRIGGER)});
	return root<R>(plain<R>(
		"krzr45", K::DSP_NODE_REF_ZR45,
		{std::move(in1), zrOutputStrip<R>(std::move(signalOut)),
		 plain<R>("Line", K::DSP_NODE_REF_LINE,
			  {plain<R>("RB", K::DSP_NODE_REF_LINE_RB), plain<R>("DET", K::DSP_NODE_REF_LINE_DET)}),
		 plain<R>("NetSw", K::DSP_NODE_REF_NET_SW)}));
}

DSPconfigNode zr450pTree()
{
	using R = DSPnodeRefZR450P;
	// One pattern node stands for both inputs, and the captured digit selects the strip in
	// Initialize(). Widening the range here needs a matching case there, or the new keys are
	// refused.
	auto in = pattern<R>(
		"In([1-2])", K::DSP_NODE_REF_CHANNEL_INPUT,
		{plain<R>("Name", K::DSP_NODE_REF_CHANNEL_INPUT_LABEL), plain<R>("Color", K::DSP_NODE_REF_CHANNEL_INPUT_COLOR),
		 plain<R>("SignalGain", K::DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN), plain<R>("Mute", K::DSP_NODE_REF_MUTE),
		 plain<R>("Volume", K::DSP_NODE_REF_VOLUME), plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN),
		 plain<R>("Level", K::DSP_NODE_REF_LEVEL), limiter<R>(), signal<R>(K::DSP_NODE_REF_SIGNAL_INPUT)});
	auto out = pattern<R>(
		"Out([1-2])", K::DSP_NODE_REF_CHANNEL_OUTPUT,
		{plain<R>("Name", K::DSP_NODE_REF_CHANNEL_OUTPUT_LABEL),
		 plain<R>("Color", K::DSP_NODE_REF_CHANNEL_OUTPUT_COLOR), plain<R>("Mute", K::DSP_NODE_REF_MUTE),
		 plain<R>("Volume", K::DSP_NODE_REF_VOLUME), plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN),
		 plain<R>("Level", K::DSP_NODE_REF_LEVEL), eqp<R>("S([1-5])"), signal<R>(K::DSP_NODE_REF_SIGNAL_OUTPUT),
		 hplp<R>()});
	return root<R>(plain<R>("krzr450p", K::DSP_NODE_REF_ZR450P, {std::move(in), std::move(out)}));
}

}  // namespace

// The tree is handed to BaseConfig before the model pointer is set, so no node may be bound until
// the constructor is done: Initialize() asks the instance for the model.
ZR25pConfig::ZR25pConfig() : BaseConfig(zr25Tree())
{
	zr25p_ = krzr25::mGetInstance(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

// The loop argument is ignored, which is why the bindings can pass nullptr to reach the
// configuration.
ZR25pConfig& ZR25pConfig::Instance(dspconfd::Loop*)
{
	return InstanceOf<ZR25pConfig>("ZR25pConfig", APPLIANCE_TYPE_ZR25P);
}

void ZR25pConfig::Deserialize()
{
	zr25p_->mDeserialize();
}

ZR45pConfig::ZR45pConfig() : BaseConfig(zr45Tree())
{
	zr45p_ = krzr45::mGetInstance(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

ZR45pConfig& ZR45pConfig::Instance(dspconfd::Loop*)
{
	return InstanceOf<ZR45pConfig>("ZR45pConfig", APPLIANCE_TYPE_ZR45P);
}

// Reloading is left to the model, which was given the settings path when it was fetched.
void ZR45pConfig::Deserialize()
{
	zr45p_->mDeserialize();
}

ZR450pConfig::ZR450pConfig() : BaseConfig(zr450pTree())
{
	zr450p_ = krzr450p::mGetInstance(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

ZR450pConfig& ZR450pConfig::Instance(dspconfd::Loop*)
{
	return InstanceOf<ZR450pConfig>("ZR450pConfig", APPLIANCE_TYPE_ZR450P);
}

void ZR450pConfig::Deserialize()
{
	zr450p_->mDeserialize();
}
