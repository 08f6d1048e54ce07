/*
 * Keeps a model's settings in one JSON file under a single top node. A save builds the whole text
 * in memory through mSaveRecord and then replaces the file. A load reads and checks the text,
 * gives the top node to mLoadRecord, calls mAfterLoad and saves again.
 */
#include "zeltadsp/SettingsModel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>

#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "zeltadsp/eDSPReturn.h"
#include "zeltadsp/CLog.h"

namespace zeltadsp {
namespace {

enum class ReadResult { Text, Missing, TooLarge };

// Compares the size first, so an oversized file is refused before its contents are copied into
// memory. text is set only for ReadResult::Text.
ReadResult readWhole(const std::string& file, std::string& text)
{
	std::ifstream in(file, std::ios::binary);
	if (!in)
		return ReadResult::Missing;
	in.seekg(0, std::ios::end);
	const std::streamoff size = in.tellg();
	if (size > static_cast<std::streamoff>(SettingsModel::kMaxFileBytes))
		return ReadResult::TooLarge;
	in.seekg(0, std::ios::beg);
	std::ostringstream all;
	all << in.rdbuf();
	text = all.str();
	return ReadResult::Text;
}

}  // namespace

SettingsModel::SettingsModel(std::string topNode) : _TopNode(std::move(topNode)) {}

SettingsModel::~SettingsModel() = default;

int SettingsModel::mSerialize()
{
	std::ostringstream text;
	// cereal completes the JSON text when the output archive is destroyed, so text.str() has to
	// come after this block. An exception returns before the replace and leaves the file on disk
	// as it was.
	try {
		record::Out ar(text, record::Out::Options::Default());
		ar.setNextName(_TopNode.c_str());
		ar.startNode();
		mSaveRecord(ar);
		ar.finishNode();
	} catch (const cereal::Exception& e) {
		CLog::Write(4, "Settings file %s not written: %s\n", _SettingsPath.c_str(), e.what());
		return eDSPReturnFailure;
	}
	platform::ReplaceOptions options;
	options.webGroupForNew = true;	// the web front end reads the settings
	const int err = platform::replaceFile(platform::path(_SettingsPath), text.str(), options);
	if (err != 0) {
		CLog::Write(4, "Settings file %s not written: %s\n", _SettingsPath.c_str(), std::strerror(err));
		return eDSPReturnFailure;
	}
	return eDSPReturnSuccess;
}

int SettingsModel::mDeserialize()
{
	int result = eDSPReturnSuccess;
	std::string text;
	const ReadResult read = readWhole(platform::path(_SettingsPath), text);
	rapidjson::Document check;
	if (read == ReadResult::Text)
		check.Parse(text.data(), text.size());
	if (read != ReadResult::Text || check.HasParseError()) {
		std::fprintf(stderr, "JSON Error\n");
	} else if (!check.IsObject() && !check.IsArray()) {
		// The archive cannot stand on a scalar: as good as no top node.
		result = eDSPReturnFailure;
	} else {
		try {
			std::istringstream in(text);
			record::In ar(in);
			if (!record::nested(ar, _TopNode.c_str(), [&] { mLoadRecord(ar); }))
				result = eDSPReturnFailure;
		} catch (const std::exception& e) {
			CLog::Write(4, "Settings file %s: %s\n", _SettingsPath.c_str(), e.what());
			result = eDSPReturnFailure;
		}
	}
	// Runs after every outcome above, so the file is rewritten from the model's current state even
	// when nothing was loaded.
	mAfterLoad();
	mSerialize();
	return result;
}

bool SettingsModel::mApplySettingsFile()
{
	// Has to be tested before the save below, which can create the file.
	const bool present = std::ifstream(platform::path(_SettingsPath)).is_open();
	if (present)
		mDeserialize();
	mSerialize();
	return present;
}

}  // namespace zeltadsp
