#pragma once
// Building blocks of the request trees of the one-strip devices (network
// amplifiers, speakers, call box, link speakers): the shared sub-trees,
// each node created with the configuration's own binding class R, and the
// small helpers their bindings share.
#include <type_traits>
#include <variant>

#include <cstdio>

#include "BaseConfig.h"
#include "DSPconfigNode.h"
#include "DSPnodeRef.h"
#include "RequestScope.h"
#include "zeltadsp/SettingsModel.h"

namespace nodetree {

using K = DSPnodeRef;

template <class R>
DSPconfigNode plain(const char* name, K::NODE_REF_T k, DSPconfigNodeSet children = {})
{
	return DSPconfigNode(name, false, new R(k), std::move(children));
}

template <class R>
DSPconfigNode pattern(const char* name, K::NODE_REF_T k, DSPconfigNodeSet children = {})
{
	return DSPconfigNode(name, true, new R(k), std::move(children));
}

// "EQP" with its stages; `stages` is the stage key pattern.
template <class R>
DSPconfigNode eqp(const char* stages = "S([[:d:]])")
{
	return plain<R>("EQP", K::DSP_NODE_REF_EQP,
			{plain<R>("PlotSamples", K::DSP_NODE_REF_EQP_PLOT),
			 pattern<R>(stages, K::DSP_NODE_REF_EQP_STAGE,
				    {plain<R>("Frequency", K::DSP_NODE_REF_EQP_FREQ), plain<R>("Q", K::DSP_NODE_REF_EQP_Q),
				     plain<R>("Boost", K::DSP_NODE_REF_EQP_BOOST),
				     plain<R>("Enable", K::DSP_NODE_REF_EQP_ENABLE)})});
}

template <class R>
DSPconfigNode eqg()
{
	return plain<R>("EQG", K::DSP_NODE_REF_EQG,
			{pattern<R>("GEQ(250{0,2}|400{0,2}|630{0,2}|100{1,3}|160{1,3}|20000)HZ", K::DSP_NODE_REF_EQG_GEQ,
				    {plain<R>("Boost", K::DSP_NODE_REF_EQG_BOOST),
				     plain<R>("Enable", K::DSP_NODE_REF_EQG_ENABLE)})});
}

template <class R>
DSPconfigNode noiseGate()
{
	return plain<R>("Noise Gate", K::DSP_NODE_REF_NG,
			{plain<R>("Enable", K::DSP_NODE_REF_NG_ENABLE), plain<R>("Threshold", K::DSP_NODE_REF_NG_THRESHOLD),
			 plain<R>("Attack", K::DSP_NODE_REF_NG_ATTACK), plain<R>("Hold", K::DSP_NODE_REF_NG_HOLD),
			 plain<R>("Decay", K::DSP_NODE_REF_NG_DECAY)});
}

template <class R>
DSPconfigNode compressor()
{
	return plain<R>("Compressor", K::DSP_NODE_REF_COMP,
			{plain<R>("Levels", K::DSP_NODE_REF_COMP_LEVELS), plain<R>("Enable", K::DSP_NODE_REF_COMP_ENABLE),
			 plain<R>("Threshold", K::DSP_NODE_REF_COMP_THRESHOLD),
			 plain<R>("Attack", K::DSP_NODE_REF_COMP_ATTACK), plain<R>("Hold", K::DSP_NODE_REF_COMP_HOLD),
			 plain<R>("Decay", K::DSP_NODE_REF_COMP_DECAY), plain<R>("Knee", K::DSP_NODE_REF_COMP_KNEE),
			 plain<R>("Ratio", K::DSP_NODE_REF_COMP_RATIO)});
}

template <class R>
DSPconfigNode limiter()
{
	return plain<R>("Limiter", K::DSP_NODE_REF_LIMTR,
			{plain<R>("Limiting", K::DSP_NODE_REF_LIMTR_LIMITING),
			 plain<R>("Threshold", K::DSP_NODE_REF_LIMTR_THRESHOLD),
			 plain<R>("Decay", K::DSP_NODE_REF_LIMTR_DECAY), plain<R>("RMSTC", K::DSP_NODE_REF_LIMTR_RMTC)});
}

template <class R>
DSPconfigNode signal(K::NODE_REF_T k)
{
	return plain<R>("Signal", k,
			{plain<R>("Detected", K::DSP_NODE_REF_SIGNAL_DETECTED),
			 plain<R>("Threshold", K::DSP_NODE_REF_SIGNAL_THRESHOLD),
			 plain<R>("Trigger", K::DSP_NODE_REF_SIGNAL_TRIGGER)});
}

template <class R>
DSPconfigNode hplp()
{
	return pattern<R>("HP|LP", K::DSP_NODE_REF_HPLP,
			  {plain<R>("Enable", K::DSP_NODE_REF_HPLP_ENABLE),
			   plain<R>("Frequency", K::DSP_NODE_REF_HPLP_FREQ),
			   plain<R>("Type", K::DSP_NODE_REF_HPLP_TYPE)});
}

template <class R>
DSPconfigNode port()
{
	return pattern<R>("Line|Speaker", K::DSP_NODE_REF_CHANNEL_PORT,
			  {plain<R>("Mute", K::DSP_NODE_REF_MUTE), plain<R>("Volume", K::DSP_NODE_REF_VOLUME)});
}

// "Ch1" of the one-channel network amplifiers and the link speakers, with
// the given "Signal" node.
template <class R>
DSPconfigNode zrOutputStrip(DSPconfigNode signalNode)
{
	return plain<R>("Ch1", K::DSP_NODE_REF_CHANNEL_OUTPUT,
			{plain<R>("Name", K::DSP_NODE_REF_CHANNEL_OUTPUT_LABEL),
			 plain<R>("Color", K::DSP_NODE_REF_CHANNEL_OUTPUT_COLOR), plain<R>("Mute", K::DSP_NODE_REF_MUTE),
			 plain<R>("Volume", K::DSP_NODE_REF_VOLUME), plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN),
			 plain<R>("Level", K::DSP_NODE_REF_LEVEL), eqp<R>(), compressor<R>(), limiter<R>(),
			 std::move(signalNode), plain<R>("Clip", K::DSP_NODE_REF_CLIP), port<R>(), hplp<R>()});
}

template <class R>
DSPconfigNode zrOutputStrip()
{
	return zrOutputStrip<R>(signal<R>(K::DSP_NODE_REF_SIGNAL_OUTPUT));
}

// The root every tree has: "Interval" and then the model's top node.
template <class R>
DSPconfigNode root(DSPconfigNode top)
{
	return plain<R>("ROOT", K::DSP_NODE_REF_ROOT, {plain<R>("Interval", K::DSP_NODE_REF_SERVER), std::move(top)});
}

template <class T>
T* held(const NodeRef_t& ref)
{
	auto p = std::get_if<T*>(&ref);
	return p ? *p : nullptr;
}

inline const NodeRef_t& parentRef(const DSPconfigNode& parent)
{
	static const NodeRef_t none;
	return parent.nr ? parent.nr->GetNode() : none;
}

inline K::NODE_REF_T parentKind(const DSPconfigNode& parent)
{
	return parent.nr ? parent.nr->GetNodeRefType() : K::DSP_NODE_REF_END;
}

// "Speaker" or "Line": the key a port node matched.
inline bool speakerPort(const DSPconfigNode& port)
{
	return !port.token.empty() && !port.token[0].empty() && port.token[0][0] == 'S';
}

inline bool bound(const NodeRef_t& ref)
{
	if (std::holds_alternative<std::monostate>(ref))
		return false;
	bool set = true;
	std::visit(
		[&set](auto v) {
			if constexpr (std::is_pointer_v<decltype(v)>)
				set = v != nullptr;
		},
		ref);
	return set;
}

}  // namespace nodetree

// The endings of a binding's Initialize: the node keeps its place in the
// tree either way; a refused node holds nothing. Each user #undefs both at
// its end so they stay private to the binding sources.
#define BIND(object)                           \
	do {                                   \
		configNode_ = &node;           \
		m_NodeRef = NodeRef_t(object); \
		return bound(m_NodeRef);       \
	} while (0)
#define REFUSE()                               \
	do {                                   \
		configNode_ = &node;           \
		m_NodeRef = std::monostate{};  \
		return false;                  \
	} while (0)
