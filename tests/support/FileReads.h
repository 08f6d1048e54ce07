#pragma once
// When a program reads a file: an inotify IN_ACCESS watch on it. A test that
// writes a board file (a button's GPIO value) waits until the unit has read
// the new value, instead of giving it a fixed time that a busy machine may
// not meet.
#include <chrono>
#include <string>

namespace testsupport {

class FileReads {
public:
	// `hostPath` must exist; it is watched until the object goes.
	explicit FileReads(const std::string& hostPath);
	~FileReads();
	FileReads(const FileReads&) = delete;
	FileReads& operator=(const FileReads&) = delete;

	bool ok() const { return fd_ >= 0; }
	// Forgets the reads so far.
	void clear();
	// Whether the file is read after the last clear(), waiting at most
	// eventBound(timeout).
	bool waitRead(std::chrono::milliseconds timeout);

private:
	// Takes the queued events; true when one was a read.
	bool drain();

	int fd_ = -1;
	bool read_ = false;
};

}  // namespace testsupport
