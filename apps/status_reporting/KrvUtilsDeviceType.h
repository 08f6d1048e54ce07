#pragma once
#include <string>

namespace KrvUtils {

// The board name of the cape manager (first line), "" when unreadable.
std::string ReadDeviceType();

}  // namespace KrvUtils
