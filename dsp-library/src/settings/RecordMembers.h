#pragma once
// Record members written once for both directions: a model lists its
// members in one function template over the archive type, so its save and
// load cannot drift apart.
#include <cstddef>
#include <string>
#include <type_traits>

#include "zeltadsp/SettingsRecord.h"

namespace zeltadsp::record {

// One record member for both directions: an object written or read
// through its own save/load, or a value through put/get.
template <class Obj>
bool member(Out& ar, const char* key, Obj& obj)
{
	return nested(ar, key, [&] { obj.save(ar); });
}
template <class Obj>
bool member(In& ar, const char* key, Obj& obj)
{
	return nested(ar, key, [&] { obj.load(ar); });
}
template <class T>
bool value(Out& ar, const char* key, T& field)
{
	return put(ar, key, field);
}
template <class T>
bool value(In& ar, const char* key, T& field)
{
	return get(ar, key, field);
}

template <class Ar>
constexpr bool kSaving = std::is_same_v<Ar, Out>;

// "<prefix>1".. for the first n objects.
template <class Ar, class Ptrs>
bool members(Ar& ar, const char* prefix, Ptrs& objects, size_t n, size_t first = 1)
{
	bool ok = true;
	for (size_t k = 0; k < n; ++k) {
		const std::string key = prefix + std::to_string(first + k);
		ok &= member(ar, key.c_str(), *objects[k]);
	}
	return ok;
}

// A strip's "Name" and "Color"; a load sets each one it could read.
template <class Strip>
bool saveLabel(Out& ar, Strip& strip)
{
	bool failed = !put(ar, "Name", strip.mGetName());
	failed |= !put(ar, "Color", strip.mGetColor());
	return !failed;
}

template <class Strip>
bool loadLabel(In& ar, Strip& strip)
{
	std::string text;
	bool failed = false;
	if (get(ar, "Name", text))
		strip.mSetName(text);
	else
		failed = true;
	if (get(ar, "Color", text))
		strip.mSetColor(text);
	else
		failed = true;
	return !failed;
}

}  // namespace zeltadsp::record
