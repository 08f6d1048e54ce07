#pragma once
// Building blocks of the settings-file records. A record is one JSON
// object; each member is written and read under its own guard, so one bad
// member never stops the others:
//
//   bool failed = false;
//   failed |= !record::put(ar, "Volume", int(iVolume));   // save
//   failed |= !record::get(ar, "Volume", iVolume);         // load: field kept on failure
//   if (failed) CLog::Write(4, "JSON Error Vol");
//
// Members are found by name, so their order in a file is free. A member
// that is missing or of the wrong JSON kind leaves the field as it was; the
// archive's error is swallowed here, never printed. Numbers read into a
// float field must be finite and fit a float (a setter would apply them).
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <cereal/archives/json.hpp>
#include <cereal/types/vector.hpp>

#ifndef KORVANE_RAPIDJSON_CONFIG
#error "zeltadsp/JsonArchiveConfig.h must be forced into this unit"
#endif

namespace zeltadsp::record {

using Out = cereal::JSONOutputArchive;
using In = cereal::JSONInputArchive;

// Writes key: value; false when the archive refused it.
template <class T>
bool put(Out& ar, const char* key, const T& value)
{
	try {
		ar(cereal::make_nvp(key, value));
		return true;
	} catch (const cereal::Exception&) {
		ar.setNextName(nullptr);
		return false;
	}
}

// Reads key into field (integers keep the low bits of the field's width);
// false, field unchanged, when the key is missing or of another kind.
template <class T>
bool get(In& ar, const char* key, T& field)
{
	static_assert(!std::is_floating_point_v<T>, "floats are read through getNumber");
	T value{};
	try {
		ar(cereal::make_nvp(key, value));
	} catch (const cereal::Exception&) {
		ar.setNextName(nullptr);
		return false;
	}
	field = std::move(value);
	return true;
}

// As get(), telling a missing key from one of another kind.
enum class Got { Value, Missing, WrongKind };
template <class T>
Got getWhy(In& ar, const char* key, T& field)
{
	static_assert(!std::is_floating_point_v<T>, "floats are read through getNumber");
	T value{};
	try {
		ar(cereal::make_nvp(key, value));
	} catch (const cereal::Exception& e) {
		ar.setNextName(nullptr);
		return std::string_view(e.what()).find(") not found") != std::string_view::npos ? Got::Missing
												: Got::WrongKind;
	}
	field = std::move(value);
	return Got::Value;
}

// Any JSON number, integer or not, as a float; refused when it is not
// finite as a float (NaN, the infinities, beyond the float range).
inline bool getNumber(In& ar, const char* key, float& field)
{
	double value = 0;
	try {
		ar(cereal::make_nvp(key, value));
	} catch (const cereal::Exception&) {
		ar.setNextName(nullptr);
		return false;
	}
	const float narrowed = static_cast<float>(value);
	if (!std::isfinite(value) || !std::isfinite(narrowed))
		return false;
	field = narrowed;
	return true;
}

// The key must hold a JSON integer; its value is not used.
inline bool requireInt(In& ar, const char* key)
{
	int ignored = 0;
	return get(ar, key, ignored);
}

// Enters the object (or array) key, runs body inside it and leaves it.
// False, body not run, when the node cannot be opened: when writing, the
// archive refused it; when reading, the key is missing or holds a scalar
// (inside an array every key counts as missing).
template <class Archive, class Body>
bool nested(Archive& ar, const char* key, Body&& body)
{
	try {
		ar.setNextName(key);
		ar.startNode();
	} catch (const cereal::Exception&) {
		ar.setNextName(nullptr);
		return false;
	}
	try {
		body();
	} catch (...) {
		ar.finishNode();
		throw;
	}
	ar.finishNode();
	return true;
}

// A list member: all of it or nothing. The archive enters the list before
// it reads the elements, so an element of another kind must not leave the
// reader inside the list (the members after it would then go unread).
template <class T, class A>
bool get(In& ar, const char* key, std::vector<T, A>& field)
{
	std::vector<T, A> value;
	bool whole = false;
	const bool opened = nested(ar, key, [&] {
		try {
			cereal::load(ar, value);
			whole = true;
		} catch (const cereal::Exception&) {
		}
	});
	if (!opened || !whole)
		return false;
	field = std::move(value);
	return true;
}

// A float field written as an integer: truncated toward zero, and clamped
// so that a value beyond the integer range (or NaN) cannot overflow.
inline int truncated(float value)
{
	if (std::isnan(value))
		return 0;
	if (value >= 2147483520.0f)
		return std::numeric_limits<int>::max();
	if (value <= -2147483648.0f)
		return std::numeric_limits<int>::min();
	return static_cast<int>(value);
}

}  // namespace zeltadsp::record
