// The four amplifier models: bindings of their lines, sensors and strips,
// their edge handlers and protection reports, their configurations and
// request trees, and the first generation's standby poll.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "AmplifierConfig.h"
#include "AsyncEventHandler.h"
#include "NodeTreeParts.h"
#include "ProtectionReport.h"
#include "platform/Paths.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"
#include "zeltadsp/AmpChannelSG.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/Temp.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dspnode;
using nodetree::held;
using nodetree::parentRef;
using K = DSPnodeRef;

namespace {

// These traits steer if constexpr, so a two-channel instantiation does not compile calls such as
// mBridgeCD or mIN3 that belong to the CD pair.
template <class M>
constexpr bool kFour = std::is_same_v<M, ampg1_4C> || std::is_same_v<M, ampg2_4C>;
template <class M>
constexpr bool kG2 = std::is_same_v<M, ampg2_2C> || std::is_same_v<M, ampg2_4C>;
// References store a model as this base pointer, the type that the generation layers ask for with
// held<ampg1> or held<ampg2>. bindModel casts it back down to M.
template <class M>
using Gen = std::conditional_t<kG2<M>, ampg2, ampg1>;

// Maps a model to its configuration singleton. The general template has no body, so a model
// without a specialization fails to compile instead of picking a wrong one.
template <class M>
struct ConfigOf;
template <>
struct ConfigOf<ampg1_2C> {
	using T = Amplifier2ChannelG1Config;
};
template <>
struct ConfigOf<ampg1_4C> {
	using T = Amplifier4ChannelG1Config;
};
template <>
struct ConfigOf<ampg2_2C> {
	using T = Amplifier2ChannelG2Config;
};
template <>
struct ConfigOf<ampg2_4C> {
	using T = Amplifier4ChannelG2Config;
};

// Instance(nullptr) aborts the process if no configuration exists yet, so Instance must have been
// called with a loop before. The first GetAPI call builds the model, which makes the first call
// here a slow one.
template <class M>
M* model()
{
	return ConfigOf<M>::T::Instance(nullptr).GetAPI();
}

// The pair a node under "Amp(AB|CD)" names: 0 AB, 1 CD, -1 none.
template <class M>
int pairOf(const DSPconfigNode& module)
{
	// The two-channel tree names its module plainly "AmpAB", without a pattern group, so there is
	// no token to inspect and AB is the answer.
	if constexpr (!kFour<M>)
		return 0;
	if (module.token.size() < 2)
		return -1;
	return module.token[1] == "AB" ? 0 : module.token[1] == "CD" ? 1 : -1;
}

// In this and the following helpers p is 0 for AB and 1 for CD. Two-channel models ignore p here
// and answer with the AB member.
template <class M>
GPIOIN* bridge(M& m, int p)
{
	if constexpr (kFour<M>)
		return p ? m.mBridgeCD() : m.mBridgeAB();
	return m.mBridgeAB();
}
template <class M>
GPIOIN* disrp(M& m, int p)
{
	if constexpr (kFour<M>)
		return p ? m.mDisRPCD() : m.mDisRPAB();
	return m.mDisRPAB();
}
// The return type is deduced because the generations differ: GPIOIN for G2, which can be watched
// for edges, and GPIODriver for G1.
template <class M>
auto muteLine(M& m, int p)
{
	if constexpr (kFour<M>)
		return p ? m.mMuteCD() : m.mMuteAB();
	return m.mMuteAB();
}
template <class M>
auto standbyLine(M& m, int p)
{
	if constexpr (kG2<M>) {
		if constexpr (kFour<M>)
			return p ? m.mStandbyCD() : m.mStandbyAB();
		return m.mStandbyAB();
	} else {
		// Both G1 models must offer mStbyCD for this to compile. With two channels pairOf yields
		// 0, so the AB line is the one bound.
		return p ? m.mStbyCD() : m.mStbyAB();
	}
}
template <class M>
Temp* temp(M& m, int p)
{
	if constexpr (kFour<M>)
		return p ? m.mTempCD() : m.mTempAB();
	return m.mTempAB();
}
template <class M>
Switch* mono(M& m, int p)
{
	return p ? m.mMonoSWCD() : m.mMonoSWAB();
}
// The pair's protection value: the line while mute and standby are both
// up, else 1 (inactive).
template <class M>
unsigned dsirp(M& m, int p)
{
	if constexpr (kFour<M>)
		return p ? m.mGetDSIRPCD() : m.mGetDSIRPAB();
	auto mute = muteLine(m, p);
	auto stby = standbyLine(m, p);
	return mute->mGetValue() == 1 && stby->mGetValue() == 1 ? disrp(m, p)->mGetValue() : 1;
}
template <class M>
GPIOIN* clipLine(M& m, int k)
{
	// k counts from 0: 0 and 1 are the AB channels, 2 and 3 the CD channels, so pair p owns 2p and
	// 2p + 1. A k without a line gives null.
	switch (k) {
	case 0: return m.mClipABCH1();
	case 1: return m.mClipABCH2();
	}
	if constexpr (kFour<M>) {
		if (k == 2)
			return m.mClipCDCH1();
		if (k == 3)
			return m.mClipCDCH2();
	}
	return nullptr;
}
template <class M>
unsigned clipValue(M& m, int k)
{
	switch (k) {
	case 0: return m.mGetClipAB1();
	case 1: return m.mGetClipAB2();
	}
	if constexpr (kFour<M>)
		return k == 2 ? m.mGetClipCD1() : m.mGetClipCD2();
	// The inactive level, so callers that compare with 0 see no clip on a channel that a
	// two-channel model does not have.
	return 1;
}
template <class M>
constexpr int kClips = kFour<M> ? 4 : 2;
// The reverse of clipLine, by comparing pointers. -1 means that the line is none of the model's
// output clips.
template <class M>
int clipSlot(M& m, const GPIOIN* line)
{
	for (int k = 0; k < kClips<M>; k++)
		if (clipLine(m, k) == line)
			return k;
	return -1;
}
template <class M>
int16_t pairTemp(M& m, int p)
{
	if constexpr (kFour<M>)
		return p ? m.mGetTempCD() : m.mGetTempAB();
	return m.mGetTempAB();
}

template <class F>
void readBool(rapidjson::Value& value, F&& f)
{
	// f runs before SetBool, so a line that throws while being read answers null and the request
	// goes on.
	try {
		value.SetBool(f());
	} catch (const std::exception&) {
		value.SetNull();
	}
}

// 1 bound, 0 refused, -1 for the layers below.
template <class M>
int bindModel(K::NODE_REF_T kind, NodeRef_t& slot, const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	// A null object empties the slot and refuses. Refusals below pass a typed null pointer,
	// because a bare nullptr would not tell the variant which alternative is meant.
	auto bindTo = [&slot](auto* object) {
		slot = std::monostate{};
		if (!object)
			return 0;
		slot = object;
		return 1;
	};
	switch (kind) {
	case K::DSP_NODE_REF_AMPLIFIER2CG1:
	case K::DSP_NODE_REF_AMPLIFIER4CG1:
	case K::DSP_NODE_REF_AMPLIFIER2CG2:
	case K::DSP_NODE_REF_AMPLIFIER4CG2:
	case K::DSP_NODE_REF_CHANNEL_OUTPUT:
		// The model node and the Out nodes both hold the model; only an Out node has a number to
		// check. Out3 is refused with two channels. A Clip node below finds its channel through
		// this node's token, not through the reference.
		if (kind == K::DSP_NODE_REF_CHANNEL_OUTPUT) {
			const int n = static_cast<uint8_t>(tokenInt(node, 1));
			if (n < 1 || n > (kFour<M> ? 4 : 2))
				return bindTo(static_cast<Gen<M>*>(nullptr));
		}
		return bindTo(static_cast<Gen<M>*>(model<M>()));
	case K::DSP_NODE_REF_MODE_DUAL:
	case K::DSP_NODE_REF_PROTECTION:
	case K::DSP_NODE_REF_AMP_STANDBY:
	case K::DSP_NODE_REF_AMP_MUTED:
	case K::DSP_NODE_REF_TEMPERATURE:
	case K::DSP_NODE_REF_SIGNAL_AMP_INPUT: {
		// The parent is the AmpAB or Amp(AB|CD) module: its reference supplies the model and its
		// name the pair. Either one missing refuses the node.
		auto g = held<Gen<M>>(up);
		const int p = pairOf<M>(parent);
		if (!g || p < 0)
			return bindTo(static_cast<GPIOIN*>(nullptr));
		// The downcast relies on one tree being built from a single reference class, so that the
		// model stored above came from the same M.
		M& m = *static_cast<M*>(g);
		switch (kind) {
		case K::DSP_NODE_REF_MODE_DUAL: return bindTo(bridge(m, p));
		case K::DSP_NODE_REF_PROTECTION: return bindTo(disrp(m, p));
		case K::DSP_NODE_REF_AMP_STANDBY: return bindTo(standbyLine(m, p));
		case K::DSP_NODE_REF_AMP_MUTED: return bindTo(muteLine(m, p));
		case K::DSP_NODE_REF_TEMPERATURE:
			// The name "Temperature" does not say which pair it belongs to, so the node takes over
			// the module's tokens, such as the "CD" of AmpCD.
			node.token = parent.token;
			return bindTo(temp(m, p));
		// Only DSP_NODE_REF_SIGNAL_AMP_INPUT gets here. G2 has separate detectors for
		// StandbySignal and MuteSignal, told apart by token[1]; G1 has a single one per pair.
		default:
			if constexpr (kG2<M>) {
				const bool standby = node.token.size() > 1 && node.token[1] == "Standby";
				if (standby)
					return bindTo(p ? m.mSignalDetectAmpCD() : m.mSignalDetectAmpAB());
				return bindTo(p ? m.mSignalDetectAmpMuteCD() : m.mSignalDetectAmpMuteAB());
			}
			return bindTo(p ? m.mSignalDetectAmpCD() : m.mSignalDetectAmpAB());
		}
	}
	case K::DSP_NODE_REF_CHANNEL_INPUT: {
		auto g = held<Gen<M>>(up);
		if (!g)
			return bindTo(static_cast<InputChannel*>(nullptr));
		M& m = *static_cast<M*>(g);
		// The strips are stored as InputChannel, the base that asInput hands out; ampStrip gets
		// the AmpChannel back with a dynamic_cast. A number without a strip is refused.
		switch (tokenInt(node, 1)) {
		case 1: return bindTo(static_cast<InputChannel*>(m.mIN1()));
		case 2: return bindTo(static_cast<InputChannel*>(m.mIN2()));
		}
		if constexpr (kFour<M>) {
			if (tokenInt(node, 1) == 3)
				return bindTo(static_cast<InputChannel*>(m.mIN3()));
			if (tokenInt(node, 1) == 4)
				return bindTo(static_cast<InputChannel*>(m.mIN4()));
		}
		return bindTo(static_cast<InputChannel*>(nullptr));
	}
	case K::DSP_NODE_REF_CLIP: {
		// Clip appears below inputs and outputs. Only an output's clip is a GPIO line of the
		// model; an input's clip goes to the layers below.
		if (!parent.nr || parent.nr->GetNodeRefType() != K::DSP_NODE_REF_CHANNEL_OUTPUT)
			return -1;
		auto g = held<Gen<M>>(up);
		if (!g)
			return bindTo(static_cast<GPIOIN*>(nullptr));
		// Channel numbers start at 1 and clip indexes at 0: Out3 gives index 2, the first clip
		// line of CD.
		return bindTo(clipLine(*static_cast<M*>(g), tokenInt(parent, 1) - 1));
	}
	case K::DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN:
		// In G2 the gain belongs to a strip and its node sits below In(n). In G1 it sits directly
		// below the model, numbered 1 or 2, and the second gain exists only with four channels.
		if constexpr (kG2<M>) {
			auto s = dynamic_cast<AmpChannelSG*>(asInput(up));
			return bindTo(s ? s->mSignalGain() : nullptr);
		} else {
			auto g = held<Gen<M>>(up);
			if (!g)
				return bindTo(static_cast<SignalGain*>(nullptr));
			M& m = *static_cast<M*>(g);
			if constexpr (kFour<M>) {
				if (tokenInt(node, 1) != 1)
					return bindTo(m.mSignalGain2());
			}
			return bindTo(m.mSignalGain1());
		}
	default:
		return -1;
	}
}

// 1 changed, 0 not, -1 for the layers below.
template <class M>
int processModel(K::NODE_REF_T kind, const NodeRef_t& ref, rapidjson::Value& value, bool bGet)
{
	switch (kind) {
	case K::DSP_NODE_REF_TEMPERATURE: {
		// The bound sensor only serves to tell the pair; the value comes from the model through
		// pairTemp. A write leaves value as sent and reports no change, so nothing is saved.
		auto t = held<Temp>(ref);
		if (bGet) {
			M& m = *model<M>();
			if (t)
				value.SetInt(pairTemp(m, t == temp(m, 0) ? 0 : 1));
			else
				value.SetNull();
		}
		return 0;
	}
	case K::DSP_NODE_REF_MODE_DUAL: {
		auto l = held<GPIOIN>(ref);
		if (!l || !bGet) {
			value.SetNull();
			return 0;
		}
		// A raised bridge line means dual channel. The edge handler for this kind uses the same
		// test, so pushed and requested values agree.
		readBool(value, [l] { return l->mGetValue() != 0; });
		return 0;
	}
	case K::DSP_NODE_REF_PROTECTION: {
		auto l = held<GPIOIN>(ref);
		if (bGet) {
			M& m = *model<M>();
			// The value comes from dsirp, not straight from the bound line, which is used just to
			// find the pair. With two channels this keeps a muted or sleeping pair from being
			// shown as in protection.
			if (!l)
				value.SetNull();
			else
				readBool(value, [&] { return dsirp(m, l == disrp(m, 0) ? 0 : 1) == 0; });
		}
		return 0;
	}
	case K::DSP_NODE_REF_CLIP: {
		auto l = held<GPIOIN>(ref);
		if (!l)
			return bGet ? -1 : 0;  // an input's clip: written values are echoed
		if (bGet) {
			M& m = *model<M>();
			// The slot number is needed because the value is asked from the model by channel, not
			// read from the line. 0 means clipping.
			const int k = clipSlot(m, l);
			readBool(value, [&] { return clipValue(m, k) == 0; });
		}
		return 0;
	}
	default:
		return -1;
	}
}

// ---- edge handlers -----------------------------------------------------------

template <class M>
struct Handlers {
	// One set per model type, indexed by pair, or by clipSlot for the clips. handlerFor fills a
	// slot on first use and nothing here empties it, so handler pointers already handed out stay
	// valid.
	static inline std::unique_ptr<AsyncEventHandler> mode[2], protection[2], clip[4], standby[2], muted[2];
	// One per pair, so reports about AB do not hold back those about CD.
	static inline protection::Throttle throttle[2];
};

const char* active(bool on)
{
	return on ? "ACTIVE" : "inactive";
}

// A verdict on a pair's state, printed as class, meaning and action. protectionG2 compares the
// addresses of the constants below, so each verdict has to remain a single object.
struct Class {
	const char* name;
	const char* meaning;
	const char* action;
};

const Class kNoFault{"NO_FAULT", "Dis_Read/Protect is inactive; amplifier is not reporting protect/disable",
		     "No action needed"};
const Class kMuted{"NO_FAULT_MUTED", "Amplifier output is disabled because MUTE is active",
		   "Normal during call setup/teardown or intentional muting"};
const Class kStandby{"NO_FAULT_STANDBY", "Amplifier output is disabled because STANDBY is active",
		     "Normal if unit is sleeping or waking from standby"};
const Class kThermal{"POSSIBLE_THERMAL_PROTECTION", "Amplifier disabled unexpectedly and temperature is high",
		     "Check cooling, airflow, fan, enclosure temperature, and load"};
const Class kOverload{"POSSIBLE_OVERLOAD_OR_CURRENT_LIMIT",
		      "Amplifier disabled unexpectedly while clip/current-limit signal is active",
		      "Check speaker load, wiring shorts, transformer taps, and audio level"};
const Class kProtection{"POSSIBLE_PROTECTION",
			"Amplifier disabled unexpectedly; not explained by mute, standby, temperature, or clip",
			"Check amp rails, load wiring, input signal, and reproduce with detailed logging"};

// The first generation: a report and the marker only while the pair is in
// protection; edges leaving it, or in mute or standby, touch nothing.
template <class M>
bool protectionG1(M& m, int p)
{
	const unsigned d = dsirp(m, p);
	if (d != 0)
		return false;
	std::string suffix;
	// The throttle is asked only while in protection, so other edges do not use it up. It limits
	// the marker and the printed line, not the return value: subscribers still get true when
	// nothing is printed.
	if (Handlers<M>::throttle[p].due(protection::nowSeconds(), suffix)) {
		protection::touchMarker();
		// -1 stands for a missing sensor. The cast makes a 16-bit reading signed, so 0xFFFB
		// becomes -5.
		const int t = temp(m, p) ? static_cast<int16_t>(temp(m, p)->mGetTemp()) : -1;
		if constexpr (kFour<M>)
			std::printf("AMP4C amplifier %s protection triggered, with temperature %d C%s\n", p ? "CD" : "AB",
				    t, suffix.c_str());
		else
			std::printf("AMP2C amplifier AB protection triggered, with temperature %d C%s\n", t,
				    suffix.c_str());
	}
	return true;
}

// Reads the signals once and then classifies and prints from those copies, so the class and the
// raw numbers in a log line agree. The result differs by model: with two channels it is true
// whenever dsirp is 0, with four channels only when neither mute nor standby explains the disabled
// amplifier.
template <class M>
bool protectionG2(M& m, int p, GPIOIN& line, bool legacy)
{
	const unsigned d = dsirp(m, p);
	const unsigned c1 = clipValue(m, 2 * p);
	const unsigned c2 = clipValue(m, 2 * p + 1);
	// The level of the line that raised the event. It goes into the log and takes no part in the
	// verdict.
	const unsigned e = line.mGetValue() != 0;
	GPIOIN* muteL = muteLine(m, p);
	GPIOIN* stbyL = standbyLine(m, p);
	const unsigned mv = muteL && muteL->mGetValue() != 0;
	const unsigned sv = stbyL && stbyL->mGetValue() != 0;
	const int64_t now = protection::nowSeconds();
	std::string suffix;
	// Two channels ask the throttle first and skip the rest when no report is due, since their
	// result needs only d. Four channels need the verdict for their result, so they classify on
	// each event and ask the throttle just before printing.
	if constexpr (!kFour<M>) {
		if (!Handlers<M>::throttle[p].due(now, suffix))
			return d == 0;
	}
	// The three signals are active low. The names turn them into plain conditions for the choice
	// below.
	const bool disabled = d == 0, muted = !mv, standby = !sv;
	const int t = temp(m, p) ? static_cast<int16_t>(temp(m, p)->mGetTemp()) : -1;
	const Class* c;
	// The first match wins, with intended states ahead of faults: a disabled, muted pair at 90 C
	// is still NO_FAULT_MUTED. If mute and standby are both active, four channels report standby
	// and two channels report mute. 85 C itself counts as high; the -1 of a missing sensor does
	// not. Clip is looked at only below that temperature.
	if (!disabled)
		c = &kNoFault;
	else if (kFour<M> && standby)
		c = &kStandby;
	else if (muted)
		c = &kMuted;
	else if (standby)
		c = &kStandby;
	else if (t >= 85)
		c = &kThermal;
	else if (c1 == 0 || c2 == 0)
		c = &kOverload;
	else
		c = &kProtection;
	// These three verdicts are the ones that four-channel models pass on as protection; the
	// NO_FAULT ones are logged but neither marked nor returned.
	const bool reported = c == &kThermal || c == &kOverload || c == &kProtection;
	char head[64];
	if constexpr (kFour<M>)
		std::snprintf(head, sizeof head, "AMP4C amplifier %s state: ", p ? "CD" : "AB");
	else
		std::snprintf(head, sizeof head, "AMP2C AB amplifier state: ");
	std::string text = std::string(head) + "class=" + c->name + " | meaning=\"" + c->meaning + "\" | action=\"" +
			   c->action + "\" | temp=" + std::to_string(t) + "C | amp_disabled=" + (disabled ? "YES" : "NO") +
			   " | mute=" + active(muted) + " | standby=" + active(standby) + " | clip_ch1=" + active(c1 == 0) +
			   " | clip_ch2=" + active(c2 == 0);
	if constexpr (kFour<M>)
		text += std::string(" | protection_reported=") + (reported ? "YES" : "NO");
	text += " | raw: event_gpio=" + std::to_string(e) + " dsirp=" + std::to_string(d) + " mute=" +
		std::to_string(mv) + " standby=" + std::to_string(sv) + " clip1=" + std::to_string(c1) +
		" clip2=" + std::to_string(c2);
	if constexpr (!kFour<M>) {
		text += std::string(" legacy_muted_calc=") + (legacy ? "1" : "0");
		// The marker follows the raw value, not the verdict, and is touched only for events that
		// the throttle let through above.
		if (d == 0)
			protection::touchMarker();
		std::printf("%s%s\n", text.c_str(), suffix.c_str());
		return d == 0;
	} else {
		(void)legacy;
		// Here the throttle governs the printing alone. The marker and the result follow the
		// verdict on each event, printed or not.
		if (Handlers<M>::throttle[p].due(now, suffix))
			std::printf("%s%s\n", text.c_str(), suffix.c_str());
		if (reported)
			protection::touchMarker();
		return reported;
	}
}

// Chooses the slot and the callback for a watched line, then creates the handler if the slot is
// still empty. On later calls the new cb is dropped and the first one stays, so a callback may
// depend only on the model, the pair and the channel. Null means that the node cannot be watched.
template <class M>
AsyncEventHandler* handlerFor(K::NODE_REF_T kind, const NodeRef_t& ref, void* context)
{
	using H = Handlers<M>;
	M* mp = model<M>();
	M& m = *mp;
	std::unique_ptr<AsyncEventHandler>* slot = nullptr;
	AsyncEventHandler::Callback cb;
	// G1 holds its standby and mute lines as GPIODriver, so they end here without a handler.
	GPIOIN* line = held<GPIOIN>(ref);
	if (!line)
		return nullptr;
	switch (kind) {
	case K::DSP_NODE_REF_MODE_DUAL: {
		const int p = line == bridge(m, 0) ? 0 : 1;
		slot = &H::mode[p];
		// Captures the model pointer and the pair by value, since it runs long after this call has
		// returned. On each edge the pair's mono switch is set from the bridge line before the new
		// state is reported.
		cb = [mp, p](GPIOIN& l, AsyncEventHandler::Related&) {
			const bool v = l.mGetValue() != 0;
			mono(*mp, p)->mSetActive(v ? 1 : 0);
			return v;
		};
		break;
	}
	case K::DSP_NODE_REF_PROTECTION: {
		const int p = line == disrp(m, 0) ? 0 : 1;
		slot = &H::protection[p];
		bool legacy = false;
		if constexpr (kG2<M>)
			legacy = line != m.mMuteAB();
		// Pair CD covers clips 2 and 3; the kClips bound ends the loop for two channels. A clip
		// nobody subscribed to has an empty slot and is skipped. The cast requires that the
		// context given to a clip handler is a JSON2DSPassociation.
		cb = [mp, p, legacy](GPIOIN& l, AsyncEventHandler::Related& related) {
			// The pair's subscribed clips are pushed with the protection.
			for (int k = 2 * p; k < 2 * p + 2 && k < kClips<M>; k++)
				if (H::clip[k] && H::clip[k]->GetData())
					related.push_back(static_cast<JSON2DSPassociation*>(H::clip[k]->GetData()));
			if constexpr (kG2<M>)
				return protectionG2(*mp, p, l, legacy);
			else
				return protectionG1(*mp, p);
		};
		break;
	}
	case K::DSP_NODE_REF_CLIP: {
		const int k = clipSlot(m, line);
		// A line that is no output clip has no slot to keep a handler in.
		if (k < 0)
			return nullptr;
		slot = &H::clip[k];
		// Asks the model by channel, as processModel does, rather than reading the line that
		// raised the edge.
		cb = [mp, k](GPIOIN&, AsyncEventHandler::Related&) { return clipValue(*mp, k) == 0; };
		break;
	}
	case K::DSP_NODE_REF_AMP_STANDBY:
	case K::DSP_NODE_REF_AMP_MUTED:
		if constexpr (kG2<M>) {
			const bool standby = kind == K::DSP_NODE_REF_AMP_STANDBY;
			// Compared with the AB line of the same sort; a line that is not AB's belongs to CD.
			const int p = line == (standby ? standbyLine(m, 0) : muteLine(m, 0)) ? 0 : 1;
			slot = standby ? &H::standby[p] : &H::muted[p];
			cb = [](GPIOIN& l, AsyncEventHandler::Related&) { return l.mGetValue() == 0; };
			break;
		}
		return nullptr;
	default:
		return nullptr;
	}
	// SetData stands outside this test on purpose: an existing handler would otherwise keep
	// reporting to the context of an older subscription.
	if (!*slot) {
		*slot = std::make_unique<AsyncEventHandler>(line, false, context);
		(*slot)->SetCB(std::move(cb));
	}
	(*slot)->SetData(context);
	return slot->get();
}

}  // namespace

// ---- the four model classes ---------------------------------------------------

#define DSPCONFD_AMP_METHODS(Name, Base, Model)                                                        \
	bool Name::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)                  \
	{                                                                                              \
		configNode_ = &node;                                                                   \
		const int r = bindModel<Model>(nr_, m_NodeRef, node, parent);                          \
		return r >= 0 ? r == 1 : Base::Initialize(node, parent);                               \
	}                                                                                              \
	bool Name::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)               \
	{                                                                                              \
		int r = processModel<Model>(nr_, m_NodeRef, value, bGet);                              \
		if (r < 0)                                                                             \
			r = Base::Process(value, allocator, bGet) ? 1 : 0;                             \
		if (r != 1)                                                                            \
			return false;                                                                  \
		auto& config = ConfigOf<Model>::T::Instance(nullptr);                                  \
		RequestScope::SettingsChanged(config, config.GetAPI());                                \
		return true;                                                                           \
	}                                                                                              \
	AsyncEventHandler* Name::CreateEventHandler(void* context)                                     \
	{                                                                                              \
		return handlerFor<Model>(nr_, m_NodeRef, context);                                     \
	}

// In these methods the model layer is asked first and Base only when it answers -1. processModel
// itself returns just 0 or -1, so a change that leads to SettingsChanged comes from the Base
// layers. CreateEventHandler has no such fallback: a kind that handlerFor does not know gives
// null.
DSPCONFD_AMP_METHODS(DSPnodeRefAmplifier2ChannelG1, DSPnodeRefG1Amplifier, ampg1_2C)
DSPCONFD_AMP_METHODS(DSPnodeRefAmplifier4ChannelG1, DSPnodeRefG1Amplifier, ampg1_4C)
DSPCONFD_AMP_METHODS(DSPnodeRefAmplifier2ChannelG2, DSPnodeRefG2Amplifier, ampg2_2C)
DSPCONFD_AMP_METHODS(DSPnodeRefAmplifier4ChannelG2, DSPnodeRefG2Amplifier, ampg2_4C)
#undef DSPCONFD_AMP_METHODS

// ---- power saving ---------------------------------------------------------------

void PowerSaveTimer::ActivatePowerSaver(bool on)
{
	// Dropping the old timer first means that switching on twice restarts the period instead of
	// polling twice. The callback holds this, so the object must stay in place while the timer
	// runs; psd_ keeps it on the heap.
	psTimer_.reset();
	if (on)
		psTimer_ = loop_.every(std::chrono::milliseconds(500), std::chrono::milliseconds(500),
				       [this] { PowerSaveDriver(); });
}

namespace {

// Fetches the model at poll time, not in the constructor: the saver is created inside the
// configuration's own constructor, and model<M>() would ask Instance for that configuration before
// it is complete.
template <class M>
class PowerSaveDriverOf : public PowerSaveTimer {
public:
	using PowerSaveTimer::PowerSaveTimer;
	void PowerSaveDriver() override
	{
		// Building the model may fail on a missing line: that ends the
		// process (one ERROR line); a failed poll only waits for the next.
		amp_ = model<M>();
		try {
			amp_->mPollAmpStandby();
		} catch (const std::exception& e) {
			std::printf("Standby poll failed: %s\n", e.what());
		}
	}

private:
	// Not owned, and looked up again on each poll. GetAPI returns the same model once it is built.
	M* amp_ = nullptr;
};

}  // namespace

class Amplifier2ChannelG1PowerSaveDriver : public PowerSaveDriverOf<ampg1_2C> {
	using PowerSaveDriverOf::PowerSaveDriverOf;
};
class Amplifier4ChannelG1PowerSaveDriver : public PowerSaveDriverOf<ampg1_4C> {
	using PowerSaveDriverOf::PowerSaveDriverOf;
};

// ---- configurations ---------------------------------------------------------------

template <class Model>
Model* AmplifierConfig<Model>::GetAPI()
{
	// If building throws, model_ stays null and the next call tries again. The configuration does
	// not delete the model.
	if (!model_) {
		model_ = Model::mGetInstance();
		// The model wrote the file on its first start: the front end edits it.
		Share();
	}
	return model_;
}

template <class Model>
void AmplifierConfig<Model>::Share() const
{
	ShareWithWebFrontEnd(settings_);
	if (!presetFolder_)
		return;
	// The uid -1 leaves the folder's owner as it is and changes only the group. Mode 0775 then
	// lets that group create files there; it is set even when the group does not exist. Both
	// results are ignored, so a failure does not stop the start.
	const std::string folder = platform::path("/etc/korvane/preset/");
	if (struct group* g = getgrnam("www-data"))
		(void)chown(folder.c_str(), static_cast<uid_t>(-1), g->gr_gid);
	(void)chmod(folder.c_str(), 0775);
}

template <class Model>
void AmplifierConfig<Model>::ReloadPresets()
{
	// GetAPI builds the model if this is its first use. A model without a preset list has nothing
	// to reload.
	if (AmpPresetList* l = GetAPI()->mPresetList())
		l->mLoadPresets();
}

template <class Model>
void AmplifierConfig<Model>::Deserialize()
{
	GetAPI()->mDeserialize();
}

// The member functions are defined in this file, so code elsewhere can link to them only through
// these instantiations. A new model needs its own line.
template class AmplifierConfig<ampg1_2C>;
template class AmplifierConfig<ampg1_4C>;
template class AmplifierConfig<ampg2_2C>;
template class AmplifierConfig<ampg2_4C>;

namespace {

// Instance sets this before it builds a configuration, because makeSaver dereferences it inside
// the constructor. All four configurations share it, and the last loop passed in stays.
dspconfd::Loop* g_configLoop = nullptr;

using namespace nodetree;

template <class R, bool G2>
DSPconfigNode ampInput(const char* name)
{
	std::vector<DSPconfigNode> c = {plain<R>("Name", K::DSP_NODE_REF_CHANNEL_INPUT_LABEL),
					plain<R>("Color", K::DSP_NODE_REF_CHANNEL_INPUT_COLOR)};
	// G2 has a gain per input. The G1 gain nodes are added directly below the model by ampTree.
	if (G2)
		c.push_back(plain<R>("SignalGain", K::DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN));
	// The range-for keeps the temporary vector alive for the whole loop, so its nodes can be moved
	// out one by one and land after those added above.
	for (auto& n : std::vector<DSPconfigNode>{
		     plain<R>("Mute", K::DSP_NODE_REF_MUTE), plain<R>("Volume", K::DSP_NODE_REF_VOLUME),
		     plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN), plain<R>("Level", K::DSP_NODE_REF_LEVEL),
		     plain<R>("Clip", K::DSP_NODE_REF_CLIP), plain<R>("Delay", K::DSP_NODE_REF_DELAY),
		     plain<R>("PhaseInvert", K::DSP_NODE_REF_INVERT), eqp<R>(), eqg<R>(), compressor<R>(), limiter<R>(),
		     noiseGate<R>(),
		     plain<R>("Signal", K::DSP_NODE_REF_SIGNAL_INPUT,
			      {plain<R>("Detected", K::DSP_NODE_REF_SIGNAL_DETECTED),
			       plain<R>("IsNetwork", K::DSP_NODE_REF_SIGNAL_NETWORK),
			       plain<R>("Threshold", K::DSP_NODE_REF_SIGNAL_THRESHOLD),
			       plain<R>("Trigger", K::DSP_NODE_REF_SIGNAL_TRIGGER)}),
		     hplp<R>(),
		     plain<R>("Preset", K::DSP_NODE_REF_PRESET,
			      {plain<R>("Selected", K::DSP_NODE_REF_PRESET_SELECTED),
			       plain<R>("Generate", K::DSP_NODE_REF_PRESET_GENERATE)}),
		     plain<R>("PinkNoiseEnabled", K::DSP_NODE_REF_CHANNEL_ENABLE_PINKNOISE),
		     pattern<R>("(Peak|RMS)Limiter", K::DSP_NODE_REF_LIMTR_PEAK_RMS,
				{plain<R>("Levels", K::DSP_NODE_REF_LIMTR_PEAK_RMS_LEVELS),
				 plain<R>("Enable", K::DSP_NODE_REF_LIMTR_PEAK_RMS_ENABLE),
				 plain<R>("Threshold", K::DSP_NODE_REF_LIMTR_PEAK_RMS_THRESHOLD),
				 plain<R>("Attack", K::DSP_NODE_REF_LIMTR_PEAK_RMS_ATTACK),
				 plain<R>("Hold", K::DSP_NODE_REF_LIMTR_PEAK_RMS_HOLD),
				 plain<R>("Decay", K::DSP_NODE_REF_LIMTR_PEAK_RMS_DECAY)})})
		c.push_back(std::move(n));
	// The flag marks the name as a pattern. Its group supplies token 1, from which bindModel picks
	// the strip: In2 gives 2.
	return DSPconfigNode(name, true, new R(K::DSP_NODE_REF_CHANNEL_INPUT), DSPconfigNodeSet(c));
}

// What differs between the four trees; the rest of the structure is common and comes from ampTree.
struct TreeShape {
	const char* top;
	K::NODE_REF_T kind;
	bool g2, four;
	// The groups become n and m in DSPnodeRefAmplifier::Process, so their order matters: CG24 asks
	// for cross gain 2, 4. The digit ranges are what limits the numbers reaching the router calls
	// shown there.
	const char* gainIn;  // router patterns
	const char* gainOut;
	const char* cross;
};

template <class R>
DSPconfigNode ampTree(const TreeShape& t)
{
	std::vector<DSPconfigNode> top;
	// One G2 node serves both MuteEnable and StandbyEnable, and Process tells them apart by the
	// matched word. G1 has standby alone and needs no group.
	if (t.g2)
		top.push_back(pattern<R>("(Mute|Standby)Enable", K::DSP_NODE_REF_AMPLIFIER_AUTOMODE_ENABLE));
	else
		top.push_back(plain<R>("StandbyEnable", K::DSP_NODE_REF_AMPLIFIER_AUTOMODE_ENABLE));
	// "SignalGain(1)" keeps its group although one number is possible, so token 1 holds the number
	// in both shapes.
	if (!t.g2)
		top.push_back(pattern<R>(t.four ? "SignalGain([1-2])" : "SignalGain(1)",
					 K::DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN));
	top.push_back(plain<R>("Preset", K::DSP_NODE_REF_PRESET,
			       {plain<R>("List", K::DSP_NODE_REF_PRESET_LIST),
				plain<R>("Detail", K::DSP_NODE_REF_PRESET_DETAIL)}));
	// The children are the same for one pair or two. They learn their pair from the name of the
	// module above them, which is why that name has a group only with four channels.
	DSPconfigNodeSet module{
		t.g2 ? pattern<R>("(Mute|Standby)Signal", K::DSP_NODE_REF_SIGNAL_AMP_INPUT,
				  {plain<R>("Threshold", K::DSP_NODE_REF_SIGNAL_THRESHOLD)})
		     : plain<R>("StandbySignal", K::DSP_NODE_REF_SIGNAL_AMP_INPUT,
				{plain<R>("Threshold", K::DSP_NODE_REF_SIGNAL_THRESHOLD)}),
		plain<R>("Temperature", K::DSP_NODE_REF_TEMPERATURE),
		plain<R>("IsDualChannel", K::DSP_NODE_REF_MODE_DUAL),
		plain<R>("InProtection", K::DSP_NODE_REF_PROTECTION),
		plain<R>("IsStandingby", K::DSP_NODE_REF_AMP_STANDBY),
		plain<R>("IsMuted", K::DSP_NODE_REF_AMP_MUTED)};
	top.push_back(t.four ? DSPconfigNode("Amp(AB|CD)", true, new R(K::DSP_NODE_REF_AMPLIFIER_MODULE), module)
			     : DSPconfigNode("AmpAB", false, new R(K::DSP_NODE_REF_AMPLIFIER_MODULE), module));
	// ampInput takes the generation as a template argument, but t.g2 is a run-time value. The G1
	// form is therefore added first and replaced when the tree is for G2.
	top.push_back(ampInput<R, false>(t.four ? "In([1-4])" : "In([1-2])"));
	if (t.g2)
		top.back() = ampInput<R, true>(t.four ? "In([1-4])" : "In([1-2])");
	top.push_back(pattern<R>(t.four ? "Out([1-4])" : "Out([1-2])", K::DSP_NODE_REF_CHANNEL_OUTPUT,
				 {plain<R>("Clip", K::DSP_NODE_REF_CLIP)}));
	top.push_back(plain<R>("Router", K::DSP_NODE_REF_ROUTER,
			       {pattern<R>(t.gainIn, K::DSP_NODE_REF_INPUTGAIN),
				pattern<R>(t.gainOut, K::DSP_NODE_REF_OUTPUTGAIN),
				pattern<R>(t.cross, K::DSP_NODE_REF_CROSSGAIN)}));
	std::vector<DSPconfigNode> rootChildren;
	// Interval is a sibling of the model node, so it is addressed without the model's name.
	rootChildren.push_back(plain<R>("Interval", K::DSP_NODE_REF_SERVER));
	rootChildren.push_back(DSPconfigNode(t.top, false, new R(t.kind), DSPconfigNodeSet(top)));
	return DSPconfigNode("ROOT", false, new R(K::DSP_NODE_REF_ROOT), DSPconfigNodeSet(rootChildren));
}

template <class Saver>
std::unique_ptr<PowerSaveTimer> makeSaver()
{
	// void stands for a model without a standby poll. The discarded branch is not compiled, which
	// it has to be spared because make_unique<void> is ill-formed. psd_ then stays null and the
	// constructor starts no timer.
	if constexpr (std::is_void_v<Saver>)
		return nullptr;
	else
		return std::make_unique<Saver>(*g_configLoop);
}

}  // namespace

#define DSPCONFD_AMP_CONFIG_DEF(Name, Model, Ref, Id, File, Folder, Shape, Saver)                      \
	Name::Name() : AmplifierConfig<Model>(ampTree<Ref>(Shape), File, Folder)                           \
	{                                                                                                   \
		psd_ = makeSaver<Saver>();                                                                  \
		if (psd_)                                                                                   \
			psd_->ActivatePowerSaver(true);                                                     \
	}                                                                                                   \
	Name& Name::Instance(dspconfd::Loop* loop)                                                          \
	{                                                                                                   \
		if (!sp_Instance && !loop) {                                                                \
			std::fprintf(stderr, "%s: assertion \"l != nullptr\" failed\n", #Name);          \
			std::abort();                                                                       \
		}                                                                                           \
		if (loop)                                                                                   \
			g_configLoop = loop;                                                                \
		return InstanceOf<Name>(#Name, Id);                                                         \
	}

// The first call of Instance needs a loop; later calls may pass null. Each TreeShape stands in
// parentheses because the preprocessor would otherwise split the macro arguments at its commas.
// The G2 entries share the preset folder and have no saver; the G1 entries are the other way
// round.
DSPCONFD_AMP_CONFIG_DEF(Amplifier2ChannelG1Config, ampg1_2C, DSPnodeRefAmplifier2ChannelG1, APPLIANCE_TYPE_AMP2CG1,
			"/etc/korvane/amp2c.json", false,
			(TreeShape{"ampg1_2c", K::DSP_NODE_REF_AMPLIFIER2CG1, false, false, "IG(1)", "OG([1-2])",
				   "CG(1)([1-2])"}),
			Amplifier2ChannelG1PowerSaveDriver)
DSPCONFD_AMP_CONFIG_DEF(Amplifier4ChannelG1Config, ampg1_4C, DSPnodeRefAmplifier4ChannelG1, APPLIANCE_TYPE_AMP4CG1,
			"/etc/korvane/amp4c.json", false,
			(TreeShape{"ampg1_4c", K::DSP_NODE_REF_AMPLIFIER4CG1, false, true, "IG([1-2])", "OG([1-4])",
				   "CG([1-2])([1-4])"}),
			Amplifier4ChannelG1PowerSaveDriver)
DSPCONFD_AMP_CONFIG_DEF(Amplifier2ChannelG2Config, ampg2_2C, DSPnodeRefAmplifier2ChannelG2, APPLIANCE_TYPE_AMP2CG2,
			"/etc/korvane/ampg2_2c.json", true,
			(TreeShape{"ampg2_2c", K::DSP_NODE_REF_AMPLIFIER2CG2, true, false, "IG([1-2])", "OG([1-2])",
				   "CG([1-2])([1-2])"}),
			void)
DSPCONFD_AMP_CONFIG_DEF(Amplifier4ChannelG2Config, ampg2_4C, DSPnodeRefAmplifier4ChannelG2, APPLIANCE_TYPE_AMP4CG2,
			"/etc/korvane/ampg2_4c.json", true,
			(TreeShape{"ampg2_4c", K::DSP_NODE_REF_AMPLIFIER4CG2, true, true, "IG([1-4])", "OG([1-4])",
				   "CG([1-4])([1-4])"}),
			void)
#undef DSPCONFD_AMP_CONFIG_DEF
