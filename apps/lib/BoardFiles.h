#pragma once
// Board files a personality cannot run without, checked before it is
// built: a missing one ends the unit with one ERROR line that names it.
#include <string>

// Throws std::runtime_error("<what> <path> <system error>") when the file
// (through the path seam) cannot be read and written.
void RequireBoardFile(const std::string& path, const std::string& what);
