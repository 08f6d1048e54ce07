/*
 * Binds nodes of the request tree to amplifier objects and turns JSON reads and writes into calls
 * on them. Initialize picks the object from the parent's reference and keeps it in m_NodeRef;
 * Process fetches it back by type and switches on the same nr_, so both must agree on the type a
 * kind holds. Process leaves the answer in value and returns true when the settings should be
 * saved. The G1 and G2 classes take the kinds whose model calls differ and pass the rest down to
 * DSPnodeRefAmplifier, which passes unknown kinds on to DSPnodeRef.
 */
#include "AmplifierConfig.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "NodeTreeParts.h"
#include "platform/Paths.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"
#include "zeltadsp/AmpChannel.h"
#include "zeltadsp/AmpChannelSG.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/Delay.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/LimiterRMS.h"
#include "zeltadsp/PhaseInvert.h"

using namespace dspnode;
using nodetree::held;
using nodetree::parentRef;
using nodetree::parentKind;
using K = DSPnodeRef;

namespace {

// Clears the slot before testing the object, so a failed bind leaves no reference from an earlier
// Initialize behind.
template <class T>
bool bindTo(NodeRef_t& slot, T* object)
{
	slot = std::monostate{};
	if (!object)
		return false;
	slot = object;
	return true;
}

// Null unless the reference holds an input that really is an AmpChannel. dynamic_cast passes a
// null input through, so callers test just this result.
AmpChannel* ampStrip(const NodeRef_t& ref)
{
	return dynamic_cast<AmpChannel*>(asInput(ref));
}

// Returns false so that one return statement both answers null and reports no change.
bool refuse(rapidjson::Value& value)
{
	value.SetNull();
	return false;
}

// Two decimals, halves up (toward zero for the negative values refused anyway).
double cut2(double v)
{
	// 1.239 gives 123.9 + 0.5 = 124.4, cut to 124, so 1.24. -1.239 gives -123.4, cut to -123, so
	// -1.23.
	return std::trunc(v * 100.0 + 0.5) / 100.0;
}

// A preset name that may become a file name in the preset folder.
bool plainName(const std::string& name)
{
	if (name.empty() || name.size() > 64 || name[0] == '.')
		return false;
	// The unsigned type matters: UTF-8 bytes from 0x80 up would be negative in a signed char and
	// fail the test against 0x20.
	for (unsigned char c : name)
		if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
			return false;
	return true;
}

void setString(rapidjson::Value& v, const std::string& s, JsonAllocator& a)
{
	// With an allocator rapidjson copies the text, so s may be a temporary. The explicit length
	// keeps embedded zero bytes.
	v.SetString(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}

// {"Name", "Description", "InfoURI"} of a listed preset; false when unlisted.
bool presetObject(AmpPresetList* list, const std::string& name, rapidjson::Value& out, JsonAllocator& a)
{
	AmpPreset p;
	// out is written only after the lookup succeeded, so a caller's value survives a false result.
	if (!list || name.empty() || list->mGetPreset(name, p) != 0)
		return false;
	rapidjson::Value n, d, u;
	setString(n, name, a);
	setString(d, p.mGetDescription(), a);
	setString(u, p.mGetURI(), a);
	out.SetObject();
	out.AddMember("Name", n, a);
	out.AddMember("Description", d, a);
	out.AddMember("InfoURI", u, a);
	return true;
}

// The saved preset file goes to user www-data; never through a link.
void handPresetToFrontEnd(const std::string& name)
{
	struct passwd* pw = getpwnam("www-data");
	if (!pw)
		return;
	const std::string file = platform::path("/etc/korvane/preset/" + name + ".json");
	// Check and owner change both go through the descriptor, so they concern the same file even if
	// the name is replaced in between. O_NONBLOCK keeps a FIFO from blocking the open before
	// S_ISREG rejects it.
	const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return;
	struct stat st;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
		(void)fchown(fd, pw->pw_uid, pw->pw_gid);
	close(fd);
}

// Reads a line; a line that cannot be read answers null.
template <class F>
void readLine(rapidjson::Value& value, F&& f)
{
	try {
		value.SetBool(f());
	} catch (const std::exception&) {
		value.SetNull();
	}
}

}  // namespace

// ---- kinds of both generations -------------------------------------------

bool DSPnodeRefAmplifier::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	// Keeps the address, not a copy: the node must outlive this binding, because Process reads the
	// channel numbers and words of its name from it.
	configNode_ = &node;
	switch (nr_) {
	case DSP_NODE_REF_AMPLIFIER_MODULE:
	case DSP_NODE_REF_AMPLIFIER_AUTOMODE_ENABLE:
		// A module node holds the same model as its parent, so its children can pick a pair's
		// lines from it.
		m_NodeRef = up;
		return held<ampg1>(up) || held<ampg2>(up);
	case DSP_NODE_REF_SIGNAL_THRESHOLD:
		// A threshold elsewhere, such as below an input's Signal node, leaves the switch and is
		// bound by DSPnodeRef.
		if (parentKind(parent) == DSP_NODE_REF_SIGNAL_AMP_INPUT)
			return bindTo(m_NodeRef, held<SignalDetect>(up));
		break;
	case DSP_NODE_REF_INPUTGAIN:
	case DSP_NODE_REF_OUTPUTGAIN:
	case DSP_NODE_REF_CROSSGAIN:
		return bindTo(m_NodeRef, held<Router>(up));
	case DSP_NODE_REF_CHANNEL_ENABLE_PINKNOISE:
	case DSP_NODE_REF_SIGNAL_NETWORK:
	case DSP_NODE_REF_PRESET_SELECTED:
	case DSP_NODE_REF_PRESET_GENERATE:
		m_NodeRef = std::monostate{};
		if (!ampStrip(up))
			return false;
		m_NodeRef = up;
		return true;
	case DSP_NODE_REF_PRESET_LIST:
	case DSP_NODE_REF_PRESET_DETAIL:
		return bindTo(m_NodeRef, held<AmpPresetList>(up));
	case DSP_NODE_REF_LIMTR_PEAK_RMS_LEVELS:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_ENABLE:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_THRESHOLD:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_ATTACK:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_HOLD:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_DECAY:
		return bindTo(m_NodeRef, held<LimiterRMS>(up));
	case DSP_NODE_REF_DELAY:
		return bindTo(m_NodeRef, ampStrip(up) ? ampStrip(up)->mDelay() : nullptr);
	case DSP_NODE_REF_INVERT:
		return bindTo(m_NodeRef, ampStrip(up) ? ampStrip(up)->mPhaseInvert() : nullptr);
	case DSP_NODE_REF_LIMTR_PEAK_RMS: {
		AmpChannel* s = ampStrip(up);
		if (!s)
			return false;
		// For "(Peak|RMS)Limiter" token[1] is the matched word. Anything but "Peak", a missing
		// token included, selects the RMS limiter.
		const bool peak = node.token.size() > 1 && node.token[1] == "Peak";
		return bindTo(m_NodeRef, peak ? s->mPeakLimiter() : s->mRMSLimiter());
	}
	// One kind in two places: below an input it holds the strip, on which Selected and Generate
	// act; below the model it holds the preset list, which List and Detail read.
	case DSP_NODE_REF_PRESET:
		if (parentKind(parent) == DSP_NODE_REF_CHANNEL_INPUT) {
			m_NodeRef = up;
			return ampStrip(up) != nullptr;
		}
		if (auto m = held<ampg1>(up))
			return bindTo(m_NodeRef, m->mPresetList());
		if (auto m = held<ampg2>(up))
			return bindTo(m_NodeRef, m->mPresetList());
		return false;
	case DSP_NODE_REF_ROUTER:
		if (auto m = held<ampg1>(up))
			return bindTo(m_NodeRef, m->mAnalogRouter());
		if (auto m = held<ampg2>(up))
			return bindTo(m_NodeRef, m->mAnalogRouter());
		return false;
	default:
		break;
	}
	return DSPnodeRef::Initialize(node, parent);
}

bool DSPnodeRefAmplifier::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	const bool isInt = value.IsInt();
	// i is 0 for anything but an int, so write cases must test isInt before they use it.
	const int i = isInt ? value.GetInt() : 0;
	// The numbers in the node's name: CG12 gives n = 1 and m = 2. Without a node both are -1,
	// which the gain cases refuse.
	const int n = configNode_ ? tokenInt(*configNode_, 1) : -1;
	const int m = configNode_ ? tokenInt(*configNode_, 2) : -1;

	switch (nr_) {
	case DSP_NODE_REF_AMPLIFIER_MODULE:
		if (bGet)
			value.SetNull();
		else
			value.SetNull();
		return false;
	case DSP_NODE_REF_INPUTGAIN:
	case DSP_NODE_REF_OUTPUTGAIN:
	case DSP_NODE_REF_CROSSGAIN: {
		auto r = held<Router>(m_NodeRef);
		if (!r || n < 0 || (nr_ == DSP_NODE_REF_CROSSGAIN && m < 0))
			return refuse(value);
		const auto in = static_cast<uint8_t>(n);
		if (bGet) {
			if (nr_ == DSP_NODE_REF_INPUTGAIN)
				value.SetInt(r->mGetInputGain(in));
			else if (nr_ == DSP_NODE_REF_OUTPUTGAIN)
				value.SetInt(r->mGetOutputGain(in));
			else
				value.SetInt(r->mGetCrossGain(in, static_cast<uint8_t>(m)));
			return false;
		}
		if (!isInt)
			return refuse(value);
		const auto dB = static_cast<int16_t>(i);
		if (nr_ == DSP_NODE_REF_INPUTGAIN)
			return outcome(r->mSetInputGain(in, dB), value);
		if (nr_ == DSP_NODE_REF_OUTPUTGAIN)
			return outcome(r->mSetOutputGain(in, dB), value);
		return outcome(r->mSetCrossGain(in, static_cast<uint8_t>(m), dB), value);
	}
	case DSP_NODE_REF_DELAY: {
		auto d = held<Delay>(m_NodeRef);
		if (!d)
			return refuse(value);
		if (!bGet) {
			float ms;
			// A double is rounded to two decimals before it reaches the DSP, so 1.239 sets 1.24
			// ms. An integer beyond the int range, such as 3000000000, is neither a double nor an
			// int here and is refused.
			if (value.IsDouble() && std::isfinite(value.GetDouble())) {
				value.SetDouble(cut2(value.GetDouble()));
				ms = static_cast<float>(value.GetDouble());
			} else if (isInt) {
				ms = static_cast<float>(i);
			} else {
				return refuse(value);
			}
			// outcome can turn value into null. That null has to stay as the answer, so the delay
			// is read back only when it did not.
			const bool changed = outcome(d->mSetDelayMS(ms), value);
			if (value.IsNull())
				return false;
			value.SetDouble(cut2(d->mGetDelayMS()));
			return changed;
		}
		value.SetDouble(cut2(d->mGetDelayMS()));
		return false;
	}
	case DSP_NODE_REF_INVERT: {
		return onOff(held<PhaseInvert>(m_NodeRef), value, bGet, &PhaseInvert::mGetInvert, &PhaseInvert::mSetInvert);
	}
	case DSP_NODE_REF_CHANNEL_ENABLE_PINKNOISE: {
		AmpChannel* s = ampStrip(m_NodeRef);
		if (!s)
			return refuse(value);
		if (bGet) {
			value.SetBool(s->mGetENPN());
			return false;
		}
		if (!value.IsBool())
			return refuse(value);
		s->mEnPN(value.GetBool());
		// The answer is the state read back from the strip. An accepted write counts as a change
		// even if the flag already had that value.
		value.SetBool(s->mGetENPN());
		return true;
	}
	case DSP_NODE_REF_SIGNAL_NETWORK: {
		AmpChannel* s = ampStrip(m_NodeRef);
		if (!s || !bGet)
			return refuse(value);
		value.SetBool(s->mGetSWPosNet());
		return false;
	}
	case DSP_NODE_REF_PRESET_LIST: {
		auto l = held<AmpPresetList>(m_NodeRef);
		if (!l || !bGet)
			return refuse(value);
		value.SetArray();
		for (const auto& name : l->mGetPresetNamesList()) {
			rapidjson::Value s;
			setString(s, name, allocator);
			value.PushBack(s, allocator);
		}
		return false;
	}
	case DSP_NODE_REF_PRESET_DETAIL: {
		auto l = held<AmpPresetList>(m_NodeRef);
		// The name to look up comes in value, on a read as well. An unlisted name leaves value as
		// it came.
		if (l && value.IsString()) {
			rapidjson::Value o;
			if (presetObject(l, std::string(value.GetString(), value.GetStringLength()), o, allocator))
				value = o;
		}
		return false;
	}
	case DSP_NODE_REF_PRESET_SELECTED: {
		AmpChannel* s = ampStrip(m_NodeRef);
		if (!s)
			return refuse(value);
		bool changed = false;
		if (!bGet) {
			if (!value.IsString())
				return refuse(value);
			const int rc = s->mSetPreset(std::string(value.GetString(), value.GetStringLength()));
			changed = rc == 0;
		}
		// Read back from the strip, so a refused selection answers with the preset the strip still
		// reports.
		rapidjson::Value o;
		const bool listed = presetObject(s->mPresetList(), s->mGetPresetName(), o, allocator);
		if (listed)
			value = o;
		else
			value.SetNull();
		// A write also counts as a change when the strip's current preset is not in the list,
		// whatever mSetPreset returned.
		return !bGet && (changed || !listed);
	}
	case DSP_NODE_REF_PRESET_GENERATE: {
		AmpChannel* s = ampStrip(m_NodeRef);
		// A read leaves value untouched instead of setting it to null.
		if (bGet)
			return false;
		if (!s || !value.IsString())
			return refuse(value);
		const std::string name(value.GetString(), value.GetStringLength());
		// Checked here too: nothing reaches the folder under an unplain name.
		const std::string word =
			plainName(name) ? s->mSavePreset(name, name, true, true, "Custom Preset", 1) : "InvalidName";
		if (word == "ValidationSuccess")
			handPresetToFrontEnd(name);
		// The name is echoed beside the result word: "a/b" answers Name "a/b" with Result
		// "InvalidName" and returns false. A plain name returns true whatever the word says.
		rapidjson::Value nameV, wordV;
		setString(nameV, name, allocator);
		setString(wordV, word, allocator);
		value.SetObject();
		value.AddMember("Name", nameV, allocator);
		value.AddMember("Result", wordV, allocator);
		// A refused name writes nothing at all, the settings file included.
		return plainName(name);
	}
	case DSP_NODE_REF_LIMTR_PEAK_RMS_LEVELS: {
		auto l = held<LimiterRMS>(m_NodeRef);
		if (!l || !bGet)
			return refuse(value);
		value.SetArray();
		for (int v : l->mGetLevels())
			value.PushBack(v, allocator);
		return false;
	}
	case DSP_NODE_REF_LIMTR_PEAK_RMS_ENABLE: {
		return onOff(held<LimiterRMS>(m_NodeRef), value, bGet, &LimiterRMS::mGetEnabled, &LimiterRMS::mSetEnable);
	}
	case DSP_NODE_REF_LIMTR_PEAK_RMS_THRESHOLD:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_ATTACK:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_HOLD:
	case DSP_NODE_REF_LIMTR_PEAK_RMS_DECAY: {
		auto l = held<LimiterRMS>(m_NodeRef);
		if (!l)
			return refuse(value);
		// The four settings share this path: whole numbers in JSON, floats at the limiter.
		if (bGet) {
			float v = nr_ == DSP_NODE_REF_LIMTR_PEAK_RMS_THRESHOLD ? l->mGetThreshold()
				  : nr_ == DSP_NODE_REF_LIMTR_PEAK_RMS_ATTACK  ? l->mGetAttackMS()
				  : nr_ == DSP_NODE_REF_LIMTR_PEAK_RMS_HOLD    ? l->mGetHoldMS()
									       : l->mGetDecayMS();
			value.SetInt(toInt(v));
			return false;
		}
		if (!isInt)
			return refuse(value);
		const float f = static_cast<float>(i);
		if (nr_ == DSP_NODE_REF_LIMTR_PEAK_RMS_THRESHOLD)
			return outcome(l->mSetThreshold(f), value);
		if (nr_ == DSP_NODE_REF_LIMTR_PEAK_RMS_ATTACK)
			return outcome(l->mSetAttackMS(f), value);
		if (nr_ == DSP_NODE_REF_LIMTR_PEAK_RMS_HOLD)
			return outcome(l->mSetHoldMS(f), value);
		return outcome(l->mSetDecayMS(f), value);
	}
	default:
		return DSPnodeRef::Process(value, allocator, bGet);
	}
}

// ---- generation layers ------------------------------------------------------

bool DSPnodeRefG1Amplifier::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	return DSPnodeRefAmplifier::Initialize(node, parent);
}

bool DSPnodeRefG1Amplifier::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	if (nr_ == DSP_NODE_REF_AMPLIFIER_AUTOMODE_ENABLE) {
		auto m = held<ampg1>(m_NodeRef);
		if (!m)
			return refuse(value);
		if (bGet) {
			value.SetBool(m->mGetAmpStandbyEnable());
			return false;
		}
		if (!value.IsBool())
			return refuse(value);
		m->mSetAmpStandbyEnable(value.GetBool());
		value.SetBool(m->mGetAmpStandbyEnable());
		return true;
	}
	// The G1 lines are held as GPIODriver and the G2 lines as GPIOIN, so each generation needs its
	// own block; the wrong type is refused. A line at 0 answers true: standby and mute are active
	// low.
	if (nr_ == DSP_NODE_REF_AMP_STANDBY || nr_ == DSP_NODE_REF_AMP_MUTED) {
		auto l = held<GPIODriver>(m_NodeRef);
		if (!l || !bGet)
			return refuse(value);
		readLine(value, [l] { return l->mGetValue() == 0; });
		return false;
	}
	return DSPnodeRefAmplifier::Process(value, allocator, bGet);
}

bool DSPnodeRefG2Amplifier::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	return DSPnodeRefAmplifier::Initialize(node, parent);
}

bool DSPnodeRefG2Amplifier::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	if (nr_ == DSP_NODE_REF_AMPLIFIER_AUTOMODE_ENABLE) {
		auto m = held<ampg2>(m_NodeRef);
		if (!m)
			return refuse(value);
		// token[1] is the word from "(Mute|Standby)Enable". A node with a single token counts as
		// standby; without a node or tokens it is mute.
		const bool standby = configNode_ && !configNode_->token.empty() &&
				     (configNode_->token.size() < 2 || configNode_->token[1] == "Standby");
		if (!bGet) {
			if (!value.IsBool())
				return refuse(value);
			if (standby)
				m->mSetAmpStandbyEnable(value.GetBool());
			else
				m->mSetAmpMuteEnable(value.GetBool());
		}
		// Reads and writes share this answer, so a write returns the state the model reports
		// afterwards.
		value.SetBool(standby ? m->mGetAmpStandbyEnable() : m->mGetAmpMuteEnable());
		return !bGet;
	}
	if (nr_ == DSP_NODE_REF_AMP_STANDBY || nr_ == DSP_NODE_REF_AMP_MUTED) {
		auto l = held<GPIOIN>(m_NodeRef);
		if (!l || !bGet)
			return refuse(value);
		readLine(value, [l] { return l->mGetValue() == 0; });
		return false;
	}
	return DSPnodeRefAmplifier::Process(value, allocator, bGet);
}
