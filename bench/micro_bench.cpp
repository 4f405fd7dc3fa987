// Micro-benchmarks of the bridge's per-line work: classifying a line, the
// check of a large answer of each shape (payload.h) as it arrives, line
// framing over a pipe, and building an error reply. Where Debian's
// simdjson is installed, its full parse of each answer is timed beside the
// check, as a yardstick: with its 128-bit kernel (westmere) and with the
// best one this machine runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "harlo_mcp/classify.h"
#include "harlo_mcp/error_reply.h"
#include "harlo_mcp_protocol/line_reader.h"
#include "mcp_wire/json_scan.h"
#include "mcp_wire/line_scanner.h"
#include "payload.h"

#if HARLO_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using harlo_mcp_protocol::ipc::LineReader;

constexpr size_t kMiB = 1 << 20;

const std::string& small_request() {
  static const std::string line =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"query","arguments":{"sql":"SELECT 1"}}})";
  return line;
}

// A tool call that carries rows to insert: about 8 KiB.
const std::string& medium_request() {
  static const std::string line =
      R"({"jsonrpc":"2.0","id":"call-42","method":"tools/call","params":{"name":"insert_rows","arguments":)" +
      harlo_bench::result_rows(8 * 1024) + "}}";
  return line;
}

// The answer to a query that returned 1 MiB of rows.
const std::string& large_response() {
  static const std::string line = harlo_bench::response_line("9", harlo_bench::result_rows(kMiB));
  return line;
}

void BM_Classify(benchmark::State& state, const std::string& (*line)()) {
  const std::string& text = line();
  if (std::holds_alternative<harlo_mcp::Other>(harlo_mcp::classify(text))) {
    state.SkipWithError("the line does not read as a message");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(harlo_mcp::classify(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_Classify, small_request, small_request);
BENCHMARK_CAPTURE(BM_Classify, medium_request_8k, medium_request);
BENCHMARK_CAPTURE(BM_Classify, response_1m, large_response);

// The answer of 1 MiB of the shape `shape`, as a response line.
const std::string& answer_of_shape(harlo_bench::Shape shape) {
  static std::string lines[std::size(harlo_bench::kShapeNames)];
  std::string& line = lines[static_cast<size_t>(shape)];
  if (line.empty())
    line = harlo_bench::response_line("9", harlo_bench::result_of_shape(shape, kMiB));
  return line;
}

// A 1 MiB answer as the reader checks it: fed to a LineScanner in 64 KiB
// reads (a pipe's), each call seeing the line's bytes so far.
void BM_ScanWhileReading(benchmark::State& state, harlo_bench::Shape shape) {
  const std::string text = answer_of_shape(shape) + "\n";
  constexpr size_t kRead = 64 * 1024;
  mcp_wire::LineScanner scanner(harlo_mcp::kEnvelopeMembers);
  for (auto _ : state) {
    std::optional<size_t> length;
    for (size_t read = kRead; !length; read += kRead) {
      length = scanner.feed(std::string_view(text).substr(0, std::min(read, text.size())));
    }
    if (scanner.line(std::string_view(text).substr(0, *length)).verdict !=
        mcp_wire::ScannedLine::Verdict::kJson) {
      state.SkipWithError("the line does not read as JSON");
      return;
    }
    scanner.next_line();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ScanWhileReading, rows, harlo_bench::Shape::kRows);
BENCHMARK_CAPTURE(BM_ScanWhileReading, tool, harlo_bench::Shape::kTool);
BENCHMARK_CAPTURE(BM_ScanWhileReading, prose, harlo_bench::Shape::kProse);
BENCHMARK_CAPTURE(BM_ScanWhileReading, cjk, harlo_bench::Shape::kCjk);

#if HARLO_BENCH_SIMDJSON
// simdjson's full parse of the same answer into its document (its own
// validation, with no member lookup), by the implementation `kernel` names:
// "westmere" (128-bit lanes, as the bridge's check) or "best" (the best
// this machine runs).
void BM_Simdjson_Parse(benchmark::State& state, harlo_bench::Shape shape, std::string kernel) {
  const simdjson::implementation* implementation =
      kernel == "best" ? simdjson::get_available_implementations().detect_best_supported()
                       : simdjson::get_available_implementations()[kernel];
  if (implementation == nullptr || !implementation->supported_by_runtime_system()) {
    state.SkipWithError("simdjson has no such kernel for this machine");
    return;
  }
  simdjson::get_active_implementation() = implementation;
  state.SetLabel(implementation->name());
  const simdjson::padded_string text(answer_of_shape(shape));
  simdjson::dom::parser parser;  // made for the active implementation
  for (auto _ : state) {
    simdjson::dom::element element;
    if (parser.parse(text).get(element) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson rejects the line");
      return;
    }
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_Simdjson_Parse, rows_westmere, harlo_bench::Shape::kRows, "westmere");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, tool_westmere, harlo_bench::Shape::kTool, "westmere");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, prose_westmere, harlo_bench::Shape::kProse, "westmere");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, cjk_westmere, harlo_bench::Shape::kCjk, "westmere");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, rows_best, harlo_bench::Shape::kRows, "best");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, tool_best, harlo_bench::Shape::kTool, "best");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, prose_best, harlo_bench::Shape::kProse, "best");
BENCHMARK_CAPTURE(BM_Simdjson_Parse, cjk_best, harlo_bench::Shape::kCjk, "best");
#endif

// A writer thread that feeds `block` into a pipe again and again until the
// read end closes, so that the reader meets the pipe as the bridge does:
// in chunks of at most the pipe's capacity, with waits between them.
class PipeFeed {
 public:
  explicit PipeFeed(std::string block) : block_(std::move(block)) {
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    for (const int fd : ends) fcntl(fd, F_SETFD, FD_CLOEXEC);
    read_fd_ = ends[0];
    write_fd_ = ends[1];
    writer_ = std::thread([this] { feed(); });
  }
  ~PipeFeed() {
    close(read_fd_);  // the writer's next write fails, and it stops
    writer_.join();
    close(write_fd_);
  }

  int read_fd() const { return read_fd_; }

 private:
  void feed() {
    for (;;) {
      std::string_view left = block_;
      while (!left.empty()) {
        const ssize_t n = write(write_fd_, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        left.remove_prefix(static_cast<size_t>(n));
      }
    }
  }

  std::string block_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::thread writer_;
};

// Reads one line per iteration; `block` must be whole lines.
void read_lines(benchmark::State& state, std::string block) {
  PipeFeed feed(std::move(block));
  LineReader reader(feed.read_fd(), harlo_mcp::kEnvelopeMembers);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string_view line;
    LineReader::Next next;
    while ((next = reader.next(line)) == LineReader::Next::kNeedMore) {
      if (reader.fill() != LineReader::Fill::kData) break;
    }
    if (next != LineReader::Next::kLine) {
      state.SkipWithError("the pipe gave no line");
      return;
    }
    bytes += line.size() + 1;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_LineReader_SmallLines(benchmark::State& state) {
  std::string block;
  while (block.size() < 64 * 1024) block += small_request() + "\n";
  read_lines(state, std::move(block));
}
// Wall time: the writer's share of the work happens on another thread.
BENCHMARK(BM_LineReader_SmallLines)->UseRealTime();

void BM_LineReader_LargeLine(benchmark::State& state) {
  read_lines(state, large_response() + "\n");
}
BENCHMARK(BM_LineReader_LargeLine)->UseRealTime();

void BM_LineReader_HugeLine(benchmark::State& state) {
  read_lines(state, harlo_bench::response_line("9", harlo_bench::result_rows(32 * kMiB)) + "\n");
}
BENCHMARK(BM_LineReader_HugeLine)->UseRealTime();

void BM_ErrorReply(benchmark::State& state, const harlo_mcp::Json& id) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(harlo_mcp::error_reply(id, harlo_mcp::kClosedConnectionMessage));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_ErrorReply, integer_id, harlo_mcp::Json(42));
BENCHMARK_CAPTURE(BM_ErrorReply, string_id, harlo_mcp::Json("call-42"));

}  // namespace

BENCHMARK_MAIN();
