#include "harlo_mcp/classify.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "mcp_wire/json_scan.h"
#include "mcp_wire/line_scanner.h"
#include "mcp_wire/utf8.h"
#include "platform/fatal.h"

namespace harlo_mcp {
namespace {

using mcp_wire::ScannedLine;

// Where the member `name` stands in kEnvelopeMembers, and so among the
// members a scan of them finds.
constexpr size_t envelope_index(std::string_view name) {
  size_t i = 0;
  while (kEnvelopeMembers[i] != name) ++i;  // past the end: not a constant
  return i;
}
constexpr size_t kMethod = envelope_index("method");
constexpr size_t kId = envelope_index("id");
constexpr size_t kError = envelope_index("error");

// Sets `text` to the method text: the string's contents, or "" for any
// other value. False when the string holds an escape of a lone surrogate,
// which has no UTF-8 text to hold.
bool read_method(std::string_view raw, std::string& text) {
  if (raw.front() != '"') return true;
  if (raw.find('\\') == std::string_view::npos) {
    text.assign(raw.substr(1, raw.size() - 2));
    return true;
  }
  std::optional<Json> value = mcp_wire::read_json(raw);
  if (!value) return false;
  text = std::move(value->get_ref<std::string&>());
  return true;
}

// Sets `id` to the id as read_json builds it. False when read_json cannot
// build it (a number beyond the range of a double, or a lone surrogate
// escape, anywhere in it). Strings without escapes and integers of up to
// 18 digits, the ids clients use, are built directly: the full reader
// would cost more than the rest of a small line's classification.
bool read_id(std::string_view raw, Json& id) {
  if (raw.front() == '"') {
    if (raw.find('\\') == std::string_view::npos) {
      id = std::string(raw.substr(1, raw.size() - 2));
      return true;
    }
  } else {
    const bool negative = raw.front() == '-';
    const std::string_view digits = raw.substr(negative ? 1 : 0);
    uint64_t value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.size() <= 18 && error == std::errc() && stop == digits.data() + digits.size()) {
      // Like the reader: a number without a minus, or -0, is unsigned.
      if (!negative || value == 0) {
        id = value;
      } else {
        id = -static_cast<int64_t>(value);
      }
      return true;
    }
  }
  std::optional<Json> value = mcp_wire::read_json(raw);
  if (!value) return false;
  id = std::move(*value);
  return true;
}

// The kind of a line the grammar accepts, from its envelope members. The
// method and the id are held, so a line where either cannot be is Other.
// They are read straight into the message, built in place in the variant
// returned: this runs for every line, and nothing is moved on the way out.
Incoming from_members(const std::optional<std::string_view>& method,
                      const std::optional<std::string_view>& id,
                      const std::optional<std::string_view>& error) {
  Incoming incoming(std::in_place_type<Other>);
  if (method && id) {
    auto& request = incoming.emplace<Request>();
    if (!read_method(*method, request.method) || !read_id(*id, request.id)) incoming = Other{};
  } else if (method) {
    auto& notification = incoming.emplace<Notification>();
    if (!read_method(*method, notification.method)) incoming = Other{};
  } else if (id) {
    auto& response = incoming.emplace<Response>();
    response.has_error = error.has_value();
    response.id.emplace();
    if (!read_id(*id, *response.id)) response.id.reset();
  }
  return incoming;
}

}  // namespace

Incoming classify(std::string_view line) {
  // A relayed line may be huge; only its envelope members are ever built.
  std::array<std::optional<std::string_view>, kEnvelopeMembers.size()> found;
  if (!mcp_wire::scan_json(line, kEnvelopeMembers, found)) return Other{};
  return from_members(found[kMethod], found[kId], found[kError]);
}

std::optional<Incoming> classify_line(std::string_view line) {
  Incoming incoming = classify(line);
  if (std::holds_alternative<Other>(incoming) && !mcp_wire::is_valid_utf8(line))
    return std::nullopt;
  return incoming;
}

std::optional<Incoming> classify_line(const ScannedLine& scanned) {
  switch (scanned.verdict) {
    case ScannedLine::Verdict::kJson:
      return from_members(scanned.members[kMethod], scanned.members[kId], scanned.members[kError]);
    case ScannedLine::Verdict::kNotJson:
      return Other{};
    case ScannedLine::Verdict::kNotUtf8:
      break;
  }
  return std::nullopt;
}

std::string_view id_bytes(std::string_view line) {
  constexpr std::array<std::string_view, 1> kIdMember = {"id"};
  std::array<std::optional<std::string_view>, 1> found;
  if (!mcp_wire::scan_json(line, kIdMember, found) || !found[0]) {
    harlo_platform::fatal("a line without an id where one was classified");
  }
  return *found[0];
}

std::string with_id(std::string_view line, std::string_view id) {
  const std::string_view old_id = id_bytes(line);
  const size_t start = static_cast<size_t>(old_id.data() - line.data());
  std::string renamed;
  renamed.reserve(line.size() - old_id.size() + id.size());
  renamed.append(line.substr(0, start));
  renamed.append(id);
  renamed.append(line.substr(start + old_id.size()));
  return renamed;
}

}  // namespace harlo_mcp
