#pragma once
// Builds a strip from one row of the address tables: the table's values,
// in order, then the strip's remaining arguments.
#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace zeltadsp {

template <class Strip, class T, size_t N, class... Rest, size_t... I>
std::unique_ptr<Strip> buildStripFrom(const std::array<T, N>& a, std::index_sequence<I...>, Rest&&... rest)
{
	return std::make_unique<Strip>(a[I]..., std::forward<Rest>(rest)...);
}

template <class Strip, class T, size_t N, class... Rest>
std::unique_ptr<Strip> buildStrip(const std::array<T, N>& a, Rest&&... rest)
{
	return buildStripFrom<Strip>(a, std::make_index_sequence<N>{}, std::forward<Rest>(rest)...);
}

}  // namespace zeltadsp
