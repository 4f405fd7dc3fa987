// Realistic JSON for the benchmarks: the rows of a database result, as the
// desktop app sends them back for a query, the answers of tools as an MCP
// tool result carries them (the same rows as one escaped text, prose, CJK
// text), and request lines of the sizes an AI client sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace harlo_bench {

// A compact JSON object {"columns":[...],"rows":[...],"row_count":N,
// "truncated":false} of at least `bytes` bytes and at most one row (about
// 600 bytes) more. The rows mix what real results hold: strings with
// escapes (\" \\ \n \t \u00e9) and raw non-ASCII UTF-8 (é, →, 日本), signed
// integers, doubles, booleans, nulls, and nested arrays and objects. The
// same `bytes` always gives the same text; the text is valid UTF-8 and
// valid JSON.
std::string result_rows(size_t bytes);

// What a large answer holds, as the benchmarks name it.
enum class Shape {
  kRows,   // result_rows: token-dense, the scanner's worst case
  kTool,   // tool_result of result_rows: one long string, an escape every few bytes
  kProse,  // tool_result of prose_text
  kCjk,    // tool_result of cjk_text
};
inline constexpr std::string_view kShapeNames[] = {"rows", "tool", "prose", "cjk"};

// The shape named `name`, or kRows for a name that is none.
Shape shape_named(std::string_view name);

// An MCP tool result, {"content":[{"type":"text","text":<text>}],
// "isError":false}, with `text` written as one JSON string.
std::string tool_result(std::string_view text);

// English prose of at least `bytes` bytes, as a model writes an answer:
// paragraphs of sentences with a little punctuation, quotation marks and
// non-ASCII (é, —, ’), paragraphs separated by blank lines. Deterministic.
std::string prose_text(size_t bytes);

// Chinese and Japanese text of at least `bytes` bytes (mostly three-byte
// UTF-8 sequences), in paragraphs with ASCII digits and names among them.
// Deterministic.
std::string cjk_text(size_t bytes);

// A result of the shape `shape` of at least `bytes` bytes.
std::string result_of_shape(Shape shape, size_t bytes);

// {"jsonrpc":"2.0","id":<id>,"result":<result>}, without a line feed.
std::string response_line(std::string_view id, std::string_view result);

}  // namespace harlo_bench
