#include "mcp_wire/member_name.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace mcp_wire {
namespace {

// The value of four hex digits at `p`, which the grammar checked, or -1
// when fewer than four bytes are left or they are not hex digits.
int hex4(const unsigned char* p, const unsigned char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = p[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Writes code point `c` as UTF-8 at `out`; returns its length.
size_t put_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The code point of the escape at `p` (its backslash, well-formed by the
// grammar), moving `p` past it; nothing for a lone surrogate, which stands
// for no text.
std::optional<char32_t> unescape(const unsigned char*& p, const unsigned char* end) {
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  const unsigned char kind = p[1];
  p += 2;
  if (kind != 'u') return static_cast<unsigned char>(kTo[kFrom.find(static_cast<char>(kind))]);
  auto c = static_cast<char32_t>(hex4(p, end));
  p += 4;
  if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // a lone low surrogate
  if (c < 0xD800 || c > 0xDBFF) return c;
  const int low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2, end) : -1;
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;  // a lone high surrogate
  p += 6;
  return 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

// The text a member name with escapes (`name`, without its quotation marks)
// stands for, decoded into `decoded`; nothing when it is longer than
// kMaxNameBytes or holds an escape of a lone surrogate.
std::optional<std::string_view> decode_name(std::string_view name, char (&decoded)[kMaxNameBytes]) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const unsigned char* const end = p + name.size();
  size_t size = 0;
  while (p != end) {
    char bytes[4];
    size_t length = 1;
    if (*p != '\\') {
      bytes[0] = static_cast<char>(*p++);  // a byte of whole UTF-8, as the grammar checked
    } else if (const std::optional<char32_t> c = unescape(p, end)) {
      length = put_utf8(*c, bytes);
    } else {
      return std::nullopt;
    }
    if (size + length > kMaxNameBytes) return std::nullopt;
    std::memcpy(decoded + size, bytes, length);
    size += length;
  }
  return std::string_view(decoded, size);
}

}  // namespace

int match_name(std::string_view raw, std::span<const std::string_view> names) {
  std::string_view name = raw.substr(1, raw.size() - 2);
  char decoded[kMaxNameBytes];
  if (name.find('\\') != std::string_view::npos) {
    const std::optional<std::string_view> text = decode_name(name, decoded);
    if (!text) return -1;
    name = *text;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace mcp_wire
