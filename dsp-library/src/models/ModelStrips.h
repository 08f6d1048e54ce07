#pragma once
// A strip built from its model's address table: one array per strip, the
// constructor's arguments in order, followed by any further arguments.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace modelstrips {

template <class Strip, size_t N, size_t... I, class... Rest>
std::unique_ptr<Strip> build(const uint16_t (&a)[N], std::index_sequence<I...>, Rest&&... rest)
{
	return std::make_unique<Strip>(a[I]..., std::forward<Rest>(rest)...);
}

template <class Strip, size_t N, class... Rest>
std::unique_ptr<Strip> build(const uint16_t (&a)[N], Rest&&... rest)
{
	return build<Strip>(a, std::make_index_sequence<N>{}, std::forward<Rest>(rest)...);
}

}  // namespace modelstrips
