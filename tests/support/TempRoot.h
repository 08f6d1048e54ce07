#pragma once
// A throwaway root folder installed as $KORVANE_ROOT for one test.
#include <string>
#include <string_view>

namespace testsupport {

class TempRoot {
public:
	TempRoot();
	~TempRoot();
	TempRoot(const TempRoot&) = delete;
	TempRoot& operator=(const TempRoot&) = delete;

	const std::string& dir() const { return dir_; }
	// The host path of a system path under this root.
	std::string path(std::string_view absolute) const;
	// Writes a file (creating its folders) at a system path under this root.
	void write(std::string_view absolute, std::string_view content, int mode = 0644) const;
	std::string read(std::string_view absolute) const;
	bool exists(std::string_view absolute) const;
	void mkdir(std::string_view absolute) const;
	// Removes the folder now: a child process that ends with _exit (a
	// death test's) never runs the destructor.
	void remove() const;

private:
	std::string dir_;
	std::string previous_;
	bool hadPrevious_ = false;
	std::string previousPath_;
};

// Reads a whole host file; "" when it cannot be read.
std::string readFile(const std::string& hostPath);

}  // namespace testsupport
