/*
 * Builds payloads for the benchmarks that are the same for the same size on every call.
 * result_rows emits a JSON object of rows up to a requested size, and prose_text and cjk_text emit
 * plain text of about that size. tool_result wraps any text as one escaped JSON string in a
 * content array. result_of_shape picks among these by Shape, and response_line frames a result as
 * a JSON-RPC response. Each generator starts its own state from a fixed seed.
 */
#include "payload.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace harlo_bench {
namespace {

// Texts as a database hands them over: quotes, backslashes, control
// characters, escaped and raw non-ASCII, and plain ASCII.
constexpr std::array<std::string_view, 8> kNames = {
    R"(Zoë \"the tester\" Müller)",
    R"(O'Brien, Seán)",
    R"(C:\\Users\\harlo\\data.db)",
    R"(Ren\u00e9e Fran\u00e7ois)",
    "日本 株式会社",
    "Łódź → Kraków",
    "plain ascii name",
    R"(tab\tseparated\tvalue)",
};

// Spliced raw between quotes, so the backslash sequences are JSON escapes. The empty note gives
// "".
constexpr std::array<std::string_view, 6> kNotes = {
    R"(first line\nsecond line\nthird line)",
    R"(price: 12 € — \"special\" offer)",
    "naïve café résumé, déjà vu",
    R"(emoji-free but \u00e9\u00e8\u00ea escaped)",
    "→ next step: 確認してください",
    "",
};

// Each entry is ready-made JSON string elements, placed between the brackets of "tags". The empty
// one gives [].
constexpr std::array<std::string_view, 5> kTags = {
    R"("new")", R"("vip","eu")", R"("日本","α","β")", R"("a\\b","c\"d")", "",
};

// A small deterministic generator, so each size always gives the same text.
uint64_t next_random(uint64_t& state) {
  // A 64-bit linear congruential step that wraps modulo 2^64. The value returned is the state's
  // top 31 bits.
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

// Formats one number into a stack buffer and appends exactly the characters snprintf reports.
void append_number(std::string& out, const char* format, auto value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, format, value);
  out.append(text, static_cast<size_t>(n));
}

// One draw r picks name, note, tags, active, deleted_at, street and both coordinates from
// different bit ranges. Balance, rate and small take a draw each, so each row advances state four
// times.
void append_row(std::string& out, uint64_t index, uint64_t& state) {
  const uint64_t r = next_random(state);
  out += "{\"id\":";
  append_number(out, "%llu", static_cast<unsigned long long>(index + 1));
  out += ",\"name\":\"";
  out += kNames[r % kNames.size()];
  out += "\",\"note\":\"";
  out += kNotes[(r >> 4) % kNotes.size()];
  out += "\",\"balance\":";
  append_number(out, "%lld", -static_cast<long long>(next_random(state) % 1000000));
  out += ",\"rate\":";
  append_number(out, "%.17g", static_cast<double>(next_random(state) % 100000) / 7919.0);
  out += ",\"small\":";
  append_number(out, "%.3e", static_cast<double>(next_random(state) % 1000) * 1.5e-9);
  out += ",\"active\":";
  out += (r & 1) != 0 ? "true" : "false";
  out += ",\"deleted_at\":";
  // (r & 6) is zero for one value in four, so about a quarter of the rows carry a timestamp
  // instead of null.
  out += (r & 6) != 0 ? "null" : "\"2024-02-29T23:59:59.999Z\"";
  out += ",\"tags\":[";
  out += kTags[(r >> 8) % kTags.size()];
  out += "],\"address\":{\"street\":\"Rue de l'Église ";
  append_number(out, "%llu", static_cast<unsigned long long>(r % 200));
  out += "\",\"city\":\"Genève\",\"geo\":[";
  // For example, r % 1000 = 250 gives 46.225000.
  append_number(out, "%.6f", 46.2 + static_cast<double>(r % 1000) / 10000.0);
  out += ',';
  append_number(out, "%.6f", 6.1 - static_cast<double>((r >> 10) % 1000) / 10000.0);
  out += "],\"extra\":null},\"history\":[[1,-2,3],[],[{\"k\":\"v\",\"n\":null}]]}";
}

}  // namespace

std::string result_rows(size_t bytes) {
  static constexpr std::string_view kHead =
      R"({"columns":["id","name","note","balance","rate","small","active","deleted_at","tags","address","history"],"rows":[)";
  static constexpr std::string_view kTail = R"(],"row_count":)";
  static constexpr std::string_view kEnd = R"(,"truncated":false})";
  std::string out;
  out.reserve(bytes + 1024);
  out += kHead;
  uint64_t state = 0x853c49e6748fea9bull;
  uint64_t rows = 0;
  // The tail adds at least one digit besides its fixed texts.
  while (out.size() + kTail.size() + 1 + kEnd.size() < bytes || rows == 0) {
    if (rows > 0) out += ',';
    append_row(out, rows, state);
    ++rows;
  }
  out += kTail;
  // row_count equals the number of rows appended.
  append_number(out, "%llu", static_cast<unsigned long long>(rows));
  out += kEnd;
  return out;
}

Shape shape_named(std::string_view name) {
  for (size_t i = 0; i < std::size(kShapeNames); ++i) {
    if (kShapeNames[i] == name) return static_cast<Shape>(i);
  }
  // An unknown name falls back to kRows.
  return Shape::kRows;
}

std::string tool_result(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = R"({"content":[{"type":"text","text":")";
  // Reserves a quarter more than the text for escapes, plus the wrapper. More escaping only costs
  // a reallocation.
  out.reserve(text.size() + text.size() / 4 + 64);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += R"("}],"isError":false})";
  return out;
}

// Appends words until `bytes` is reached, so the last word and its separator may take it past.
std::string prose_text(size_t bytes) {
  static constexpr std::array<std::string_view, 24> kWords = {
      "the",    "query",   "returned", "rows",    "table",    "which",   "customers", "orders",
      "month",  "revenue", "grew",     "against", "previous", "quarter", "café",      "naïve",
      "résumé", "however", "most",     "of",      "them",     "shipped", "within",    "two",
  };
  static constexpr std::array<std::string_view, 6> kEnds = {
      ". ", ", ", " — ", "; ", ": ", "’s ",
  };
  std::string out;
  out.reserve(bytes + 256);
  uint64_t state = 0x9e3779b97f4a7c15ull;
  size_t sentence = 0;
  while (out.size() < bytes) {
    const uint64_t r = next_random(state);
    std::string_view word = kWords[r % kWords.size()];
    // Starts a paragraph for one draw in 16, only at a sentence start and never before the first
    // word.
    if (sentence == 0 && !out.empty() && (r & 15) == 0) out += "\n\n";
    // About one word in 29 is quoted, so the text has quotes for tool_result to escape.
    if ((r >> 8) % 29 == 0) {
      out += '"';
      out += word;
      out += '"';
    } else {
      out += word;
    }
    ++sentence;
    // Punctuation follows about one word in 7, and always follows the 15th word of a sentence.
    if ((r >> 16) % 7 == 0 || sentence > 14) {
      out += kEnds[(r >> 20) % kEnds.size()];
      // Only ". " has '.' as its second-to-last byte. The other endings end there in ',', a byte
      // of "—", ';', ':' or 's', so only a full stop resets the sentence.
      if (out[out.size() - 2] == '.') sentence = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

// Concatenates phrases until `bytes` is reached. After five draws in nine nothing follows; the
// rest add a number, "。", "、", or either "。" with LF or " SQL ".
std::string cjk_text(size_t bytes) {
  static constexpr std::array<std::string_view, 12> kPhrases = {
      "查询结果显示",     "本月的订单数量", "比上个季度增长了", "大部分客户",
      "在两天内发货",     "データベースの", "テーブルには",     "行が含まれています",
      "確認してください", "売上は",         "東京と大阪の",     "株式会社",
  };
  std::string out;
  out.reserve(bytes + 256);
  uint64_t state = 0xd1b54a32d192ed03ull;
  while (out.size() < bytes) {
    const uint64_t r = next_random(state);
    out += kPhrases[r % kPhrases.size()];
    switch ((r >> 8) % 9) {
      case 0:
        // A number from 0 to 9999.
        append_number(out, "%llu", static_cast<unsigned long long>(r % 10000));
        break;
      case 1:
        out += "。";
        break;
      case 2:
        out += "、";
        break;
      case 3:
        out += (r & 0x1000) != 0 ? "。\n" : " SQL ";
        break;
      default:
        break;
    }
  }
  return out;
}

// kTool wraps the rows JSON itself as text, so the same data arrives as one long escaped string.
// Wrapping makes the result longer than `bytes`, and kRows, or any value outside the enum, falls
// through to the bare rows object.
std::string result_of_shape(Shape shape, size_t bytes) {
  switch (shape) {
    case Shape::kTool:
      return tool_result(result_rows(bytes));
    case Shape::kProse:
      return tool_result(prose_text(bytes));
    case Shape::kCjk:
      return tool_result(cjk_text(bytes));
    case Shape::kRows:
      break;
  }
  return result_rows(bytes);
}

// Splices `id` and `result` in unchanged, so both must already be JSON text: id "9" gives
// {"jsonrpc":"2.0","id":9,"result":…}. No LF is added.
std::string response_line(std::string_view id, std::string_view result) {
  std::string line;
  line.reserve(result.size() + id.size() + 40);
  line += R"({"jsonrpc":"2.0","id":)";
  line += id;
  line += R"(,"result":)";
  line += result;
  line += '}';
  return line;
}

}  // namespace harlo_bench
