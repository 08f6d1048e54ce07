#pragma once
// RapidJSON settings of every translation unit that may see cereal's JSON
// archives or RapidJSON itself. The build forces this header in first
// (-include), so a unit that includes RapidJSON before cereal still gets
// throwing assertions and the same parse and write flags: a value of the
// wrong kind then throws a cereal::RapidJSONException that the record
// readers catch, instead of aborting, and every unit agrees on the inline
// RapidJSON code (one definition).
//
// Settings files accept NaN, Infinity and -Infinity and keep full number
// precision; parsing is iterative, so deep nesting cannot exhaust the stack.
#ifdef __cplusplus
#define KORVANE_RAPIDJSON_CONFIG 1

namespace zeltadsp {
// Throws cereal::RapidJSONException with text.
[[noreturn]] void rapidJsonAssertFailed(const char* text);
}  // namespace zeltadsp

#define RAPIDJSON_ASSERT_THROWS
// An expression, so that it is safe in any statement position.
#define RAPIDJSON_ASSERT(x) \
	((x) ? static_cast<void>(0) : ::zeltadsp::rapidJsonAssertFailed("rapidjson internal assertion failure: " #x))
#define RAPIDJSON_WRITE_DEFAULT_FLAGS kWriteNanAndInfFlag
#define RAPIDJSON_PARSE_DEFAULT_FLAGS kParseFullPrecisionFlag | kParseNanAndInfFlag | kParseIterativeFlag
#endif
