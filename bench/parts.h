// The parts of a benchmark that its command line chooses, by name.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace harlo_bench {

// The parts named in `list`, comma-separated, each one of `names`: true at
// the index of every part named. Nothing if a name in the list is not one
// of `names` (an empty one included).
template <size_t N>
std::optional<std::array<bool, N>> parse_parts(std::string_view list,
                                               const std::array<std::string_view, N>& names) {
  std::array<bool, N> parts{};
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const auto known = std::find(names.begin(), names.end(), name);
    if (known == names.end()) return std::nullopt;
    parts[static_cast<size_t>(known - names.begin())] = true;
    if (comma == std::string_view::npos) return parts;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace harlo_bench
