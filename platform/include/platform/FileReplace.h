#pragma once
// State, settings and configuration files are replaced whole: the content
// goes to a temporary file in the same folder, which is renamed over the old
// one, so a reader never sees a half-written file.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

struct ReplaceOptions {
	// Mode of a file that did not exist before.
	mode_t newMode = 0644;
	// A file that did not exist before gets group www-data when it exists.
	bool webGroupForNew = false;
	// Set this mode and group www-data whatever the old file had.
	bool forceWebShared = false;
	// Flush the content to disk before the rename.
	bool sync = false;
};

// Writes `content` to `file` (a real path: callers apply platform::path).
// The old file's owner, group and mode are kept. Returns 0, or the errno of
// the step that failed; on failure the old file is left as it was.
int replaceFile(const std::string& file, std::string_view content, const ReplaceOptions& options = {});

// Writes all of `data` to `fd`, again after a signal or a short write;
// false with errno set on failure (EIO when the file takes nothing).
bool writeAll(int fd, std::string_view data);

// Whether a file name (no folder) has the form of replaceFile's temporary
// files, "<name>.XXXXXX": a write cut short by a crash or power cut leaves
// one behind, and a folder scan must not take it for a file of its own.
bool isReplaceTemporary(std::string_view fileName);

}  // namespace platform
