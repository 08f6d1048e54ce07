#pragma once
// The check-in files that the server's "checkin" and "checkin_exclude"
// messages write and the station bridge reads.
#include <string>

namespace CheckinFiles {

// Replaces the whole content through a temporary file in the same folder,
// keeping an existing file's owner, group and mode. False (with the reason
// printed) when it cannot be written; the old file is then untouched.
bool replace(const std::string& systemPath, const std::string& content);

// Deletes the file when present; false only for a failed delete.
bool remove(const std::string& systemPath);

}  // namespace CheckinFiles
