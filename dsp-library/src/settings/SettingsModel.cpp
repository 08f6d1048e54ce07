#include "zeltadsp/SettingsModel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "zeltadsp/eDSPReturn.h"
#include "zeltadsp/CLog.h"

namespace zeltadsp {
namespace {

enum class ReadResult { Text, Missing, Unreadable, TooLarge };

// `err`: the errno of an unreadable file.
ReadResult readWhole(const std::string& file, std::string& text, int& err)
{
	struct stat st;
	if (stat(file.c_str(), &st) != 0) {
		err = errno;
		return err == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
	}
	if (st.st_size > static_cast<off_t>(SettingsModel::kMaxFileBytes))
		return ReadResult::TooLarge;
	std::ifstream in(file, std::ios::binary);
	if (!in) {
		err = errno ? errno : EIO;
		return ReadResult::Unreadable;
	}
	std::ostringstream all;
	all << in.rdbuf();
	text = all.str();
	// It may have grown since the stat.
	return text.size() > SettingsModel::kMaxFileBytes ? ReadResult::TooLarge : ReadResult::Text;
}

// A file that cannot be taken as settings may still hold the only copy of
// every value the user set: it is kept beside the fresh one, which then
// replaces it. A hard link keeps its bytes, owner and mode without reading
// it; where links are refused it is copied.
void keepAside(const std::string& file, const std::string& why)
{
	const std::string bad = file + ".bad";
	struct stat st;
	if (stat(file.c_str(), &st) != 0 || st.st_size == 0) {
		CLog::Write(4, "Settings file %s %s; it is rewritten\n", file.c_str(), why.c_str());
		return;
	}
	unlink(bad.c_str());
	std::error_code ec;
	if (link(file.c_str(), bad.c_str()) != 0)
		std::filesystem::copy_file(file, bad, std::filesystem::copy_options::overwrite_existing, ec);
	if (ec)
		CLog::Write(4, "Settings file %s %s; it could not be kept as %s (%s) and is rewritten\n",
			    file.c_str(), why.c_str(), bad.c_str(), ec.message().c_str());
	else
		CLog::Write(4, "Settings file %s %s; kept as %s, and rewritten\n", file.c_str(), why.c_str(),
			    bad.c_str());
}

}  // namespace

SettingsModel::SettingsModel(std::string topNode) : _TopNode(std::move(topNode)) {}

SettingsModel::~SettingsModel() = default;

int SettingsModel::mSerialize()
{
	std::ostringstream text;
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
	options.sync = true;		// a power cut must not leave an empty file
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
	const std::string file = platform::path(_SettingsPath);
	int err = 0;
	const ReadResult read = readWhole(file, text, err);
	rapidjson::Document check;
	if (read == ReadResult::Text)
		check.Parse(text.data(), text.size());
	if (read != ReadResult::Text || check.HasParseError()) {
		std::fprintf(stderr, "JSON Error\n");
		if (read == ReadResult::TooLarge)
			keepAside(file, "is larger than " + std::to_string(kMaxFileBytes) + " bytes");
		else if (read == ReadResult::Unreadable)
			keepAside(file, std::string("cannot be read: ") + std::strerror(err));
		else if (read == ReadResult::Text)
			keepAside(file, std::string("is not JSON: ") + rapidjson::GetParseError_En(check.GetParseError()) +
						" at offset " + std::to_string(check.GetErrorOffset()));
	} else if (!check.IsObject() && !check.IsArray()) {
		// The archive cannot stand on a scalar: as good as no top node.
		result = eDSPReturnFailure;
		keepAside(file, "holds no \"" + _TopNode + "\" record");
	} else {
		try {
			std::istringstream in(text);
			record::In ar(in);
			if (!record::nested(ar, _TopNode.c_str(), [&] { mLoadRecord(ar); })) {
				result = eDSPReturnFailure;
				keepAside(file, "holds no \"" + _TopNode + "\" record");
			}
		} catch (const std::exception& e) {
			result = eDSPReturnFailure;
			keepAside(file, std::string("cannot be read as settings: ") + e.what());
		}
	}
	mAfterLoad();
	mSerialize();
	return result;
}

bool SettingsModel::mApplySettingsFile()
{
	const bool present = std::ifstream(platform::path(_SettingsPath)).is_open();
	if (present)
		mDeserialize();
	mSerialize();
	return present;
}

}  // namespace zeltadsp
