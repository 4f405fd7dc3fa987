// Reading a relayed line without building it: the bridge only needs to
// know whether a line is JSON and what a few of its top-level members hold,
// and a line may be tens of megabytes. The line is read in blocks of 64
// bytes, each in two stages: stage one (json_blocks.h) classifies the
// block's bytes with vector instructions, checks its strings and finds
// where the grammar has something to do; the UTF-8 of the block is checked
// beside it (utf8.h); stage two (json_grammar.h) walks the grammar over
// what stage one found. Both stages go on at any byte where the bytes read
// so far end; LineScanner (line_scanner.h) feeds them a stream's bytes as
// they arrive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mcp_wire/json_blocks.h"
#include "mcp_wire/json_grammar.h"
#include "mcp_wire/json_limits.h"
#include "mcp_wire/member_name.h"

namespace mcp_wire {

// Checks `text` by JSON's grammar alone (one value, JSON whitespace around
// it, nesting at most kMaxNesting, strings of valid UTF-8 whose escapes
// are well-formed) in one pass. Returns whether the grammar accepts it.
// That is looser than read_json in two ways only: a \u escape may stand
// for a lone surrogate (high or low, anywhere in a string), and a number
// may lie beyond the range of a double. read_json rejects both, so a text
// scan_json accepts may still not read; one it rejects never does.
//
// When the value is an object, `found[i]` receives the raw text of the
// value of the last top-level member named `names[i]` (names compared
// after unescaping; a name with an escape of a lone surrogate matches
// none), or stays empty when there is none. The text is a view into
// `text`, and itself a value the grammar accepts, which read_json reads
// unless it holds a lone surrogate escape or a number out of range.
//
// At most kMaxMembers names of at most kMaxNameBytes each are looked for:
// more, or longer, is a broken invariant, which ends the process. `found` must have room for one
// per name. Never allocates, and needs a fixed stack of a few hundred bytes, however deep the
// text nests.
bool scan_json(std::string_view text, std::span<const std::string_view> names,
               std::span<std::optional<std::string_view>> found);

// Where a scan of a line stopped for want of bytes: everything it needs to
// go on later exactly where it stopped, as offsets from the line's first
// byte, since the buffer that holds the line may move between reads. A
// plain value (about 140 bytes), copied with whoever holds it.
struct ScanState {
  static constexpr size_t kNone = grammar::GrammarState::kNone;

  size_t pos = 0;              // the first byte not yet read
  blocks::BlockCarry carry;    // stage one's state at that byte
  grammar::GrammarState walk;  // stage two's; the members found, in walk.found
};

// What a scan of a line's bytes found.
enum class LineScan {
  kJson,     // the grammar accepts the line, which ends at `*line_end`
  kNotJson,  // it does not, whatever follows; every byte before
             // `state.pos` has been checked as UTF-8 (utf8::has_error) and
             // is no line feed
  kMore,     // the bytes ended; `state` says where to go on
};

// Goes on with the scan of one line from where `state` stopped (a fresh
// ScanState: its first byte). `bytes` holds every byte of the line read so
// far, from its first one, and may go on with later lines; the bytes of
// earlier calls must be the same, wherever they now are. The line ends at
// its first LF (with a CR before it: JSON whitespace). Members of `names`
// are found as scan_json finds them, as offsets in `state.found`; `names`
// must be the same in every call for one line. Never allocates.
LineScan scan_line(ScanState& state, std::span<const std::string_view> names,
                   std::string_view bytes, size_t* line_end);

// Ends the scan of a line at the end of the stream: `line` is all of it,
// with no LF, and its bytes up to `state.pos` were scanned by scan_line.
// True when the grammar accepts the line.
bool finish_line(ScanState& state, std::span<const std::string_view> names, std::string_view line);

}  // namespace mcp_wire
