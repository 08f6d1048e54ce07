/*
 * Reads, checks and writes amplifier presets as JSON files and keeps the presets of one folder in
 * memory. AmpPreset holds one record: mLoadFromFileAbs fills it member by member, and mToJson
 * writes the same keys back. AmpPresetList owns the folder: its constructor creates or loads it
 * and adds the built-in presets whose name or version is not there, both in memory and on disk.
 * mGetPreset reads the copy in memory, so a file changed on disk shows up only after mLoadPresets
 * has run again. Folder and file name are joined by plain concatenation, so a folder needs its
 * trailing slash.
 */
#include "zeltadsp/AmpPreset.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "BuiltinPresets.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "zeltadsp/CLog.h"

namespace {

constexpr uint8_t kRead = 0;
// mCheckDefaults also returns a 2, but there it means that presets were appended, not that
// something was refused.
constexpr uint8_t kRefused = 2;

using Value = rapidjson::Value;

// The whole text of a regular file of at most AmpPreset::kMaxFileBytes.
// Anything else (missing, dangling link, folder, FIFO, device, too large)
// is refused without blocking.
bool readRegularFile(const std::string& path, std::string& text)
{
	// O_NONBLOCK makes opening a FIFO without a writer return at once instead of hanging. fstat
	// then looks at the open descriptor, so the type checked belongs to the very file that is
	// read.
	const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	struct stat st;
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
		  static_cast<uint64_t>(st.st_size) <= AmpPreset::kMaxFileBytes;
	std::string out;
	// The size is checked again while reading, because the file can grow after fstat.
	while (ok) {
		char buf[16384];
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			ok = false;
		else if (n == 0)
			break;
		else if (out.size() + static_cast<size_t>(n) > AmpPreset::kMaxFileBytes)
			ok = false;
		else
			out.append(buf, static_cast<size_t>(n));
	}
	close(fd);
	// The caller's string changes only on success; a refused file leaves it as it was.
	if (ok)
		text = std::move(out);
	return ok;
}

// Each reader leaves the field alone and answers false when the member is
// missing or of another kind.
bool readString(const Value& o, const char* key, std::string& field)
{
	// If a key occurs twice in the object, FindMember finds the first one.
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsString())
		return false;
	// Passing the length keeps a string with an embedded zero character whole.
	field.assign(m->value.GetString(), m->value.GetStringLength());
	return true;
}

// IsUint turns away negative numbers and fractions, and also 5.0, which RapidJSON holds as a
// double.
bool readUint32(const Value& o, const char* key, uint32_t& field)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsUint())
		return false;
	field = m->value.GetUint();
	return true;
}

// The low 16 bits of a non-negative 32-bit integer.
bool readUint16(const Value& o, const char* key, uint16_t& field)
{
	uint32_t v;
	if (!readUint32(o, key, v))
		return false;
	// 65616 is 65536 + 80, so it is stored as 80.
	field = static_cast<uint16_t>(v);
	return true;
}

bool readInt16(const Value& o, const char* key, int16_t& field)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsInt())
		return false;
	// Narrowed to 16 bits as well: 65530 is stored as -6, while -6 stays -6.
	field = static_cast<int16_t>(m->value.GetInt());
	return true;
}

// Any number; beyond the float range it stops at the largest float, so
// that a record always writes back as plain JSON.
bool readFloat(const Value& o, const char* key, float& field)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsNumber())
		return false;
	// 1e39 becomes FLT_MAX, about 3.4e38. The clamp has to come before the cast, because
	// converting a double outside the float range is undefined.
	const double d = m->value.GetDouble();
	field = static_cast<float>(std::clamp(d, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
	return true;
}

bool readBool(const Value& o, const char* key, bool& field)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsBool())
		return false;
	field = m->value.GetBool();
	return true;
}

// A sub-record member that is not an object counts as failed; within it,
// any skipped member logs once.
void logSkipped(bool allRead)
{
	if (!allRead)
		CLog::Write(1, "JSON Error Preset");
}

bool readCrossover(const Value& o, const char* key, CrossoverPreset& c)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsObject())
		return false;
	const Value& v = m->value;
	bool all = readString(v, "Ctype", c.sCrossoverType);
	// The read stands to the left of &&, so it runs even when an earlier one failed. Swapped
	// round, the first missing member would leave the rest unread. The other readers use the same
	// form.
	all = readUint16(v, "Frequency", c.uFrequency) && all;
	all = readBool(v, "Enable", c.bEn) && all;
	logSkipped(all);
	// True means that the object was found, not that each member was read. Skipped members have
	// been logged by now, so the caller does not log them again.
	return true;
}

bool readLimiter(const Value& o, const char* key, LimiterPreset& l)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsObject())
		return false;
	const Value& v = m->value;
	bool all = readInt16(v, "Threshold", l.iThreshold);
	all = readUint16(v, "Attack", l.uAttack) && all;
	all = readUint16(v, "Hold", l.uHold) && all;
	all = readUint16(v, "Decay", l.uDecay) && all;
	all = readBool(v, "Enable", l.bEnable) && all;
	logSkipped(all);
	return true;
}

bool readCompressor(const Value& o, const char* key, CompressorPreset& c)
{
	const auto m = o.FindMember(key);
	if (m == o.MemberEnd() || !m->value.IsObject())
		return false;
	const Value& v = m->value;
	bool all = readInt16(v, "Threshold", c.iThreshold);
	all = readUint16(v, "Attack", c.uAttack) && all;
	all = readUint16(v, "Hold", c.uHold) && all;
	all = readUint16(v, "Decay", c.uDecay) && all;
	all = readUint16(v, "Ratio", c.uRatio) && all;
	all = readUint16(v, "Knee", c.uKnee) && all;
	all = readBool(v, "Enable", c.bEnable) && all;
	logSkipped(all);
	return true;
}

// Every stage of "EQ" is taken, however many; a channel applies the first
// seven.
bool readStages(const Value& o, ParaEQPresetVector& eq)
{
	const auto m = o.FindMember("PEQ");
	if (m == o.MemberEnd() || !m->value.IsObject())
		return false;
	const auto list = m->value.FindMember("EQ");
	if (list == m->value.MemberEnd() || !list->value.IsArray()) {
		// A PEQ object without an EQ array gets its own message and counts as read; the stages
		// held before stay as they are.
		CLog::Write(1, "JSON Error Amp Preset");
		return true;
	}
	const auto& stages = list->value.GetArray();
	// Resizing keeps the records already there, so a stage that lacks a member keeps the value
	// this preset held at that position. Going from seven stages to five drops the last two.
	eq._vEQ.resize(stages.Size());
	for (rapidjson::SizeType i = 0; i < stages.Size(); i++) {
		const Value& s = stages[i];
		ParaEQPreset& stage = eq._vEQ[i];
		if (!s.IsObject()) {
			logSkipped(false);
			continue;
		}
		bool all = readUint16(s, "Frequency", stage.uFrequency);
		all = readFloat(s, "Q", stage.fQ) && all;
		all = readFloat(s, "Boost", stage.fBoost) && all;
		all = readBool(s, "Enable", stage.bEn) && all;
		logSkipped(all);
	}
	return true;
}

using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

bool writeString(PrettyWriter& w, const char* key, const std::string& value)
{
	return w.Key(key) && w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

bool writeCrossover(PrettyWriter& w, const char* key, const CrossoverPreset& c)
{
	// The calls run from left to right, and the first one that returns false skips the rest. The
	// text is then incomplete, and mToJson throws it away.
	const bool ok = w.Key(key) && w.StartObject() && writeString(w, "Ctype", c.sCrossoverType) &&
			w.Key("Frequency") && w.Uint(c.uFrequency) && w.Key("Enable") && w.Bool(c.bEn) &&
			w.EndObject();
	if (!ok)
		CLog::Write(1, "JSON Error Preset");
	return ok;
}

bool writeLimiter(PrettyWriter& w, const char* key, const LimiterPreset& l)
{
	const bool ok = w.Key(key) && w.StartObject() && w.Key("Threshold") && w.Int(l.iThreshold) &&
			w.Key("Attack") && w.Uint(l.uAttack) && w.Key("Hold") && w.Uint(l.uHold) &&
			w.Key("Decay") && w.Uint(l.uDecay) && w.Key("Enable") && w.Bool(l.bEnable) &&
			w.EndObject();
	if (!ok)
		CLog::Write(1, "JSON Error Preset");
	return ok;
}

bool writeCompressor(PrettyWriter& w, const CompressorPreset& c)
{
	const bool ok = w.Key("Compressor") && w.StartObject() && w.Key("Threshold") && w.Int(c.iThreshold) &&
			w.Key("Attack") && w.Uint(c.uAttack) && w.Key("Hold") && w.Uint(c.uHold) &&
			w.Key("Decay") && w.Uint(c.uDecay) && w.Key("Ratio") && w.Uint(c.uRatio) &&
			w.Key("Knee") && w.Uint(c.uKnee) && w.Key("Enable") && w.Bool(c.bEnable) &&
			w.EndObject();
	if (!ok)
		CLog::Write(1, "JSON Error Preset");
	return ok;
}

// A float that is not finite has no plain JSON form: the write fails.
bool writeStages(PrettyWriter& w, const ParaEQPresetVector& eq)
{
	bool ok = w.Key("PEQ") && w.StartObject() && w.Key("EQ") && w.StartArray();
	for (const auto& s : eq._vEQ) {
		if (!ok)
			break;
		// Widened to double, 0.7f is written as about 0.699999988, which reads back as the same
		// float. One value that is not finite fails the whole record, not just its stage.
		ok = std::isfinite(s.fQ) && std::isfinite(s.fBoost) && w.StartObject() && w.Key("Frequency") && w.Uint(s.uFrequency) && w.Key("Q") &&
		     w.Double(static_cast<double>(s.fQ)) && w.Key("Boost") && w.Double(static_cast<double>(s.fBoost)) &&
		     w.Key("Enable") && w.Bool(s.bEn) && w.EndObject();
	}
	ok = ok && w.EndArray() && w.EndObject();
	if (!ok)
		CLog::Write(1, "JSON Error Amp Preset");
	return ok;
}

// A path such as presets/QRS15.json gives QRS15.json; a path without a slash comes back whole.
std::string fileNameOf(const std::string& path)
{
	const auto slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string& path)
{
	// stat follows links, so a dangling link counts as absent.
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Stores the values as given. The type is a name such as Butterworth_48DB and is not checked here.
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

// Leaves the filters, stages, limiters and compressor at their own defaults.
AmpPreset::AmpPreset(std::string name, std::string type, std::string description, std::string uri,
		     uint32_t version, bool editable)
	: _sName(std::move(name)), _sType(std::move(type)), _sDescription(std::move(description)),
	  _sURI(std::move(uri)), _uVersion(version), _bEditable(editable)
{
}

AmpPreset::AmpPreset(std::string name, std::string type, std::string description, std::string uri,
		     CrossoverPreset hp, CrossoverPreset lp, ParaEQPresetVector eq, LimiterPreset rms,
		     LimiterPreset peak, CompressorPreset compressor, uint32_t version, bool editable)
	: _sName(std::move(name)), _sType(std::move(type)), _sDescription(std::move(description)),
	  _sURI(std::move(uri)), _uVersion(version), _bEditable(editable), _HP(std::move(hp)),
	  _LP(std::move(lp)), _vEQ(std::move(eq)), _RMS(rms), _PEAK(peak), _Compressor(compressor)
{
}

// Fills this record from a file. kRefused is returned before a field is touched: the file could
// not be read, is not strict JSON or has no preset object. Past that point the result is kRead
// even if members were missing. Those keep the value the object already had, so loading into a
// used record merges the file into it.
uint8_t AmpPreset::mLoadFromFileAbs(const std::string& path)
{
	std::string text;
	// The iterative parser keeps its stack on the heap, so deep nesting in a file cannot use up
	// the call stack.
	rapidjson::Document doc;
	// Strict JSON: no NaN or Infinity, nothing after the value.
	if (!readRegularFile(path, text) ||
	    doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(text.data(), text.size())
		    .HasParseError()) {
		CLog::Write(1, "Preset JSON Error\n");
		return kRefused;
	}
	if (!doc.IsObject())
		return kRefused;
	const auto top = doc.FindMember("preset");
	if (top == doc.MemberEnd() || !top->value.IsObject())
		return kRefused;
	const Value& p = top->value;

	bool all = readString(p, "Name", _sName);
	all = readString(p, "Type", _sType) && all;
	all = readString(p, "Description", _sDescription) && all;
	all = readString(p, "InfoURI", _sURI) && all;
	all = readUint32(p, "Version", _uVersion) && all;
	all = readBool(p, "Editable", _bEditable) && all;
	all = readCrossover(p, "HP", _HP) && all;
	all = readCrossover(p, "LP", _LP) && all;
	all = readStages(p, _vEQ) && all;
	all = readLimiter(p, "RMS", _RMS) && all;
	all = readLimiter(p, "PEAK", _PEAK) && all;
	all = readCompressor(p, "Compressor", _Compressor) && all;
	if (!all)
		CLog::Write(1, "JSON Error Amp Preset\n");
	return kRead;
}

uint8_t AmpPreset::mLoadFromFile(const std::string& folder, const std::string& name)
{
	return mLoadFromFileAbs(folder + name);
}

// Returns the record as indented JSON, or an empty string when a write failed. A finished record
// has at least its braces, so mSerialize can take empty text as the sign of failure.
std::string AmpPreset::mToJson() const
{
	rapidjson::StringBuffer buffer;
	PrettyWriter w(buffer);
	w.SetIndent(' ', 4);
	bool ok = w.StartObject() && w.Key("preset") && w.StartObject();
	ok = ok && writeString(w, "Name", _sName) && writeString(w, "Type", _sType) &&
	     writeString(w, "Description", _sDescription) && writeString(w, "InfoURI", _sURI) &&
	     w.Key("Version") && w.Uint(_uVersion) && w.Key("Editable") && w.Bool(_bEditable);
	ok = ok && writeCrossover(w, "HP", _HP) && writeCrossover(w, "LP", _LP) && writeStages(w, _vEQ) &&
	     writeLimiter(w, "RMS", _RMS) && writeLimiter(w, "PEAK", _PEAK) && writeCompressor(w, _Compressor);
	ok = ok && w.EndObject() && w.EndObject();
	if (!ok) {
		CLog::Write(1, "JSON Error Amp Preset\n");
		return {};
	}
	return std::string(buffer.GetString(), buffer.GetSize());
}

// The preset's own name becomes the file name: QRS15 goes to QRS15.json.
uint8_t AmpPreset::mSerialize(const std::string& folder)
{
	return mSerialize(folder, _sName);
}

uint8_t AmpPreset::mSerialize(const std::string& folder, const std::string& fileName)
{
	// The text is complete before the file is touched, so a record that cannot be written as JSON
	// leaves the old file in place.
	const std::string text = mToJson();
	if (text.empty())
		return kRefused;
	const std::string file = folder + fileName + ".json";
	platform::ReplaceOptions options;
	options.newMode = 0664;
	options.webGroupForNew = true;	// the web front end edits presets too
	options.sync = true;		// a power cut must not leave an empty preset
	const int err = platform::replaceFile(file, text, options);
	if (err != 0) {
		CLog::Write(2, "Preset file %s not written: %s\n", file.c_str(), std::strerror(err));
		return kRefused;
	}
	return kRead;
}

// Loads the file named after the preset and writes the record back, so members that were absent
// get into the file and narrowed numbers are stored as they were read. The name is copied first
// because loading can replace _sName. The result tells how the read went; that of the write is not
// passed on.
uint8_t AmpPreset::mDeserialize(const std::string& folder)
{
	// The file read is the one rewritten, whatever name it carries.
	const std::string fileName = _sName;
	const uint8_t result = mLoadFromFileAbs(folder + fileName + ".json");
	if (result != kRead)
		CLog::Write(1, "JSON Error\n");
	mSerialize(folder, fileName);
	return result;
}

AmpPresetList::AmpPresetList(std::string folder) : presetpath(platform::path(folder))
{
	if (presetpath.empty() || presetpath.back() != '/')
		presetpath += '/';
	// Root writes here and the web front end's group edits; nobody else
	// may plant files or links in the folder.
	if (mkdir(presetpath.c_str(), 0775) != 0) {
		// An existing folder makes mkdir fail and leads here, as does any other mkdir error. The
		// load comes first because mCheckDefaults compares the built-in presets with _vPresets. If
		// it appended any, the second load rebuilds both lists from the files, since appending
		// leaves _sPresetNames alone and keeps an outdated record beside the new one.
		CLog::Write(1, "Folder Exists Load Presets\n");
		mLoadPresets();
		if (mCheckDefaults() == 2)
			mLoadPresets();
		return;
	}
	(void)!chmod(presetpath.c_str(), 0775);
	// mkdir's mode passes through the umask (022 turns 0775 into 0755), hence the chmod above.
	// getgrnam_r keeps the strings of grp in this buffer.
	std::vector<char> buf(16384);
	struct group grp;
	// Stays null when there is no such group, and the folder then keeps the group it has. The uid
	// of -1 below leaves the owner unchanged.
	struct group* found = nullptr;
	if (getgrnam_r("www-data", &grp, buf.data(), buf.size(), &found) == 0 && found)
		(void)!chown(presetpath.c_str(), static_cast<uid_t>(-1), found->gr_gid);
	CLog::Write(1, "Folder Created Init Presets\n");
	// _vPresets is still empty here, so the whole built-in set is written. The load after it reads
	// the files back and fills the name list.
	mCheckDefaults();
	mLoadPresets();
}

// Rebuilds both lists from the folder. Returns 0, or 2 with both lists empty when the folder
// cannot be opened. _vPresets stays in directory order while the names get sorted, so an index
// into one does not fit the other.
int AmpPresetList::mLoadPresets()
{
	_vPresets.clear();
	_sPresetNames.clear();
	DIR* dir = opendir(presetpath.c_str());
	if (!dir) {
		std::fprintf(stderr, "Couldn't open the directory: %s\n", std::strerror(errno));
		return 2;
	}
	while (const dirent* entry = readdir(dir)) {
		const std::string name = entry->d_name;
		// The text json may stand anywhere in the name, so QRS15.json.bak is read as well.
		if (name.find("json") == std::string::npos || platform::isReplaceTemporary(name))
			continue;
		// A fresh record for each file, so that a missing member gets its default and not the
		// value of the file before.
		AmpPreset preset;
		if (preset.mLoadFromFileAbs(presetpath + name) != kRead)
			continue;
		_sPresetNames.push_back(preset.mGetName());
		_vPresets.push_back(std::move(preset));
	}
	closedir(dir);
	std::sort(_sPresetNames.begin(), _sPresetNames.end(), compareFunction);
	return 0;
}

// If two files carry the same name, the first one loaded wins. When there is no match, out is left
// untouched.
int AmpPresetList::mGetPreset(const std::string& name, AmpPreset& out)
{
	for (auto& preset : _vPresets)
		if (preset.mGetName() == name) {
			out = preset;
			return 0;
		}
	return 2;
}

// Adds the record to memory, then writes its file and returns the result of that write. An
// existing record of the same name is not looked for or replaced, and a record whose write failed
// stays in _vPresets.
uint8_t AmpPresetList::AmpPresetAppend(std::string name, std::string type, std::string description,
				       std::string uri, CrossoverPreset hp, CrossoverPreset lp,
				       ParaEQPresetVector eq, LimiterPreset rms, LimiterPreset peak,
				       CompressorPreset compressor, uint32_t version, bool editable)
{
	_vPresets.emplace_back(std::move(name), std::move(type), std::move(description), std::move(uri),
			       std::move(hp), std::move(lp), std::move(eq), rms, peak, compressor, version,
			       editable);
	return _vPresets.back().mSerialize(presetpath);
}

// Answers with a JSON object that maps each path to one word; nothing is copied into the folder. A
// file name new to the folder is judged by content: it must load, carry a name, and that name must
// not be in the loaded list. A file name already there is judged by version: 3 against a stored 2
// gives UpdatedFile, 2 against 2 gives DuplicateFile.
std::string AmpPresetList::mValidatePresets(const std::vector<std::string>& paths)
{
	rapidjson::StringBuffer buffer;
	rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
	w.StartObject();
	// One working record for all candidates: a key one candidate lacks
	// keeps the value of the one before.
	AmpPreset candidate;
	for (const std::string& path : paths) {
		CLog::Write(1, "Proccessig File: %s\n", path.c_str());
		const std::string real = platform::path(path);
		const std::string existing = presetpath + fileNameOf(real);
		const char* word;
		if (!exists(existing)) {
			if (candidate.mLoadFromFileAbs(real) != kRead) {
				CLog::Write(1, "Invalid File\n");
				word = "InvalidFile";
			} else if (candidate.mGetName().empty()) {
				CLog::Write(1, "Missing Preset Name\n");
				word = "InvalidName";
			} else if (std::find(_sPresetNames.begin(), _sPresetNames.end(), candidate.mGetName()) !=
				   _sPresetNames.end()) {
				CLog::Write(1, "Duplicate Preset Name\n");
				word = "DuplicateName";
			} else {
				CLog::Write(1, "New Preset Name: %s\n", candidate.mGetName().c_str());
				word = "ValidationSuccess";
			}
		} else {
			AmpPreset old;
			candidate.mLoadFromFileAbs(real);
			old.mLoadFromFileAbs(existing);
			CLog::Write(1, "New: %d Old: %d\n", static_cast<int>(candidate.mGetVersion()),
				    static_cast<int>(old.mGetVersion()));
			if (old.mGetVersion() < candidate.mGetVersion()) {
				CLog::Write(1, "New Preset\n");
				word = "UpdatedFile";
			} else {
				CLog::Write(1, "Duplicate File Name\n");
				word = "DuplicateFile";
			}
		}
		// The key is the path as the caller gave it, not the resolved one, so the caller can match
		// the answers to its request.
		w.Key(path.data(), static_cast<rapidjson::SizeType>(path.size()));
		w.String(word);
	}
	w.EndObject();
	return std::string(buffer.GetString(), buffer.GetSize());
}

// Rebuilds the reserved names and appends each built-in preset that is not loaded or is loaded
// with another version. Returns 2 if it appended any, else 0. A higher version counts as different
// too: a loaded version 3 is replaced by a built-in version 2.
int AmpPresetList::mCheckDefaults()
{
	int result = 0;
	_sReservedPresetNames.clear();
	for (const AmpPreset& builtin : zeltadsp::builtinPresets()) {
		AmpPreset row(builtin);
		_sReservedPresetNames.push_back(row.mGetName());
		const auto loaded = std::find_if(_vPresets.begin(), _vPresets.end(),
						 [&](AmpPreset& p) { return p.mGetName() == row.mGetName(); });
		if (loaded != _vPresets.end() && loaded->mGetVersion() == row.mGetVersion())
			continue;
		// Appending can move the elements of _vPresets, so loaded must not be used after this
		// call.
		AmpPresetAppend(row.mGetName(), row.mGetType(), row.mGetDescription(), row.mGetURI(), row.mGetHP(),
				row.mGetLP(), row.mGetPEQ(), row.mGetRMSLimiter(), row.mGetPeakLimiter(),
				row.mGetCompressor(), row.mGetVersion(), row.mGetEditable());
		result = 2;
	}
	return result;
}

// Gives std::sort the strict order it needs. Capitals come before small letters, so TK7 sorts
// ahead of a1.
bool AmpPresetList::compareFunction(const std::string& a, const std::string& b)
{
	// std::string compares as unsigned bytes (char_traits<char>::compare).
	return a.compare(b) < 0;
}
