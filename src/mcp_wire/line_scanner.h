// Checking the lines of a stream as JSON while their bytes arrive, and
// finding where each ends.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "mcp_wire/json_scan.h"

namespace mcp_wire {

// What the scanner made of one line.
struct ScannedLine {
  enum class Verdict {
    kJson,     // JSON by its grammar, as scan_json judges it
    kNotJson,  // well-formed UTF-8, but not JSON
    kNotUtf8,  // not well-formed UTF-8
  };
  Verdict verdict = Verdict::kNotJson;
  // For kJson, as scan_json's `found`, in the order of the scanner's names:
  // views into the line.
  std::array<std::optional<std::string_view>, kMaxMembers> members;
};

// Checks the lines of a stream as their bytes arrive, by JSON's grammar
// (scan_line), and finds their ends: one pass over each byte however the
// stream is cut into reads, so that a long line is checked while its bytes
// are still in cache and is known to be whole and JSON (or not) as soon as
// its line feed arrives. A line ends at its first LF. A line that is not
// JSON is still checked as UTF-8, from where its JSON check failed.
//
// Never allocates. Holds its ScanState (about 140 bytes) by value, and
// with it the state of the line being read: copying or moving the scanner
// copies that too.
class LineScanner {
 public:
  // Looks for the top-level members `names` in each line; the names, and
  // the span itself, must outlive the scanner. As for scan_json, at most
  // kMaxMembers names of at most kMaxNameBytes each: more, or longer, is a
  // broken invariant, which ends the process (when the first line is
  // scanned).
  explicit LineScanner(std::span<const std::string_view> names);

  // Goes on with the current line. `bytes` holds every byte of it read so
  // far, from its first one, and may go on with later lines; the bytes of
  // earlier calls must be the same (they may have moved). Returns the
  // line's length up to its LF once that is read; the line's scan is then
  // line() (with the LF and anything behind it left out, and a CR before
  // the LF too, whose presence changes no verdict).
  std::optional<size_t> feed(std::string_view bytes);

  // Ends the current line at the end of the stream: `line` is all of it,
  // with no LF.
  void finish(std::string_view line);

  // The scan of the line that feed() or finish() has just ended, with the
  // members as views into `line`, the line as the reader delivers it: they
  // live as long as the bytes of `line` do.
  ScannedLine line(std::string_view line) const;

  // Starts the next line; its bytes begin right after the last LF.
  void next_line();

 private:
  // The line has failed the JSON check: from here on it is only framed
  // and checked as UTF-8.
  void fall_back();

  std::span<const std::string_view> names_;
  ScanState state_;
  ScannedLine::Verdict verdict_ = ScannedLine::Verdict::kJson;
  bool json_failed_ = false;
  // Once the JSON check has failed: bytes checked as UTF-8 (and found
  // free of LF), and whether they broke a sequence.
  size_t utf8_checked_ = 0;
  bool utf8_broken_ = false;
};

}  // namespace mcp_wire
