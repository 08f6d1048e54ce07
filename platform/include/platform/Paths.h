#pragma once
// Every absolute path the system uses goes through path(): on the board it is
// the path itself, on a host the folder named by $KORVANE_ROOT is put in front.
#include <string>
#include <string_view>

namespace platform {

// "/etc/korvane/SIP.config" -> "$KORVANE_ROOT/etc/korvane/SIP.config".
// A path already under the root is returned unchanged.
std::string path(std::string_view absolute);

// The root in force ("" on the board).
std::string root();

}  // namespace platform
