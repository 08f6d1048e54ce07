#pragma once
// libre's headers, for the layer's own sources only (never from a public
// header): they trip C++20 warnings that are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <re.h>
#pragma GCC diagnostic pop
