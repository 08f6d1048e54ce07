#pragma once
// Builds a strip from its address table: the table's elements are the
// constructor's first arguments, so a table of the wrong length does not
// compile.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace zeltadsp {

template <class Strip, std::size_t N, class... Rest>
std::unique_ptr<Strip> makeStrip(const std::array<uint16_t, N>& table, Rest... rest)
{
	return [&]<std::size_t... I>(std::index_sequence<I...>) {
		return std::make_unique<Strip>(table[I]..., rest...);
	}(std::make_index_sequence<N>{});
}

}  // namespace zeltadsp
