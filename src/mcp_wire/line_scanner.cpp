#include "mcp_wire/line_scanner.h"

#include <cstring>

#include "mcp_wire/utf8.h"

namespace mcp_wire {
namespace {

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The verdict on a line that is not JSON, whose bytes up to `end` (of
// which there are `size`) were checked as UTF-8 and found `broken` or not.
ScannedLine::Verdict utf8_verdict(bool broken, const unsigned char* end, size_t size) {
  return broken || utf8::ends_cut(end, size) ? ScannedLine::Verdict::kNotUtf8
                                             : ScannedLine::Verdict::kNotJson;
}

}  // namespace

LineScanner::LineScanner(std::span<const std::string_view> names) : names_(names) {}

void LineScanner::next_line() {
  state_ = ScanState();
  verdict_ = ScannedLine::Verdict::kJson;
  json_failed_ = false;
}

void LineScanner::fall_back() {
  json_failed_ = true;
  // The scan that failed had checked every byte before state_.pos as
  // UTF-8 and found no LF there, so the check goes on from there rather
  // than from the line's start.
  utf8_checked_ = state_.pos;
  utf8_broken_ = false;
}

std::optional<size_t> LineScanner::feed(std::string_view bytes) {
  if (!json_failed_) {
    size_t line_end = 0;
    switch (scan_line(state_, names_, bytes, &line_end)) {
      case LineScan::kJson:
        verdict_ = ScannedLine::Verdict::kJson;
        return line_end;
      case LineScan::kMore:
        return std::nullopt;
      case LineScan::kNotJson:
        fall_back();
        break;
    }
  }
  // Not JSON: only the line's end and whether it is UTF-8 are left to find.
  const unsigned char* const begin = bytes_of(bytes);
  const unsigned char* const end = begin + bytes.size();
  const unsigned char* const from = begin + utf8_checked_;
  const auto* newline = static_cast<const unsigned char*>(std::memchr(from, '\n', end - from));
  const unsigned char* const upto = newline != nullptr ? newline : end;
  const auto upto_offset = static_cast<size_t>(upto - begin);
  utf8_broken_ = utf8_broken_ || utf8::has_error(begin, utf8_checked_, upto_offset);
  utf8_checked_ = upto_offset;
  if (newline == nullptr) return std::nullopt;
  verdict_ = utf8_verdict(utf8_broken_, upto, upto_offset);
  return utf8_checked_;
}

void LineScanner::finish(std::string_view line) {
  if (!json_failed_) {
    // The line is whole: what was cut off is read to its end as a text.
    if (finish_line(state_, names_, line)) {
      verdict_ = ScannedLine::Verdict::kJson;
      return;
    }
    fall_back();
  }
  const unsigned char* const begin = bytes_of(line);
  utf8_broken_ = utf8_broken_ || utf8::has_error(begin, utf8_checked_, line.size());
  utf8_checked_ = line.size();
  verdict_ = utf8_verdict(utf8_broken_, begin + line.size(), line.size());
}

ScannedLine LineScanner::line(std::string_view line) const {
  ScannedLine scanned;
  scanned.verdict = verdict_;
  if (verdict_ != ScannedLine::Verdict::kJson) return scanned;
  for (size_t i = 0; i < names_.size(); ++i) {
    const auto [offset, length] = state_.walk.found[i];
    if (length != ScanState::kNone) scanned.members[i] = line.substr(offset, length);
  }
  return scanned;
}

}  // namespace mcp_wire
