#include "mcp_wire/json_scan.h"

#include <cstring>

#include "mcp_wire/simd128.h"
#include "mcp_wire/utf8.h"
#include "platform/fatal.h"

namespace mcp_wire {
namespace {

using simd::Byte;
using Lanes = simd::NativeLanes;
using LaneBlock = simd::Block<Lanes>;

enum class Outcome {
  kValid,    // the grammar accepts the line (in a stream: it has ended)
  kInvalid,  // it does not, whatever follows
  kMore,     // in a stream: the bytes ended, and the state is saved
};

// One block of `n` bytes at offset `pos` of the line, read from `block`:
// stage one and the UTF-8 check, then stage two over what stage one found.
[[gnu::always_inline]] inline Outcome scan_block(
    const LaneBlock& block, size_t n, size_t pos, bool stream, blocks::BlockCarry& carry,
    utf8::Checker<Lanes>& utf8, grammar::GrammarState& walk,
    std::span<const std::string_view> names, const grammar::LineBytes& bytes, size_t* line_end) {
  const blocks::BlockMasks masks = blocks::classify_block(block, n, stream, carry);
  const uint64_t line_end_bit = masks.line_end < 64 ? uint64_t{1} << masks.line_end : 0;
  const uint64_t utf8_errors = utf8.errors(block) & (masks.line | line_end_bit);
  if ((utf8_errors | masks.string_errors) != 0) return Outcome::kInvalid;
  if ((masks.events != 0 || walk.resume == grammar::kInScalar) &&
      !grammar::walk_block(walk, names, bytes, pos, masks)) {
    return Outcome::kInvalid;
  }
  if (line_end_bit == 0) return Outcome::kMore;
  *line_end = pos + static_cast<size_t>(masks.line_end);
  return grammar::walk_end(walk, bytes.line, *line_end) ? Outcome::kValid : Outcome::kInvalid;
}

// Scans the bytes of `bytes` from where `state` stopped, block by block.
// In a stream (`stream`) the line ends at its first LF, whose offset goes
// to `*line_end`. On kInvalid, state.pos is the start of the block that
// failed.
Outcome scan(ScanState& state, std::span<const std::string_view> names, grammar::LineBytes bytes,
             bool stream, size_t* line_end) {
  size_t pos = state.pos;
  blocks::BlockCarry carry = state.carry;
  utf8::Checker<Lanes> utf8(bytes.line + pos, pos);
  const auto stop = [&](Outcome outcome) {
    state.pos = pos;
    state.carry = carry;
    return outcome;
  };
  for (; bytes.size - pos >= 64; pos += 64) {
    const Outcome outcome = scan_block(LaneBlock::load(bytes.line + pos), 64, pos, stream, carry,
                                       utf8, state.walk, names, bytes, line_end);
    if (outcome != Outcome::kMore) return stop(outcome);
  }
  if (pos < bytes.size) {
    // The last bytes, fewer than a block, padded with spaces.
    Byte tail[64];
    const size_t n = bytes.size - pos;
    std::memcpy(tail, bytes.line + pos, n);
    std::memset(tail + n, ' ', 64 - n);
    const Outcome outcome = scan_block(LaneBlock::load(tail), n, pos, stream, carry, utf8,
                                       state.walk, names, bytes, line_end);
    if (outcome != Outcome::kMore) return stop(outcome);
    pos = bytes.size;
  }
  if (!bytes.whole) return stop(Outcome::kMore);
  return stop(grammar::walk_end(state.walk, bytes.line, bytes.size) ? Outcome::kValid
                                                                    : Outcome::kInvalid);
}

grammar::LineBytes bytes_of(std::string_view text, bool whole) {
  return {reinterpret_cast<const Byte*>(text.data()), text.size(), whole};
}

std::span<const std::string_view> checked(std::span<const std::string_view> names) {
  if (names.size() > kMaxMembers) harlo_platform::fatal("a scan looks for too many members");
  for (const std::string_view name : names) {
    if (name.size() > kMaxNameBytes) harlo_platform::fatal("a scan looks for too long a name");
  }
  return names;
}

}  // namespace

bool scan_json(std::string_view text, std::span<const std::string_view> names,
               std::span<std::optional<std::string_view>> found) {
  for (auto& value : found) value.reset();
  ScanState state;
  if (scan(state, checked(names), bytes_of(text, true), false, nullptr) != Outcome::kValid) {
    return false;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const auto [offset, length] = state.walk.found[i];
    if (length != ScanState::kNone) found[i] = text.substr(offset, length);
  }
  return true;
}

LineScan scan_line(ScanState& state, std::span<const std::string_view> names,
                   std::string_view bytes, size_t* line_end) {
  switch (scan(state, checked(names), bytes_of(bytes, false), true, line_end)) {
    case Outcome::kValid:
      return LineScan::kJson;
    case Outcome::kMore:
      return LineScan::kMore;
    case Outcome::kInvalid:
      break;
  }
  return LineScan::kNotJson;
}

bool finish_line(ScanState& state, std::span<const std::string_view> names, std::string_view line) {
  size_t unused = 0;
  return scan(state, checked(names), bytes_of(line, true), true, &unused) == Outcome::kValid;
}

}  // namespace mcp_wire
