#pragma once
// Sound-masking spectra: the fixed table an amplifier channel in masking
// mode takes its crossovers and equaliser stages from. Built in memory once
// per amplifier model and never changed, so any thread may read it.
#include <string>
#include <vector>

#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/eMaskingPreset.h"

class MaskingPreset {
public:
	MaskingPreset() = default;
	MaskingPreset(std::string name, std::string type, std::string description);
	MaskingPreset(std::string name, std::string type, std::string description, CrossoverPreset hp,
		      CrossoverPreset lp, ParaEQPresetVector stages);

	const std::string& mGetName() const { return _sName; }
	const std::string& mGetType() const { return _sType; }
	const std::string& mGetDescription() const { return _sDescription; }
	const CrossoverPreset& mGetHP() const { return _HP; }
	const CrossoverPreset& mGetLP() const { return _LP; }
	// Every stage is applied: the spectra hold up to 18, past the limit
	// byte that only loudspeaker presets heed.
	const ParaEQPresetVector& mGetPEQ() const { return _vEQ; }

private:
	std::string _sName;
	std::string _sURI;	// unused by the spectra
	std::string _sType;
	std::string _sDescription;
	CrossoverPreset _HP;
	CrossoverPreset _LP;
	ParaEQPresetVector _vEQ;
};

class MaskingPresetList {
public:
	MaskingPresetList();

	// (Re)builds the seven spectra in eMaskingPreset order.
	void mInitList();
	// eMaskingPreset_IdealOpen..eMaskingPreset_NCB35: 0 and the spectrum in
	// `out`; any other value: 2 and `out` untouched.
	int mGetPreset(eMaskingPreset preset, MaskingPreset& out) const;
	const std::vector<MaskingPreset>& mGetList() const { return _vPresets; }

private:
	std::vector<MaskingPreset> _vPresets;
};
