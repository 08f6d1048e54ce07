#pragma once
// The settings file of a DSP model: one JSON object whose single member,
// the model's top node, holds the model's record. Every model derives from
// this class, writes its record in mSaveRecord and reads it in
// mLoadRecord; the file handling, the results and the error texts live
// here once.
//
// Construction order of a model: download the DSP program, build the
// blocks, model specifics, mSetSettingsPath(), then mApplySettingsFile(),
// which loads the file when it can be opened and rewrites it in every case.
//
// mSerialize() writes the whole file: to a temporary file in the same
// folder, flushed to disk and renamed over the old one (owner, group and
// mode kept), so a reader never sees half a file, nor a power cut an empty
// one. Results: 0 written; 2 when the archive failed (nothing written) or
// the file could not be written (path and reason logged; a missing folder
// included).
//
// mDeserialize() reads and applies the file, then rewrites it. Results:
// 0 when the record was read (member failures are only logged by the
// records) and when the file is not JSON at all or too large ("JSON Error"
// on standard error, nothing applied); 2 when the top node is missing or
// not an object or array, or the top-level value is not an object or
// array. A file from which nothing could be applied is not lost: before it
// is rewritten it is kept as <file>.bad, and the log names the file and the
// reason. No archive error ever leaves these calls.
//
// Models take no lock: calls on one model come from one thread at a time.
#include <string>

#include "zeltadsp/SettingsRecord.h"

namespace zeltadsp {

class SettingsModel {
public:
	virtual ~SettingsModel();
	SettingsModel(const SettingsModel&) = delete;
	SettingsModel& operator=(const SettingsModel&) = delete;

	virtual int mSerialize();
	virtual int mDeserialize();

	const std::string& mGetSettingsPath() const { return _SettingsPath; }
	const std::string& mGetTopNode() const { return _TopNode; }

	// Files larger than this are not read (treated as not JSON).
	static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

protected:
	explicit SettingsModel(std::string topNode);

	// The file as the system names it (absolute paths go through the path
	// seam when used; relative ones are relative to the working folder).
	void mSetSettingsPath(std::string path) { _SettingsPath = std::move(path); }
	// Loads the file when it can be opened, then writes it in every case.
	// True when a file was there to load.
	bool mApplySettingsFile();

	virtual void mSaveRecord(record::Out& ar) = 0;
	virtual void mLoadRecord(record::In& ar) = 0;
	// After a load, before the rewrite (the amplifiers reload presets).
	virtual void mAfterLoad() {}

private:
	std::string _TopNode;
	std::string _SettingsPath;
};

}  // namespace zeltadsp
