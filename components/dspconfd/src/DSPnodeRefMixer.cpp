#include <cstdio>
#include <initializer_list>

#include "MixerConfig.h"
#include "NodeTreeParts.h"
#include "zeltadsp/Ducker.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/Mixer.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/Temp.h"
#include "zeltadsp/krpwxxx.h"

using namespace dspnode;
using nodetree::held;
using nodetree::parentRef;

namespace {

// Input n of a model: the mixer strips (mode, phantom, signal gain) first.
NodeRef_t inputOf(const NodeRef_t& model, int n)
{
	if (auto m = held<Mixer>(model)) {
		switch (n) {
		case 1: return static_cast<MixerInputChannel*>(m->mIN1());
		case 2: return m->mIN2();
		case 3: return m->mIN3();
		case 4: return m->mIN4();
		case 5: return m->mIN5();
		}
	} else if (auto p = held<krpwxxx>(model)) {
		switch (n) {
		case 1: return static_cast<MixerInputChannel*>(p->mIN1());
		case 2: return static_cast<MixerInputChannel*>(p->mIN2());
		case 3: return static_cast<MixerInputChannel*>(p->mIN3());
		case 4: return static_cast<MixerInputChannel*>(p->mIN4());
		case 5: return p->mIN5();
		case 6: return p->mIN6();
		}
	}
	return {};
}

NodeRef_t outputOf(const NodeRef_t& model, int n)
{
	if (auto m = held<Mixer>(model)) {
		switch (n) {
		case 1: return m->mOUT1();
		case 2: return m->mOUT2();
		case 3: return m->mOUT3();
		case 4: return m->mOUT4();
		case 5: return m->mOUT5();
		}
	} else if (auto p = held<krpwxxx>(model)) {
		switch (n) {
		case 1: return p->mOUT1();
		case 2: return p->mOUT2();
		case 3: return p->mOUT3();
		case 4: return p->mOUT4();
		case 5: return p->mOUT5();
		case 6: return p->mOUT6();
		}
	}
	return {};
}

bool bound(const NodeRef_t& ref)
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

}  // namespace

bool DSPnodeRefMixer::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	switch (nr_) {
	case DSP_NODE_REF_CHANNEL_INPUT:
		configNode_ = &node;
		m_NodeRef = inputOf(up, tokenInt(node, 1));
		return bound(m_NodeRef);
	case DSP_NODE_REF_CHANNEL_OUTPUT:
		configNode_ = &node;
		m_NodeRef = outputOf(up, tokenInt(node, 1));
		return bound(m_NodeRef);
	case DSP_NODE_REF_ROUTER:
	case DSP_NODE_REF_DUCKER: {
		configNode_ = &node;
		m_NodeRef = std::monostate{};
		const bool router = nr_ == DSP_NODE_REF_ROUTER;
		if (auto m = held<Mixer>(up))
			m_NodeRef = router ? NodeRef_t(m->mRouter()) : NodeRef_t(m->mDucker());
		else if (auto p = held<krpwxxx>(up))
			m_NodeRef = router ? NodeRef_t(p->mRouter()) : NodeRef_t(p->mDucker());
		return bound(m_NodeRef);
	}
	case DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN:
	case DSP_NODE_REF_CHANNEL_INPUT_PHANTOM:
	case DSP_NODE_REF_CHANNEL_INPUT_MODE: {
		configNode_ = &node;
		m_NodeRef = std::monostate{};
		// Only the mixer strips (inputs 1 to 4) have them.
		auto strip = held<MixerInputChannel>(up);
		if (!strip)
			return false;
		if (nr_ == DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN)
			m_NodeRef = strip->mSignalGain();
		else
			m_NodeRef = strip;
		return bound(m_NodeRef);
	}
	case DSP_NODE_REF_INPUTGAIN:
	case DSP_NODE_REF_OUTPUTGAIN:
	case DSP_NODE_REF_CROSSGAIN:
		configNode_ = &node;
		m_NodeRef = std::monostate{};
		if (auto r = held<Router>(up))
			m_NodeRef = r;
		return bound(m_NodeRef);
	case DSP_NODE_REF_DUCKER_MASTER:
	case DSP_NODE_REF_DUCKER_CHANNEL:
	case DSP_NODE_REF_DUCKER_THRESHOLD:
	case DSP_NODE_REF_DUCKER_HOLD:
		configNode_ = &node;
		m_NodeRef = std::monostate{};
		if (auto d = held<Ducker>(up))
			m_NodeRef = d;
		return bound(m_NodeRef);
	default:
		return DSPnodeRef::Initialize(node, parent);
	}
}

bool DSPnodeRefMixer::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	auto refuse = [&value] {
		value.SetNull();
		return false;
	};
	const bool isInt = value.IsInt();
	const int i = isInt ? value.GetInt() : 0;
	const int n = configNode_ ? tokenInt(*configNode_, 1) : -1;
	const int m = configNode_ ? tokenInt(*configNode_, 2) : -1;

	switch (nr_) {
	case DSP_NODE_REF_CHANNEL_INPUT_PHANTOM: {
		return onOff(held<MixerInputChannel>(m_NodeRef), value, bGet, &MixerInputChannel::mGetPhantomEnable, &MixerInputChannel::mEnablePhantom);
	}
	case DSP_NODE_REF_CHANNEL_INPUT_MODE: {
		auto strip = held<MixerInputChannel>(m_NodeRef);
		if (!strip)
			return refuse();
		if (bGet) {
			const std::string t = strip->mGetModeString();
			value.SetString(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), allocator);
			return false;
		}
		if (!value.IsString())
			return refuse();
		return outcome(strip->mSetMode(std::string(value.GetString(), value.GetStringLength())), value);
	}
	case DSP_NODE_REF_INPUTGAIN:
	case DSP_NODE_REF_OUTPUTGAIN:
	case DSP_NODE_REF_CROSSGAIN: {
		auto r = held<Router>(m_NodeRef);
		if (!r || n < 0 || (nr_ == DSP_NODE_REF_CROSSGAIN && m < 0))
			return refuse();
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
			return refuse();
		const auto dB = static_cast<int16_t>(i);
		if (nr_ == DSP_NODE_REF_INPUTGAIN)
			return outcome(r->mSetInputGain(in, dB), value);
		if (nr_ == DSP_NODE_REF_OUTPUTGAIN)
			return outcome(r->mSetOutputGain(in, dB), value);
		return outcome(r->mSetCrossGain(in, static_cast<uint8_t>(m), dB), value);
	}
	case DSP_NODE_REF_DUCKER_MASTER:
	case DSP_NODE_REF_DUCKER_CHANNEL:
	case DSP_NODE_REF_DUCKER_THRESHOLD:
	case DSP_NODE_REF_DUCKER_HOLD: {
		auto d = held<Ducker>(m_NodeRef);
		if (!d)
			return refuse();
		if (nr_ == DSP_NODE_REF_DUCKER_MASTER) {
			if (bGet) {
				const std::string t = d->mGetMasterStr();
				value.SetString(t.c_str(), static_cast<rapidjson::SizeType>(t.size()), allocator);
				return false;
			}
			if (!value.IsString())
				return refuse();
			return outcome(d->mSetMaster(std::string(value.GetString(), value.GetStringLength())), value);
		}
		if (nr_ == DSP_NODE_REF_DUCKER_CHANNEL) {
			if (n < 0)
				return refuse();
			if (bGet) {
				value.SetBool(d->mGetDuckEnabled(static_cast<uint8_t>(n)));
				return false;
			}
			if (!value.IsBool())
				return refuse();
			const auto input = static_cast<uint8_t>(n);
			return outcome(value.GetBool() ? d->mSetDuckEnabled(input) : d->mSetDuckDisabled(input), value);
		}
		const bool threshold = nr_ == DSP_NODE_REF_DUCKER_THRESHOLD;
		if (bGet) {
			value.SetInt(toInt(threshold ? d->mGetDuckingThreshold() : d->mGetDuckHoldmS()));
			return false;
		}
		if (!isInt)
			return refuse();
		const float f = static_cast<float>(i);
		return outcome(threshold ? d->mSetDuckingThrehold(f) : d->mSetDuckHoldmS(f), value);
	}
	default:
		return DSPnodeRef::Process(value, allocator, bGet);
	}
}

bool DSPnodeRefMXPR::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	if (nr_ == DSP_NODE_REF_MIXER) {
		configNode_ = &node;
		m_NodeRef = MixerConfig::Instance(nullptr).GetAPI();
		return bound(m_NodeRef);
	}
	return DSPnodeRefMixer::Initialize(node, parent);
}

bool DSPnodeRefMXPR::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	if (!DSPnodeRefMixer::Process(value, allocator, bGet))
		return false;
	auto& config = MixerConfig::Instance(nullptr);
	RequestScope::SettingsChanged(config, config.GetAPI());
	return true;
}

bool DSPnodeRefPWMX::Initialize(const DSPconfigNode& node, const DSPconfigNode& parent)
{
	const NodeRef_t& up = parentRef(parent);
	switch (nr_) {
	case DSP_NODE_REF_PWA:
		configNode_ = &node;
		m_NodeRef = PWMXconfig::Instance(nullptr).GetAPI();
		return bound(m_NodeRef);
	case DSP_NODE_REF_TEMPERATURE:
	case DSP_NODE_REF_PROTECTION: {
		configNode_ = &node;
		m_NodeRef = std::monostate{};
		auto p = held<krpwxxx>(up);
		if (!p)
			return false;
		if (nr_ == DSP_NODE_REF_TEMPERATURE)
			m_NodeRef = p->mTemp();
		else
			m_NodeRef = p->mDisRP();
		return bound(m_NodeRef);
	}
	case DSP_NODE_REF_CLIP:
		// The power stage's clip line reads as the clip of output 6.
		if (parent.nr && parent.nr->GetNodeRefType() == DSP_NODE_REF_CHANNEL_OUTPUT &&
		    tokenInt(parent, 1) == 6) {
			configNode_ = &node;
			m_NodeRef = PWMXconfig::Instance(nullptr).GetAPI()->mClipCH1();
			return bound(m_NodeRef);
		}
		return DSPnodeRefMixer::Initialize(node, parent);
	default:
		return DSPnodeRefMixer::Initialize(node, parent);
	}
}

bool DSPnodeRefPWMX::Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet)
{
	krpwxxx* model = PWMXconfig::Instance(nullptr).GetAPI();
	switch (nr_) {
	case DSP_NODE_REF_TEMPERATURE: {
		auto t = std::get_if<Temp*>(&m_NodeRef);
		if (bGet) {
			if (t && *t)
				value.SetInt(static_cast<int16_t>((*t)->mGetTemp()));
			else
				value.SetNull();
		}
		return false;  // written values are echoed, nothing changes
	}
	case DSP_NODE_REF_PROTECTION:
	case DSP_NODE_REF_CLIP:
		if (std::holds_alternative<GPIOIN*>(m_NodeRef)) {
			// A line that cannot be read answers null; the server goes on.
			if (bGet) {
				try {
					const bool active =
						(nr_ == DSP_NODE_REF_PROTECTION ? model->mGetDSIRP() : model->mGetClip1()) == 0;
					value.SetBool(active);
				} catch (const std::exception&) {
					value.SetNull();
				}
			}
			return false;
		}
		if (!bGet)
			return false;  // the readback clips are echoed too
		return DSPnodeRefMixer::Process(value, allocator, bGet);
	default:
		break;
	}
	if (!DSPnodeRefMixer::Process(value, allocator, bGet))
		return false;
	auto& config = PWMXconfig::Instance(nullptr);
	RequestScope::SettingsChanged(config, model);
	return true;
}

// The strip trees, built once per configuration with its own leaf class.
namespace {

using namespace nodetree;

template <class R>
DSPconfigNode inputStrip(const char* name)
{
	return pattern<R>(
		name, K::DSP_NODE_REF_CHANNEL_INPUT,
		{plain<R>("Name", K::DSP_NODE_REF_CHANNEL_INPUT_LABEL),
		 plain<R>("Color", K::DSP_NODE_REF_CHANNEL_INPUT_COLOR),
		 plain<R>("SignalGain", K::DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN),
		 plain<R>("Phantom", K::DSP_NODE_REF_CHANNEL_INPUT_PHANTOM),
		 plain<R>("Mode", K::DSP_NODE_REF_CHANNEL_INPUT_MODE), plain<R>("Mute", K::DSP_NODE_REF_MUTE),
		 plain<R>("Volume", K::DSP_NODE_REF_VOLUME), plain<R>("LevelIn", K::DSP_NODE_REF_LEVELIN),
		 plain<R>("Level", K::DSP_NODE_REF_LEVEL),
		 eqp<R>(), eqg<R>(), compressor<R>(), limiter<R>(), noiseGate<R>(),
		 signal<R>(K::DSP_NODE_REF_SIGNAL_INPUT), plain<R>("Clip", K::DSP_NODE_REF_CLIP),
		 hplp<R>()});
}

template <class R>
DSPconfigNode outputStrip(const char* name)
{
	return pattern<R>(name, K::DSP_NODE_REF_CHANNEL_OUTPUT,
			  {plain<R>("Name", K::DSP_NODE_REF_CHANNEL_OUTPUT_LABEL),
			   plain<R>("Color", K::DSP_NODE_REF_CHANNEL_OUTPUT_COLOR),
			   plain<R>("Volume", K::DSP_NODE_REF_VOLUME), plain<R>("Level", K::DSP_NODE_REF_LEVEL),
			   limiter<R>(), signal<R>(K::DSP_NODE_REF_SIGNAL_OUTPUT),
			   plain<R>("Clip", K::DSP_NODE_REF_CLIP)});
}

template <class R>
DSPconfigNode duckerTree()
{
	return plain<R>("Ducker", K::DSP_NODE_REF_DUCKER,
			{plain<R>("Master", K::DSP_NODE_REF_DUCKER_MASTER),
			 pattern<R>("DuckedIn([1-4])", K::DSP_NODE_REF_DUCKER_CHANNEL),
			 plain<R>("Threshold", K::DSP_NODE_REF_DUCKER_THRESHOLD),
			 plain<R>("Hold", K::DSP_NODE_REF_DUCKER_HOLD)});
}

DSPconfigNode mixerTree()
{
	using R = DSPnodeRefMXPR;
	return plain<R>("ROOT", K::DSP_NODE_REF_ROOT,
			{plain<R>("Interval", K::DSP_NODE_REF_SERVER),
			 plain<R>("Mixer", K::DSP_NODE_REF_MIXER,
				  {inputStrip<R>("In([1-5])"), outputStrip<R>("Out([1-5])"),
				   plain<R>("Router", K::DSP_NODE_REF_ROUTER,
					    {pattern<R>("IG([1-4])", K::DSP_NODE_REF_INPUTGAIN),
					     pattern<R>("OG([1-5])", K::DSP_NODE_REF_OUTPUTGAIN),
					     pattern<R>("CG([1-4])([1-5])", K::DSP_NODE_REF_CROSSGAIN)}),
				   duckerTree<R>()})});
}

DSPconfigNode powerAmpTree()
{
	using R = DSPnodeRefPWMX;
	return plain<R>("ROOT", K::DSP_NODE_REF_ROOT,
			{plain<R>("Interval", K::DSP_NODE_REF_SERVER),
			 plain<R>("krpwxxx", K::DSP_NODE_REF_PWA,
				  {plain<R>("Temperature", K::DSP_NODE_REF_TEMPERATURE),
				   plain<R>("InProtection", K::DSP_NODE_REF_PROTECTION), inputStrip<R>("In([1-6])"),
				   outputStrip<R>("Out([1-6])"),
				   plain<R>("Router", K::DSP_NODE_REF_ROUTER,
					    {pattern<R>("IG([1-4])", K::DSP_NODE_REF_INPUTGAIN),
					     pattern<R>("OG([1-6])", K::DSP_NODE_REF_OUTPUTGAIN),
					     pattern<R>("CG([1-4])([1-6])", K::DSP_NODE_REF_CROSSGAIN)}),
				   duckerTree<R>()})});
}

}  // namespace

MixerConfig::MixerConfig() : BaseConfig(mixerTree())
{
	mixer_ = new Mixer(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

MixerConfig& MixerConfig::Instance(dspconfd::Loop*)
{
	return InstanceOf<MixerConfig>("MixerConfig", APPLIANCE_TYPE_MIXER);
}

void MixerConfig::Deserialize()
{
	mixer_->mDeserialize();
}

PWMXconfig::PWMXconfig() : BaseConfig(powerAmpTree())
{
	pwa_ = krpwxxx::mGetInstance(kSettingsPath);
	ShareWithWebFrontEnd(kSettingsPath);
}

PWMXconfig& PWMXconfig::Instance(dspconfd::Loop*)
{
	return InstanceOf<PWMXconfig>("PWMXconfig", APPLIANCE_TYPE_PWA);
}

void PWMXconfig::Deserialize()
{
	pwa_->mDeserialize();
}
