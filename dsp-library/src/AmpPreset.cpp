/*
 * Holds loudspeaker presets as plain values and keeps them in a list searched by name. The
 * mConfigure methods fill the parts, the long AmpPreset constructor joins them, and
 * AmpPresetAppend builds such a preset directly in the list. The list also owns the folder path
 * that it hands to each preset it appends.
 */
#include "zeltadsp/AmpPreset.h"

#include <utility>

// Stores the values as given; neither the type name nor the frequency is checked here.
void CrossoverPreset::mConfigure(std::string type, uint16_t frequency, bool enable)
{
	sCrossoverType = std::move(type);
	uFrequency = frequency;
	bEn = enable;
}

void ParaEQPreset::mConfigure(uint16_t frequency, float q, float boost, bool enable)
{
	uFrequency = frequency;
	fQ = q;
	fBoost = boost;
	bEn = enable;
}

void LimiterPreset::mConfigure(int16_t threshold, uint16_t attack, uint16_t hold, uint16_t decay, bool enable)
{
	iThreshold = threshold;
	uAttack = attack;
	uHold = hold;
	uDecay = decay;
	bEnable = enable;
}

void CompressorPreset::mConfigure(int16_t threshold, uint16_t attack, uint16_t hold, uint16_t decay,
				  uint16_t ratio, uint16_t knee, bool enable)
{
	iThreshold = threshold;
	uAttack = attack;
	uHold = hold;
	uDecay = decay;
	uRatio = ratio;
	uKnee = knee;
	bEnable = enable;
}

AmpPreset::AmpPreset() = default;

AmpPreset::AmpPreset(std::string name, std::string type, std::string description, std::string uri,
		     uint32_t version, bool editable)
	: _sName(std::move(name)), _sType(std::move(type)), _sDescription(std::move(description)),
	  _sURI(std::move(uri)), _uVersion(version), _bEditable(editable)
{
}

// Strings, crossovers and the equaliser vector are moved because they own storage; the limiter and
// compressor parts are simply copied.
AmpPreset::AmpPreset(std::string name, std::string type, std::string description, std::string uri,
		     CrossoverPreset hp, CrossoverPreset lp, ParaEQPresetVector eq, LimiterPreset rms,
		     LimiterPreset peak, CompressorPreset compressor, uint32_t version, bool editable)
	: _sName(std::move(name)), _sType(std::move(type)), _sDescription(std::move(description)),
	  _sURI(std::move(uri)), _uVersion(version), _bEditable(editable), _HP(std::move(hp)),
	  _LP(std::move(lp)), _vEQ(std::move(eq)), _RMS(rms), _PEAK(peak), _Compressor(compressor)
{
}

uint8_t AmpPreset::mLoadFromFileAbs(const std::string&) { return 2; }
// Joins the two strings without a separator, so folder has to end in a slash: "/presets/" and
// "Hall" give "/presets/Hall".
uint8_t AmpPreset::mLoadFromFile(const std::string& folder, const std::string& name)
{
	return mLoadFromFileAbs(folder + name);
}
uint8_t AmpPreset::mSerialize(const std::string& folder) { return mSerialize(folder, _sName); }
uint8_t AmpPreset::mSerialize(const std::string&, const std::string&) { return 2; }
uint8_t AmpPreset::mDeserialize(const std::string&) { return 2; }
std::string AmpPreset::mToJson() const { return {}; }

AmpPresetList::AmpPresetList(std::string folder) : presetpath(std::move(folder))
{
	// Keeps the path ready for a name to be appended: "/a" becomes "/a/", "/a/" stays as it is,
	// and an empty folder becomes "/".
	if (presetpath.empty() || presetpath.back() != '/')
		presetpath += '/';
}

int AmpPresetList::mLoadPresets() { return 2; }

// Searches from the front, so of two presets with the same name the earlier one is found. Returns
// 0 and a copy in out on a match; otherwise returns 2 and leaves out untouched.
int AmpPresetList::mGetPreset(const std::string& name, AmpPreset& out)
{
	for (auto& preset : _vPresets)
		if (preset.mGetName() == name) {
			out = preset;
			return 0;
		}
	return 2;
}

uint8_t AmpPresetList::AmpPresetAppend(std::string name, std::string type, std::string description,
				       std::string uri, CrossoverPreset hp, CrossoverPreset lp,
				       ParaEQPresetVector eq, LimiterPreset rms, LimiterPreset peak,
				       CompressorPreset compressor, uint32_t version, bool editable)
{
	_vPresets.emplace_back(std::move(name), std::move(type), std::move(description), std::move(uri),
			       std::move(hp), std::move(lp), std::move(eq), rms, peak, compressor, version,
			       editable);
	// The preset is already in the list here and stays there whatever status this returns.
	return _vPresets.back().mSerialize(presetpath);
}

std::string AmpPresetList::mValidatePresets(const std::vector<std::string>&) { return "{}"; }

int AmpPresetList::mCheckDefaults() { return 0; }

// A strict byte order, as sorting requires: equal names give false, and "B" comes before "a".
bool AmpPresetList::compareFunction(const std::string& a, const std::string& b)
{
	return a.compare(b) < 0;
}
