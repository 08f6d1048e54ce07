#pragma once
// The binding of one node kind: when the walk meets a key, Initialize()
// finds the DSP-library object the key stands for, and Process() reads or
// writes its value.
//
// m_NodeRef is typed: a binding whose parent holds an object of another
// kind than the one it needs refuses to bind (the walk then treats the key
// as unknown), so no object is ever used as the wrong type.
//
// One thread: the server's loop (bindings are shared by every copy of a
// node and re-bound by each walk).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

class AmpPresetList;
class AsyncEventHandler;
class Delay;
class GPIODriver;
class LimiterRMS;
class PhaseInvert;
class ampg1;
class ampg2;
class ChannelLabel;
class Compressor;
class CompressorRMS;
class Crossover;
class Ducker;
class EQChannel;
class EQGraphic16;
class EQParametric7;
class GPIOIN;
class InputChannel;
class Limiter;
class Mixer;
class MixerInputChannel;
class Mute;
class NoiseGate;
class OutputChannel;
class ReadbackBool;
class ReadbackLevel;
class Router;
class SignalDetect;
class SignalGain;
class Temp;
class Volume;
class krpwxxx;
// The network-amplifier, speaker, call-box and link-speaker models.
class EQParametric5;
class InputChannelM730V2;
class InputChannelOBX7;
class InputChannelRKT07;
class InputChannelZR;
class InputChannelZR450P;
class KRZR45PRouter;
class M730Speaker;
class OutputChannelZR;
class OutputChannelZR450P;
class krlnk25p2;
class krrkt07;
class krzr25;
class krzr45;
class krzr450p;
class obx7;

struct DSPconfigNode;

using NodeRef_t = std::variant<std::monostate, Mixer*, krpwxxx*, MixerInputChannel*, InputChannel*,
			       OutputChannel*, ChannelLabel*, SignalGain*, Volume*, Mute*, ReadbackLevel*,
			       ReadbackBool*, Router*, EQParametric7*, EQGraphic16*, EQChannel*,
			       CompressorRMS*, NoiseGate*, Limiter*, SignalDetect*, Crossover*, Ducker*,
			       GPIOIN*, Temp*, uint16_t, ampg1*, ampg2*, GPIODriver*, AmpPresetList*, Delay*,
			       PhaseInvert*, LimiterRMS*,
			       // network amplifiers, speakers, call box, link speakers
			       krzr25*, krzr45*, krzr450p*, krlnk25p2*, krrkt07*, M730Speaker*, obx7*,
			       OutputChannelZR*, InputChannelZR*, InputChannelZR450P*, OutputChannelZR450P*,
			       EQParametric5*, InputChannelM730V2*, InputChannelOBX7*, InputChannelRKT07*,
			       KRZR45PRouter*>;

using JsonAllocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

class DSPnodeRef {
public:
	enum NODE_REF_T {
		DSP_NODE_REF_ROOT = 0,
		DSP_NODE_REF_PWA,
		DSP_NODE_REF_M730V2,
		DSP_NODE_REF_M730V3,
		DSP_NODE_REF_OBX07,
		DSP_NODE_REF_ZR25,
		DSP_NODE_REF_ZR45,
		DSP_NODE_REF_ZR450P,
		DSP_NODE_REF_LNK25P2,
		DSP_NODE_REF_RKT07,
		DSP_NODE_REF_AMPLIFIER2CG1,
		DSP_NODE_REF_AMPLIFIER4CG1,
		DSP_NODE_REF_AMPLIFIER4CG2,
		DSP_NODE_REF_AMPLIFIER2CG2,
		DSP_NODE_REF_AMPLIFIER_MODULE,
		DSP_NODE_REF_MIXER,
		DSP_NODE_REF_MODE_DUAL,
		DSP_NODE_REF_PROTECTION,
		DSP_NODE_REF_TEMPERATURE,
		DSP_NODE_REF_AMP_STANDBY,
		DSP_NODE_REF_AMP_MUTED,
		DSP_NODE_REF_AMPLIFIER_AUTOMODE_ENABLE,
		DSP_NODE_REF_CHANNEL_INPUT,
		DSP_NODE_REF_CHANNEL_OUTPUT,
		DSP_NODE_REF_CHANNEL_PORT,
		DSP_NODE_REF_CHANNEL_INPUT_SIGNALGAIN,
		DSP_NODE_REF_CHANNEL_INPUT_PHANTOM,
		DSP_NODE_REF_CHANNEL_INPUT_MODE,
		DSP_NODE_REF_CHANNEL_INPUT_LABEL,
		DSP_NODE_REF_CHANNEL_INPUT_COLOR,
		DSP_NODE_REF_CHANNEL_ENABLE_PINKNOISE,
		DSP_NODE_REF_CHANNEL_OUTPUT_LABEL,
		DSP_NODE_REF_CHANNEL_OUTPUT_COLOR,
		DSP_NODE_REF_CHANNEL_OUTPUT_ANALOG_SOURCE,
		DSP_NODE_REF_MUTE,
		DSP_NODE_REF_VOLUME,
		DSP_NODE_REF_LEVEL,
		DSP_NODE_REF_LEVELIN,
		DSP_NODE_REF_CLIP,
		DSP_NODE_REF_DELAY,
		DSP_NODE_REF_INVERT,
		DSP_NODE_REF_EQP,
		DSP_NODE_REF_EQP_PLOT,
		DSP_NODE_REF_EQP_STAGE,
		DSP_NODE_REF_EQP_FREQ,
		DSP_NODE_REF_EQP_Q,
		DSP_NODE_REF_EQP_BOOST,
		DSP_NODE_REF_EQP_ENABLE,
		DSP_NODE_REF_EQG,
		DSP_NODE_REF_EQG_GEQ,
		DSP_NODE_REF_EQG_BOOST,
		DSP_NODE_REF_EQG_ENABLE,
		DSP_NODE_REF_COMP,
		DSP_NODE_REF_COMP_ENABLE,
		DSP_NODE_REF_COMP_THRESHOLD,
		DSP_NODE_REF_COMP_ATTACK,
		DSP_NODE_REF_COMP_HOLD,
		DSP_NODE_REF_COMP_DECAY,
		DSP_NODE_REF_COMP_KNEE,
		DSP_NODE_REF_COMP_RATIO,
		DSP_NODE_REF_COMP_LEVELS,
		DSP_NODE_REF_LIMTR,
		DSP_NODE_REF_LIMTR_THRESHOLD,
		DSP_NODE_REF_LIMTR_DECAY,
		DSP_NODE_REF_LIMTR_RMTC,
		DSP_NODE_REF_LIMTR_LIMITING,
		DSP_NODE_REF_NG,
		DSP_NODE_REF_NG_ENABLE,
		DSP_NODE_REF_NG_THRESHOLD,
		DSP_NODE_REF_NG_ATTACK,
		DSP_NODE_REF_NG_HOLD,
		DSP_NODE_REF_NG_DECAY,
		DSP_NODE_REF_SIGNAL_AMP_INPUT,
		DSP_NODE_REF_SIGNAL_INPUT,
		DSP_NODE_REF_SIGNAL_OUTPUT,
		DSP_NODE_REF_SIGNAL_DETECTED,
		DSP_NODE_REF_SIGNAL_NETWORK,
		DSP_NODE_REF_SIGNAL_THRESHOLD,
		DSP_NODE_REF_SIGNAL_TRIGGER,
		DSP_NODE_REF_HPLP,
		DSP_NODE_REF_HPLP_ENABLE,
		DSP_NODE_REF_HPLP_FREQ,
		DSP_NODE_REF_HPLP_TYPE,
		DSP_NODE_REF_ROUTER,
		DSP_NODE_REF_INPUTGAIN,
		DSP_NODE_REF_OUTPUTGAIN,
		DSP_NODE_REF_CROSSGAIN,
		DSP_NODE_REF_DUCKER,
		DSP_NODE_REF_DUCKER_MASTER,
		DSP_NODE_REF_DUCKER_CHANNEL,
		DSP_NODE_REF_DUCKER_THRESHOLD,
		DSP_NODE_REF_DUCKER_HOLD,
		DSP_NODE_REF_PRESET,
		DSP_NODE_REF_PRESET_LIST,
		DSP_NODE_REF_PRESET_DETAIL,
		DSP_NODE_REF_PRESET_SELECTED,
		DSP_NODE_REF_PRESET_GENERATE,
		DSP_NODE_REF_LIMTR_PEAK_RMS,
		DSP_NODE_REF_LIMTR_PEAK_RMS_LEVELS,
		DSP_NODE_REF_LIMTR_PEAK_RMS_ENABLE,
		DSP_NODE_REF_LIMTR_PEAK_RMS_THRESHOLD,
		DSP_NODE_REF_LIMTR_PEAK_RMS_ATTACK,
		DSP_NODE_REF_LIMTR_PEAK_RMS_HOLD,
		DSP_NODE_REF_LIMTR_PEAK_RMS_DECAY,
		DSP_NODE_REF_TALKBACK_THRESHOLD,
		DSP_NODE_REF_TALKBACK_THRESHOLD_VOLUME,
		DSP_NODE_REF_SPEAKER_THRESHOLD,
		DSP_NODE_REF_SPEAKER_THRESHOLD_VOLUME,
		DSP_NODE_REF_PEAK_ENVELOPE,
		DSP_NODE_REF_PEAK_ENVELOPE_DECAY,
		DSP_NODE_REF_SERVER,
		DSP_NODE_REF_LINE,
		DSP_NODE_REF_LINE_RB,
		DSP_NODE_REF_LINE_DET,
		DSP_NODE_REF_NET_SW,
		DSP_NODE_REF_END
	};

	// "PlotSamples" answers at most this many points: one request must not
	// be able to exhaust memory (the request's budget bounds the sum).
	static constexpr int kMaxPlotPoints = 4096;
	// A "Name" or "Color" longer than this is refused: a strip shows its
	// label on one line (32 characters in any script); the settings file
	// must stay far below its size bound.
	static constexpr size_t kMaxLabelBytes = 128;

	explicit DSPnodeRef(NODE_REF_T kind) : nr_(kind) {}
	virtual ~DSPnodeRef() = default;
	DSPnodeRef(const DSPnodeRef&) = default;
	DSPnodeRef& operator=(const DSPnodeRef&) = delete;

	// Binds this kind for `node`, found among the children of `parent`
	// (whose binding was made when its key was met). False: unknown key.
	virtual bool Initialize(const DSPconfigNode& node, const DSPconfigNode& parent);
	// bGet: writes the current value into `value`. Otherwise applies
	// `value` and leaves in it what the reply shows (null: refused or
	// failed; the client's value: unchanged). True only for a write that
	// changed something.
	virtual bool Process(rapidjson::Value& value, JsonAllocator& allocator, bool bGet);
	virtual DSPnodeRef* Clone() const = 0;
	// The edge source of the bound line, re-targeted to `context` (a
	// subscription); null when the kind cannot be watched on edges.
	virtual AsyncEventHandler* CreateEventHandler(void* context)
	{
		(void)context;
		return nullptr;
	}

	// What a write to a key of a kind does: only answer (a plot, a
	// preset's details, the push interval), set the one value the key
	// stands for, or act on many (a preset loaded or saved).
	enum class WriteEffect { Answers, Sets, Acts };
	static WriteEffect EffectOfWrite(NODE_REF_T kind);

	NODE_REF_T GetNodeRefType() const { return nr_; }
	// Orders bindings by the object they are bound to (the 16-bit value
	// binding and an unbound one order before every object).
	bool operator<(const DSPnodeRef& other) const { return BoundAddress() < other.BoundAddress(); }
	const void* BoundAddress() const
	{
		return std::visit(
			[](auto v) -> const void* {
				if constexpr (std::is_pointer_v<decltype(v)>)
					return v;
				else
					return nullptr;
			},
			m_NodeRef);
	}
	const NodeRef_t& GetNode() const { return m_NodeRef; }
	const DSPconfigNode* GetConfigNode() const { return configNode_; }
	// A copy that outlives the walk (a subscription's) reads its key from
	// its own node: every later walk re-matches the tree's.
	void UseOwnNode(const DSPconfigNode* own) { configNode_ = own; }

protected:
	NodeRef_t m_NodeRef;
	const DSPconfigNode* configNode_ = nullptr;
	const NODE_REF_T nr_;
};

// Helpers shared by the binding classes.
namespace dspnode {
// Integer of sub-match `i` of the node's last match; -1 when absent.
int tokenInt(const DSPconfigNode& node, size_t i);
// The input strip a binding holds (either strip class), or null.
InputChannel* asInput(const NodeRef_t& ref);
// Float read-back to a JSON int: fraction cut, non-finite 0, clamped.
int toInt(double v);
// The write outcome for a setter's result: changed -> true; failure -> null.
bool outcome(uint8_t result, rapidjson::Value& value);
// A "PlotSamples" write: the number of points asked for (an int in
// 1..kMaxPlotPoints that the request's plot budget still holds) becomes
// the [x, y] pairs `plot` gives for it; true then. Otherwise null, false.
bool plotPoints(rapidjson::Value& value, JsonAllocator& allocator,
		const std::function<std::vector<std::pair<float, float>>(uint32_t)>& plot);
// An on/off setting of `obj`: a read gives `get`, a write goes through `set`.
// A missing object or a non-bool write is refused (null, false).
template <class T, class Get, class Set>
bool onOff(T* obj, rapidjson::Value& value, bool bGet, Get get, Set set)
{
	if (!obj || (!bGet && !value.IsBool())) {
		value.SetNull();
		return false;
	}
	if (bGet) {
		value.SetBool((obj->*get)());
		return false;
	}
	return outcome((obj->*set)(value.GetBool()), value);
}
}  // namespace dspnode
