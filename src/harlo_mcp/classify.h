// What one JSON-RPC line is. The bridge relays lines without rewriting
// them; it only needs to know their kind, method and id.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp_wire/json.h"
#include "mcp_wire/line_scanner.h"

namespace harlo_mcp {

using mcp_wire::Json;

// The top-level members that tell a request, a notification and a
// response apart: the only ones classify looks at. A LineReader whose
// lines go to classify_line(const ScannedLine&) finds these, in this order.
inline constexpr std::array<std::string_view, 3> kEnvelopeMembers = {"method", "id", "error"};

// A JSON object with "method" and "id".
struct Request {
  std::string method;
  Json id;
};

// A JSON object with "method" and no "id".
struct Notification {
  std::string method;
};

// A JSON object with "id" and no "method": an answer, whatever its id.
struct Response {
  // Nothing when the id cannot be held (see classify): such an answer
  // answers no request the bridge knows of.
  std::optional<Json> id;
  bool has_error = false;  // it has an "error" member, of any value
};

// Anything else: not JSON, not an object, an object with neither member,
// or a request or notification whose "method" or "id" cannot be held (see
// classify).
struct Other {};

using Incoming = std::variant<Request, Notification, Response, Other>;

// Classifies one line (without its terminator). The line must be JSON by
// its grammar (scan_json): a string with an escape of a lone surrogate or
// a number beyond the range of a double is fine in it, and is relayed as
// it came. A "method" that is not a string gives the method ""; an "id" of
// any type, null included, counts as present and is copied with its number
// kind. These two are held as values, so they must read by read_json's
// rules: a method string with a lone surrogate escape, or an id with one
// or with a number out of range anywhere inside it, makes a request or a
// notification Other, and gives an answer no id. Besides these two members
// only the presence of "error" is looked at, whatever it holds. Never
// fails: what cannot be read is Other.
Incoming classify(std::string_view line);

// Classifies a line that a LineReader finding kEnvelopeMembers has already
// scanned as it read it (its scanned()), with no further pass over the
// line: nothing when the line is not valid UTF-8 (for the reader, a read
// error), else as classify().
std::optional<Incoming> classify_line(const mcp_wire::ScannedLine& scanned);

// Classifies a line whose UTF-8 has not been checked yet, as classify_line
// does a scanned one. Costs a second pass over the line; the bridge's
// readers scan as they read, so this serves the tests and fuzz targets.
std::optional<Incoming> classify_line(std::string_view line);

// For the requests and answers whose id the bridge renames between a client
// and an app, lines that classify found an id in (anything else is a broken
// invariant); each costs one pass over the line. The bytes of the top-level
// "id" member's value, as a view into `line`:
std::string_view id_bytes(std::string_view line);
// And `line` with those bytes replaced by `id`, every other byte as it was.
std::string with_id(std::string_view line, std::string_view id);

}  // namespace harlo_mcp
