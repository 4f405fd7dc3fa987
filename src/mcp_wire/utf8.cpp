/*
 * Accepts the whole string when no byte breaks a sequence and the last sequence ends complete.
 */
#include "mcp_wire/utf8.h"

namespace mcp_wire {

bool is_valid_utf8(std::string_view bytes) {
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  return !utf8::has_error(start, 0, bytes.size()) &&
         !utf8::ends_cut(start + bytes.size(), bytes.size());
}

}  // namespace mcp_wire
