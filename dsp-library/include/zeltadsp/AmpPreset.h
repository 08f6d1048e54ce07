#pragma once
// Loudspeaker presets: one JSON file each in a preset folder, and the folder
// object the amplifier models share between their channels.
//
// Threads: none of this locks. A list is used on the thread of the process
// that owns the amplifier model; another process may change the folder at
// any time, so every read copes with a missing, partial or foreign file.
//
// Paths: AmpPreset takes host paths as they are; AmpPresetList puts its
// folder and each candidate of mValidatePresets through platform::path
// (mGetPresetPath answers the host folder). Preset files are replaced whole
// (temporary file in the same folder, then rename), so a link planted under
// a preset's name is replaced, never followed, and a reader never sees half
// a file.
#include <cstdint>
#include <string>
#include <vector>

struct CrossoverPreset {
	std::string sCrossoverType;	// a crossover filter type name
	uint16_t uFrequency = 0;	// Hz
	bool bEn = false;
	void mConfigure(std::string type, uint16_t frequency, bool enable);
};

struct ParaEQPreset {
	uint16_t uFrequency = 1000;	// Hz
	float fQ = 1.41f;
	float fBoost = 0.0f;	// dB
	bool bEn = false;
	void mConfigure(uint16_t frequency, float q, float boost, bool enable);
};

struct ParaEQPresetVector {
	std::vector<ParaEQPreset> _vEQ;
	// Stages a channel applies; files may hold more, and keep them.
	uint8_t _uMaxLen = 7;
};

struct LimiterPreset {
	int16_t iThreshold = 0;	// dB
	uint16_t uAttack = 0;	// ms
	uint16_t uHold = 0;	// ms
	uint16_t uDecay = 0;	// ms
	bool bEnable = false;
	void mConfigure(int16_t threshold, uint16_t attack, uint16_t hold, uint16_t decay, bool enable);
};

struct CompressorPreset {
	int16_t iThreshold = 0;	// dB
	uint16_t uAttack = 0;	// ms
	uint16_t uHold = 0;	// ms
	uint16_t uDecay = 0;	// ms
	uint16_t uRatio = 0;	// n for n:1
	uint16_t uKnee = 0;	// the compressor takes the low 8 bits
	bool bEnable = false;
	void mConfigure(int16_t threshold, uint16_t attack, uint16_t hold, uint16_t decay, uint16_t ratio,
			uint16_t knee, bool enable);
};

class AmpPreset {
public:
	// Numbers of a record not yet read: version 0, not editable, both
	// crossovers and all dynamics disabled at zero.
	AmpPreset();
	AmpPreset(std::string name, std::string type, std::string description, std::string uri,
		  uint32_t version, bool editable);
	AmpPreset(std::string name, std::string type, std::string description, std::string uri,
		  CrossoverPreset hp, CrossoverPreset lp, ParaEQPresetVector eq, LimiterPreset rms,
		  LimiterPreset peak, CompressorPreset compressor, uint32_t version, bool editable);
	AmpPreset(const AmpPreset&) = default;
	AmpPreset& operator=(const AmpPreset&) = default;

	// Reads the preset file at `path`: 0 read, 2 refused (cannot be opened,
	// empty, too large, not JSON, no "preset" object), the record then
	// unchanged. Missing or mistyped keys are skipped and keep their values.
	uint8_t mLoadFromFileAbs(const std::string& path);
	// mLoadFromFileAbs(folder + name), the name taken as it is.
	uint8_t mLoadFromFile(const std::string& folder, const std::string& name);
	// Writes folder + name + ".json" (folder ends in "/"): 0 written, 2 when
	// the record could not be written or the file not replaced.
	uint8_t mSerialize(const std::string& folder);
	uint8_t mSerialize(const std::string& folder, const std::string& fileName);
	// Reads folder + name + ".json", then rewrites it from the record;
	// the read result.
	uint8_t mDeserialize(const std::string& folder);

	// The file's text as mSerialize writes it.
	std::string mToJson() const;

	std::string& mGetName() { return _sName; }
	std::string& mGetType() { return _sType; }
	std::string& mGetDescription() { return _sDescription; }
	std::string& mGetURI() { return _sURI; }
	CrossoverPreset& mGetHP() { return _HP; }
	CrossoverPreset& mGetLP() { return _LP; }
	ParaEQPresetVector& mGetPEQ() { return _vEQ; }
	LimiterPreset& mGetRMSLimiter() { return _RMS; }
	LimiterPreset& mGetPeakLimiter() { return _PEAK; }
	CompressorPreset& mGetCompressor() { return _Compressor; }
	uint32_t& mGetVersion() { return _uVersion; }
	bool& mGetEditable() { return _bEditable; }

	// Largest preset file read; a preset is a few kilobytes.
	static constexpr size_t kMaxFileBytes = 1u << 20;

private:
	std::string _sName;
	std::string _sType;
	std::string _sDescription;
	std::string _sURI;
	uint32_t _uVersion = 0;
	bool _bEditable = false;
	CrossoverPreset _HP;
	CrossoverPreset _LP;
	ParaEQPresetVector _vEQ;
	LimiterPreset _RMS;
	LimiterPreset _PEAK;
	CompressorPreset _Compressor;
};

class AmpPresetList {
public:
	// `folder` is the preset folder ("/" is added when missing). Creates it
	// (mode 0775, group www-data when that group exists) when missing,
	// writes the built-in presets that are missing or at another version,
	// and loads the folder.
	explicit AmpPresetList(std::string folder);

	// Rescans the folder: 0 listed, 2 not (both lists are then empty).
	// Every entry whose name holds "json" is tried, except the temporary
	// file an interrupted write left; what does not read as a preset is
	// left out.
	int mLoadPresets();
	// Names of the loaded presets, in byte order; a name may repeat.
	std::vector<std::string>& mGetPresetNamesList() { return _sPresetNames; }
	// Names of the built-in presets, which a channel may not save under.
	std::vector<std::string>& mGetReservedPresetNamesList() { return _sReservedPresetNames; }
	// 0 and a copy of the first loaded preset of that exact name; 2 and
	// `out` untouched when there is none.
	int mGetPreset(const std::string& name, AmpPreset& out);
	// Appends the preset to the loaded ones (not to the names: the next
	// scan brings it in) and writes it as name + ".json" in the folder.
	// 0, or 2 when the file was not written.
	uint8_t AmpPresetAppend(std::string name, std::string type, std::string description,
				std::string uri, CrossoverPreset hp, CrossoverPreset lp, ParaEQPresetVector eq,
				LimiterPreset rms, LimiterPreset peak, CompressorPreset compressor,
				uint32_t version, bool editable);
	// Checks candidate preset files: a JSON object mapping each path to
	// "InvalidFile", "InvalidName", "DuplicateName", "ValidationSuccess",
	// "UpdatedFile" or "DuplicateFile". Changes neither lists nor files.
	std::string mValidatePresets(const std::vector<std::string>& paths);
	// Writes each built-in preset that no loaded preset carries at its
	// version: 2 when something was written, else 0.
	int mCheckDefaults();
	// Byte order; on a common prefix the shorter first.
	static bool compareFunction(const std::string& a, const std::string& b);

	// The folder, ending in "/".
	const std::string& mGetPresetPath() const { return presetpath; }

private:
	std::string presetpath;
	std::vector<AmpPreset> _vPresets;
	std::vector<std::string> _sPresetNames;
	std::vector<std::string> _sReservedPresetNames;
};
