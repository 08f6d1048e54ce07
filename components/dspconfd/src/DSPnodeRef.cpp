/*
 * Ties each grammar node to a DSP object and moves JSON values between the two. Initialize() takes
 * the object the parent node is bound to and picks from it the one this node's kind needs, so
 * parents must be bound before their children. Process() then reads or writes that object,
 * replacing `value` with the answer, or with null when it refuses. The helpers in between keep
 * pointer types, number ranges and setter results uniform across the kinds.
 */
#include "DSPnodeRef.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "DSPconfigNode.h"
#include "RequestScope.h"
#include "zeltadsp/CompressorRMS.h"
#include "zeltadsp/Crossover.h"
#include "zeltadsp/EQChannel.h"
#include "zeltadsp/EQGraphic16.h"
#include "zeltadsp/EQParametric7.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/eDSPReturn.h"

namespace dspnode {

// Sub-match `i` of the node's last match as a number, or -1 when it is missing, empty or over nine
// characters. Nine digits reach at most 999999999, which fits an int, so atoi can't overflow.
int tokenInt(const DSPconfigNode& node, size_t i)
{
	if (node.token.size() <= i || node.token[i].empty() || node.token[i].size() > 9)
		return -1;
	return std::atoi(node.token[i].c_str());
}

// The variant knows only the exact pointer type stored, so both input channel types are asked for;
// a mixer channel comes back as its InputChannel base. Null for anything else.
InputChannel* asInput(const NodeRef_t& ref)
{
	if (auto p = std::get_if<MixerInputChannel*>(&ref))
		return *p;
	if (auto p = std::get_if<InputChannel*>(&ref))
		return *p;
	return nullptr;
}

// Cuts towards zero (-3.7 gives -3) and clamps at the ends of int, as casting a double out of
// range is undefined.
int toInt(double v)
{
	// NaN must go first: it fails both comparisons below and would reach the cast.
	if (!std::isfinite(v))
		return 0;
	if (v >= static_cast<double>(INT_MAX))
		return INT_MAX;
	if (v <= static_cast<double>(INT_MIN))
		return INT_MIN;
	return static_cast<int>(v);
}

// Turns a setter's result into Process()'s answer: true only when the device's value changed. With
// no update the client's value stays in place and false is returned; any other result makes it
// null.
bool outcome(uint8_t result, rapidjson::Value& value)
{
	if (result == eDSPReturnSuccess)
		return true;
	if (result != eDSPReturnNoUpdate)
		value.SetNull();
	return false;
}

bool plotPoints(rapidjson::Value& value, JsonAllocator& allocator,
		const std::function<std::vector<std::pair<float, float>>(uint32_t)>& plot)
{
	// The order matters: GetInt() needs an int, and points are taken from the request's allowance
	// only for a count already in range.
	if (!value.IsInt() || value.GetInt() < 1 || value.GetInt() > DSPnodeRef::kMaxPlotPoints ||
	    !RequestScope::TakePlotPoints(static_cast<uint32_t>(value.GetInt()))) {
		value.SetNull();
		return false;
	}
	// Must come before SetArray(), which overwrites the count held in `value`.
	const auto points = plot(static_cast<uint32_t>(value.GetInt()));
	value.SetArray();
	value.Reserve(static_cast<rapidjson::SizeType>(points.size()), allocator);
	for (const auto& [x, y] : points) {
		// Room for its two numbers only: an array grows by 16 at first.
		rapidjson::Value pair(rapidjson::kArrayType);
		pair.Reserve(2, allocator);
		pair.PushBack(static_cast<double>(x), allocator);
		pair.PushBack(static_cast<double>(y), allocator);
		value.PushBack(pair, allocator);
	}
	return true;
}

}  // namespace dspnode

using namespace dspnode;

namespace {

// Matches the stored pointer type exactly, never a base or derived one, so an object must be bound
// under the type it is later asked for.
template <class T>
T* held(const NodeRef_t& ref)
{
	auto p = std::get_if<T*>(&ref);
	return p ? *p : nullptr;
}

// One decimal, half up for the positive values a Q takes.
double roundQ(double v)
{
	// 0.75 gives 7.5 + 0.5 = 8, so 0.8; 0.74 gives 7.9, cut to 7, so 0.7.
	return std::trunc(v * 10 + 0.5) / 10;
}

// Two decimals, half away from zero.
double roundBoost(double v)
{
	// -1.256 gives -125.6 - 0.5 = -126.1, cut to -126, so -1.26.
	return v > 0 ? std::trunc(v * 100 + 0.5) / 100 : std::trunc(v * 100 - 0.5) / 100;
}

// The band is chosen by its exact frequency; the -1 of a missing token arrives as 65535 and finds
// none.
EQChannel* graphicBand(EQGraphic16& eq, uint16_t hz)
{
	switch (hz) {
	case 25: return eq.mChannel25Hz();
	case 40: return eq.mChannel40Hz();
	case 63: return eq.mChannel63Hz();
	case 100: return eq.mChannel100Hz();
	case 160: return eq.mChannel160Hz();
	case 250: return eq.mChannel250Hz();
	case 400: return eq.mChannel400Hz();
	case 630: return eq.mChannel630Hz();
	case 1000: return eq.mChannel1000Hz();
	case 1600: return eq.mChannel1600Hz();
	case 2500: return eq.mChannel2500Hz();
	case 4000: return eq.mChannel4000Hz();
	case 6300: return eq.mChannel6300Hz();
	case 10000: return eq.mChannel10000Hz();
	case 16000: return eq.mChannel16000Hz();
	case 20000: return eq.mChannel20000Hz();
	default: return nullptr;
	}
}

EQChannel* parametricStage(EQParametric7& eq, int n)
{
	switch (n) {
	case 1: return eq.mStage1();
	case 2: return eq.mStage2();
	case 3: return eq.mStage3();
	case 4: return eq.mStage4();
	case 5: return eq.mStage5();
	case 6: return eq.mStage6();
	case 7: return eq.mStage7();
	default: return nullptr;
	}
}

// Stores only a real object, so a missing one leaves the slot as it was. Naming T at the call
// stores a derived object under its base type, where held() will look for it.
template <class T>
bool bindIf(NodeRef_t& slot, T* object)
{
	if (!object)
		return false;
	slot = object;
	return true;
}

}  // namespace

// Sorts kinds by what a write to them means, without touching a binding. Kinds not named count as
// Sets, so a new one that only answers or acts has to be added here.
DSPnodeRef::WriteEffect DSPnodeRef::EffectOfWrite(NODE_REF_T kind)
{
	switch (kind) {
	case DSP_NODE_REF_EQP_PLOT:
	case DSP_NODE_REF_SERVER:
	case DSP_NODE_REF_PRESET_LIST:
	case DSP_NODE_REF_PRESET_DETAIL:
		return WriteEffect::Answers;
	case DSP_NODE_REF_PRESET_SELECTED:
	case DSP_NODE_REF_PRESET_GENERATE:
		return WriteEffect::Acts;
	default:
		return WriteEffect::Sets;
	}
}

// True when the node has what its kind needs. `node` is kept by address, and its tokens are read
// here, so a pattern node must have matched its key first.
bool DSPnodeRef::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	configNode_ = &node;
	// Cleared first, so a failed binding leaves nothing rather than the object of an earlier call.
	m_NodeRef = std::monostate{};
	const NodeRef_t none;
	// A parent without a binding counts as holding nothing, which makes every lookup below come
	// back null.
	const NodeRef_t& up = parent.nr ? parent.nr->m_NodeRef : none;
	// At most one of `in` and `out` is set, since the parent holds a single object.
	InputChannel* in = asInput(up);
	OutputChannel* out = held<OutputChannel>(up);

	switch (nr_) {
	// Needs no object, so it succeeds with an empty slot.
	case DSP_NODE_REF_SERVER:
		return true;
	// Stored as ChannelLabel, the type Process() asks for, so inputs and outputs share one case
	// there.
	case DSP_NODE_REF_CHANNEL_INPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_INPUT_COLOR:
		return bindIf<ChannelLabel>(m_NodeRef, in);
	case DSP_NODE_REF_CHANNEL_OUTPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_OUTPUT_COLOR:
		return bindIf<ChannelLabel>(m_NodeRef, out);
	case DSP_NODE_REF_MUTE:
		return in && bindIf(m_NodeRef, in->mMute());
	// For kinds that both channel types have, the one present is asked; with neither, the null
	// makes bindIf() fail.
	case DSP_NODE_REF_VOLUME:
		return bindIf(m_NodeRef, in ? in->mVolume() : out ? out->mVolume() : nullptr);
	case DSP_NODE_REF_LEVEL:
		return bindIf(m_NodeRef, in ? in->mLevel() : out ? out->mLevel() : nullptr);
	case DSP_NODE_REF_LEVELIN:
		return in && bindIf(m_NodeRef, in->mLevelIn());
	case DSP_NODE_REF_CLIP:
		return bindIf(m_NodeRef, in ? in->mClip() : out ? out->mClip() : nullptr);
	case DSP_NODE_REF_EQP:
		return in && bindIf(m_NodeRef, in->mEqParametric());
	// Group 1 of the key is the stage: "3" binds mStage3(), while 0, 8 or a missing number binds
	// nothing.
	case DSP_NODE_REF_EQP_STAGE: {
		auto eq = held<EQParametric7>(up);
		return eq && bindIf(m_NodeRef, parametricStage(*eq, tokenInt(node, 1)));
	}
	case DSP_NODE_REF_EQG:
		return in && bindIf(m_NodeRef, in->mEQGraphic());
	case DSP_NODE_REF_EQG_GEQ: {
		auto eq = held<EQGraphic16>(up);
		return eq && bindIf(m_NodeRef, graphicBand(*eq, static_cast<uint16_t>(tokenInt(node, 1))));
	}
	case DSP_NODE_REF_COMP:
		return in && bindIf(m_NodeRef, in->mCompressor());
	case DSP_NODE_REF_LIMTR:
		return bindIf(m_NodeRef, in ? in->mLimiter() : out ? out->mLimiter() : nullptr);
	case DSP_NODE_REF_NG:
		return in && bindIf(m_NodeRef, in->mNoiseGate());
	// Copies the parent's slot whole, so a mixer channel keeps its own type; binding `in` would
	// store it as a plain InputChannel.
	case DSP_NODE_REF_SIGNAL_INPUT:
		if (!in)
			return false;
		m_NodeRef = up;
		return true;
	case DSP_NODE_REF_SIGNAL_OUTPUT:
		return bindIf(m_NodeRef, out);
	case DSP_NODE_REF_SIGNAL_DETECTED:
		return bindIf(m_NodeRef, in ? in->mSignalPresent() : out ? out->mSignalPresent() : nullptr);
	case DSP_NODE_REF_SIGNAL_THRESHOLD:
	case DSP_NODE_REF_SIGNAL_TRIGGER:
		return bindIf(m_NodeRef, in ? in->mSignalDetect() : out ? out->mSignalDetect() : nullptr);
	// The matched text decides: a key starting with "H" takes mHP(), any other mLP(). Without
	// tokens there is no token[0] to look at.
	case DSP_NODE_REF_HPLP:
		if (!in || node.token.empty())
			return false;
		if (node.token[0].starts_with("H"))
			return bindIf<Crossover>(m_NodeRef, in->mHP());
		return bindIf<Crossover>(m_NodeRef, in->mLP());
	case DSP_NODE_REF_EQP_PLOT:
		return bindIf(m_NodeRef, held<EQParametric7>(up));
	// From here on a setting binds the very object its parent holds, and fails if that is of
	// another type. Equalizer stages and graphic bands are both EQChannel, so they share this
	// case.
	case DSP_NODE_REF_EQP_FREQ:
	case DSP_NODE_REF_EQP_Q:
	case DSP_NODE_REF_EQP_BOOST:
	case DSP_NODE_REF_EQP_ENABLE:
	case DSP_NODE_REF_EQG_BOOST:
	case DSP_NODE_REF_EQG_ENABLE:
		return bindIf(m_NodeRef, held<EQChannel>(up));
	case DSP_NODE_REF_COMP_ENABLE:
	case DSP_NODE_REF_COMP_THRESHOLD:
	case DSP_NODE_REF_COMP_ATTACK:
	case DSP_NODE_REF_COMP_HOLD:
	case DSP_NODE_REF_COMP_DECAY:
	case DSP_NODE_REF_COMP_KNEE:
	case DSP_NODE_REF_COMP_RATIO:
	case DSP_NODE_REF_COMP_LEVELS:
		return bindIf(m_NodeRef, held<CompressorRMS>(up));
	case DSP_NODE_REF_LIMTR_THRESHOLD:
	case DSP_NODE_REF_LIMTR_DECAY:
	case DSP_NODE_REF_LIMTR_RMTC:
	case DSP_NODE_REF_LIMTR_LIMITING:
		return bindIf(m_NodeRef, held<Limiter>(up));
	case DSP_NODE_REF_NG_ENABLE:
	case DSP_NODE_REF_NG_THRESHOLD:
	case DSP_NODE_REF_NG_ATTACK:
	case DSP_NODE_REF_NG_HOLD:
	case DSP_NODE_REF_NG_DECAY:
		return bindIf(m_NodeRef, held<NoiseGate>(up));
	case DSP_NODE_REF_HPLP_ENABLE:
	case DSP_NODE_REF_HPLP_FREQ:
	case DSP_NODE_REF_HPLP_TYPE:
		return bindIf(m_NodeRef, held<Crossover>(up));
	// Kinds without a case stay unbound.
	default:
		return false;
	}
}

namespace {

// Gives the compressor and the noise gate as their common base, so one case in Process() serves
// the settings they share. Null when neither is bound.
Compressor* dynamics(const NodeRef_t& ref)
{
	if (auto c = held<CompressorRMS>(ref))
		return c;
	return held<NoiseGate>(ref);
}

}  // namespace

// `value` is the input of a write and the answer of both directions. True is returned only for a
// write that took effect; a read returns false even when it succeeds, so success of a read shows
// in `value` and not in the result.
bool DSPnodeRef::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	auto refuse = [&value] {
		value.SetNull();
		return false;
	};
	// Taken before any case overwrites `value`. The 0 for a non-integer is only a filler: writes
	// check `isInt` before they use `i`.
	const bool isInt = value.IsInt();
	const int i = isInt ? value.GetInt() : 0;

	switch (nr_) {
	// A read answers null; a write leaves the value as it came.
	case DSP_NODE_REF_SERVER:
		if (bGet)
			value.SetNull();
		return false;
	case DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN: {
		auto g = held<SignalGain>(m_NodeRef);
		if (!g)
			return refuse();
		if (bGet) {
			value.SetInt(g->mGetGain());
			return false;
		}
		if (!isInt)
			return refuse();
		return outcome(g->mSetGain(static_cast<uint8_t>(i)), value);
	}
	case DSP_NODE_REF_CHANNEL_INPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_INPUT_COLOR:
	case DSP_NODE_REF_CHANNEL_OUTPUT_LABEL:
	case DSP_NODE_REF_CHANNEL_OUTPUT_COLOR: {
		auto l = held<ChannelLabel>(m_NodeRef);
		if (!l)
			return refuse();
		const bool name = nr_ == DSP_NODE_REF_CHANNEL_INPUT_LABEL || nr_ == DSP_NODE_REF_CHANNEL_OUTPUT_LABEL;
		if (bGet) {
			const std::string text = name ? l->mGetName() : l->mGetColor();
			// Copied into the allocator, as `text` ends with this block.
			value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
			return false;
		}
		// The limit is in bytes, not characters. The length is passed on explicitly, so a zero
		// byte inside the text doesn't cut it short.
		if (!value.IsString() || value.GetStringLength() > kMaxLabelBytes)
			return refuse();
		const std::string text(value.GetString(), value.GetStringLength());
		if (name)
			l->mSetName(text);
		else
			l->mSetColor(text);
		// Counts as a change even when the text is the same as before.
		return true;
	}
	// The getter and setter go in as member pointers, so the equalizer's enable switches use the
	// same helper.
	case DSP_NODE_REF_MUTE: {
		return onOff(held<Mute>(m_NodeRef), value, bGet, &Mute::mGetMute, &Mute::mSetMute);
	}
	case DSP_NODE_REF_VOLUME: {
		auto v = held<Volume>(m_NodeRef);
		if (!v)
			return refuse();
		if (bGet) {
			value.SetInt(v->mGetVolume());
			return false;
		}
		if (!isInt)
			return refuse();
		return outcome(v->mSetVoume(static_cast<int16_t>(i)), value);
	}
	case DSP_NODE_REF_LEVEL:
	case DSP_NODE_REF_LEVELIN: {
		auto l = held<ReadbackLevel>(m_NodeRef);
		// A measured value: writes are refused.
		if (!l || !bGet)
			return refuse();
		// Silence reads as -inf dB; the client gets the floor instead.
		const double dB = l->mGetValue();
		// NaN is tested by itself because NaN < -144 is false, and toInt() would then report 0 dB.
		// -60.7 reads as -60, -200 as -144.
		value.SetInt(toInt(std::isnan(dB) || dB < -144 ? -144 : dB));
		return false;
	}
	case DSP_NODE_REF_CLIP:
	case DSP_NODE_REF_SIGNAL_DETECTED: {
		auto r = held<ReadbackBool>(m_NodeRef);
		if (!r || !bGet)
			return refuse();
		value.SetBool(r->mGetValue());
		return false;
	}
	case DSP_NODE_REF_EQP_PLOT: {
		auto eq = held<EQParametric7>(m_NodeRef);
		// Works only as a write, because the value sent is the number of points wanted; the points
		// then replace it.
		if (!eq || bGet)
			return refuse();
		return plotPoints(value, allocator, [eq](uint32_t n) { return eq->mGetPlot(n); });
	}
	case DSP_NODE_REF_EQP_FREQ: {
		auto s = held<EQChannel>(m_NodeRef);
		if (!s)
			return refuse();
		if (bGet) {
			value.SetInt(toInt(s->mGetFrequency()));
			return false;
		}
		if (!isInt)
			return refuse();
		return outcome(s->mSetFrequency(static_cast<float>(i)), value);
	}
	// Unlike the other settings, a write here answers with what the object holds afterwards, not
	// with what was sent. An int is taken as it is; a double is rounded first, so a Q of 0.75 is
	// set as 0.8.
	case DSP_NODE_REF_EQP_Q:
	case DSP_NODE_REF_EQP_BOOST: {
		auto s = held<EQChannel>(m_NodeRef);
		if (!s)
			return refuse();
		const bool q = nr_ == DSP_NODE_REF_EQP_Q;
		bool changed = false;
		if (!bGet) {
			double v;
			if (isInt)
				v = i;
			else if (value.IsDouble() && std::isfinite(value.GetDouble()))
				v = q ? roundQ(value.GetDouble()) : roundBoost(value.GetDouble());
			else
				return refuse();
			const uint8_t r = q ? s->mSetQ(static_cast<float>(v)) : s->mSetBoost(static_cast<float>(v));
			// No update is not an error here: the current value is still reported, with false as
			// the result.
			if (r != eDSPReturnSuccess && r != eDSPReturnNoUpdate)
				return refuse();
			changed = r == eDSPReturnSuccess;
		}
		// Rounded again, as the object's float seldom equals a short decimal exactly.
		const double now = q ? roundQ(s->mGetQ()) : roundBoost(s->mGetBoost());
		// JSON has no NaN or infinity, so null stands in for them.
		if (std::isfinite(now))
			value.SetDouble(now);
		else
			value.SetNull();
		return changed;
	}
	case DSP_NODE_REF_EQP_ENABLE:
	case DSP_NODE_REF_EQG_ENABLE: {
		return onOff(held<EQChannel>(m_NodeRef), value, bGet, &EQChannel::mEnabled, &EQChannel::mEnable);
	}
	// Whole numbers only, unlike the parametric boost: a write of 3.5 is refused, and a held -2.6
	// reads as -2.
	case DSP_NODE_REF_EQG_BOOST: {
		auto s = held<EQChannel>(m_NodeRef);
		if (!s)
			return refuse();
		if (bGet) {
			value.SetInt(toInt(s->mGetBoost()));
			return false;
		}
		if (!isInt)
			return refuse();
		return outcome(s->mSetBoost(static_cast<float>(i)), value);
	}
	case DSP_NODE_REF_COMP_ENABLE:
	case DSP_NODE_REF_NG_ENABLE: {
		auto c = dynamics(m_NodeRef);
		if (!c)
			return refuse();
		if (bGet) {
			value.SetBool(c->mGetEnabled());
			return false;
		}
		// Only true and false are taken; 0 and 1 are refused.
		if (!value.IsBool())
			return refuse();
		return outcome(c->mSetEnable(value.GetBool()), value);
	}
	// The kinds come in pairs, one for each object, handled through their shared base. The ratio
	// is the last `else` in both chains, so a kind added to these labels without its own branch
	// would read and set the ratio.
	case DSP_NODE_REF_COMP_THRESHOLD:
	case DSP_NODE_REF_NG_THRESHOLD:
	case DSP_NODE_REF_COMP_ATTACK:
	case DSP_NODE_REF_NG_ATTACK:
	case DSP_NODE_REF_COMP_HOLD:
	case DSP_NODE_REF_NG_HOLD:
	case DSP_NODE_REF_COMP_DECAY:
	case DSP_NODE_REF_NG_DECAY:
	case DSP_NODE_REF_COMP_RATIO: {
		auto c = dynamics(m_NodeRef);
		if (!c)
			return refuse();
		const NODE_REF_T k = nr_;
		if (bGet) {
			float v = 0;
			if (k == DSP_NODE_REF_COMP_THRESHOLD || k == DSP_NODE_REF_NG_THRESHOLD)
				v = c->mGetThreshold();
			else if (k == DSP_NODE_REF_COMP_ATTACK || k == DSP_NODE_REF_NG_ATTACK)
				v = c->mGetAttackMS();
			else if (k == DSP_NODE_REF_COMP_HOLD || k == DSP_NODE_REF_NG_HOLD)
				v = c->mGetHoldMS();
			else if (k == DSP_NODE_REF_COMP_DECAY || k == DSP_NODE_REF_NG_DECAY)
				v = c->mGetDecayMS();
			else
				v = c->mGetRatio();
			value.SetInt(toInt(v));
			return false;
		}
		if (!isInt)
			return refuse();
		const float f = static_cast<float>(i);
		uint8_t r;
		if (k == DSP_NODE_REF_COMP_THRESHOLD || k == DSP_NODE_REF_NG_THRESHOLD)
			r = c->mSetThreshold(f);
		else if (k == DSP_NODE_REF_COMP_ATTACK || k == DSP_NODE_REF_NG_ATTACK)
			r = c->mSetAttackMS(f);
		else if (k == DSP_NODE_REF_COMP_HOLD || k == DSP_NODE_REF_NG_HOLD)
			r = c->mSetHoldMS(f);
		else if (k == DSP_NODE_REF_COMP_DECAY || k == DSP_NODE_REF_NG_DECAY)
			r = c->mSetDecayMS(f);
		else
			r = c->mSetRatio(f);
		return outcome(r, value);
	}
	// Asks for the compressor itself, as this kind has no noise gate counterpart.
	case DSP_NODE_REF_COMP_KNEE: {
		auto c = held<CompressorRMS>(m_NodeRef);
		if (!c)
			return refuse();
		if (bGet) {
			value.SetInt(c->mGetKnee());
			return false;
		}
		if (!isInt)
			return refuse();
		return outcome(c->mSetKnee(static_cast<uint8_t>(i)), value);
	}
	case DSP_NODE_REF_COMP_LEVELS: {
		auto c = held<CompressorRMS>(m_NodeRef);
		if (!c || !bGet)
			return refuse();
		value.SetArray();
		// The array starts empty and its storage comes from the caller's allocator.
		for (int level : c->mGetLevels())
			value.PushBack(level, allocator);
		return false;
	}
	// All three are whole numbers, each narrowed to the type its setter takes; the RMTC kind is
	// what remains after the other two.
	case DSP_NODE_REF_LIMTR_THRESHOLD:
	case DSP_NODE_REF_LIMTR_DECAY:
	case DSP_NODE_REF_LIMTR_RMTC: {
		auto l = held<Limiter>(m_NodeRef);
		if (!l)
			return refuse();
		if (bGet) {
			if (nr_ == DSP_NODE_REF_LIMTR_THRESHOLD)
				value.SetInt(l->mGetThreshold());
			else if (nr_ == DSP_NODE_REF_LIMTR_DECAY)
				value.SetInt(l->mGetDecay());
			else
				value.SetInt(l->mGetRMSTC());
			return false;
		}
		if (!isInt)
			return refuse();
		if (nr_ == DSP_NODE_REF_LIMTR_THRESHOLD)
			return outcome(l->mSetThreshold(static_cast<int8_t>(i)), value);
		if (nr_ == DSP_NODE_REF_LIMTR_DECAY)
			return outcome(l->mSetDecay(static_cast<uint8_t>(i)), value);
		return outcome(l->mSetRMSTC(static_cast<uint16_t>(i)), value);
	}
	// A state the limiter reports, so it can only be read.
	case DSP_NODE_REF_LIMTR_LIMITING: {
		auto l = held<Limiter>(m_NodeRef);
		if (!l || !bGet)
			return refuse();
		value.SetBool(l->mGetLimiterActive());
		return false;
	}
	case DSP_NODE_REF_SIGNAL_THRESHOLD:
	case DSP_NODE_REF_SIGNAL_TRIGGER: {
		auto d = held<SignalDetect>(m_NodeRef);
		if (!d)
			return refuse();
		const bool threshold = nr_ == DSP_NODE_REF_SIGNAL_THRESHOLD;
		if (bGet) {
			value.SetInt(threshold ? d->mGetThreshold() : d->mGetTriggerTimeS());
			return false;
		}
		if (!isInt)
			return refuse();
		if (threshold)
			return outcome(d->mSetThreshold(static_cast<int16_t>(i)), value);
		return outcome(d->mSetTriggerTimeS(static_cast<float>(i)), value);
	}
	// One object with three value types: a bool to enable, a whole number for the frequency and a
	// string for the filter type, which is handled last. A value of the wrong type is refused
	// before the setter is called.
	case DSP_NODE_REF_HPLP_ENABLE:
	case DSP_NODE_REF_HPLP_FREQ:
	case DSP_NODE_REF_HPLP_TYPE: {
		auto x = held<Crossover>(m_NodeRef);
		if (!x)
			return refuse();
		if (nr_ == DSP_NODE_REF_HPLP_ENABLE) {
			if (bGet) {
				value.SetBool(x->mGetEnable());
				return false;
			}
			if (!value.IsBool())
				return refuse();
			return outcome(x->mSetEnable(value.GetBool()), value);
		}
		if (nr_ == DSP_NODE_REF_HPLP_FREQ) {
			if (bGet) {
				value.SetInt(toInt(x->mGetFrequency()));
				return false;
			}
			if (!isInt)
				return refuse();
			return outcome(x->mSetFrequency(static_cast<float>(i)), value);
		}
		if (bGet) {
			const std::string t = x->mGetFilterTypeString();
			value.SetString(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), allocator);
			return false;
		}
		if (!value.IsString())
			return refuse();
		return outcome(x->mSetFilterType(std::string(value.GetString(), value.GetStringLength())), value);
	}
	// A kind with no case answers null to reads and writes alike.
	default:
		return refuse();
	}
}
