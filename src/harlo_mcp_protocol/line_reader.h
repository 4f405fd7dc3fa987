// Line framing for every stream the bridge reads: standard input and the
// app's socket.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "mcp_wire/line_scanner.h"

namespace harlo_mcp_protocol::ipc {

// Splits the bytes of one descriptor into lines. A line ends at LF; the LF
// and one CR right before it are removed. A last line without LF still
// counts. Lines have no length limit: the buffer starts at 64 KiB (taken at
// the first fill()) and grows as a line needs, unless a line limit says
// that longer lines are to be thrown away.
//
// Each line is checked as JSON (and as UTF-8) while its bytes arrive, in
// the same pass that finds its end, and its envelope members are found:
// scanned() tells the verdict with the line. Whoever takes a line decides
// what a line that is not UTF-8 means (for the bridge, a read error).
//
// The reader does not own the descriptor and never blocks by itself: only
// fill() reads, with one read() call, which blocks only if the descriptor
// does.
class LineReader {
 public:
  // Large enough that a burst of small messages takes few reads (with
  // 8 KiB, pipelined requests went an eighth slower); pages never written
  // cost no memory.
  static constexpr size_t kInitialCapacity = 65536;

  // Reads `fd`, finding the top-level `members` in each line (at most
  // kMaxMembers; none by default). The names, and the span itself, must
  // outlive the reader.
  explicit LineReader(int fd, std::span<const std::string_view> members = {});

  enum class Next {
    kLine,      // `line` holds the next line
    kNeedMore,  // no complete line is buffered; fill() first
    kEnd,       // the stream ended and every line was delivered
    kError,     // a read failed; the lines before it were delivered
  };

  // Takes the next line from what is buffered (scanning what arrived of it
  // and was not scanned yet), without reading. The view points into the
  // reader's buffer and stays valid until the next call of
  // fill() or give_back_memory(), so lines taken one after another can be
  // handled together. Whoever else may call fill() says so (the session's
  // relay while it sends to the app, and connect_link while it replays).
  Next next(std::string_view& line);

  // The scan of the line next() delivered last, with views into it; valid
  // as long as the line is.
  const mcp_wire::ScannedLine& scanned() const { return scanned_; }

  // Whether next() would answer anything but kNeedMore.
  bool ready();

  enum class Fill {
    kData,        // bytes were added
    kEnd,         // the stream has ended (now or earlier)
    kError,       // the read failed (now or earlier)
    kWouldBlock,  // a non-blocking descriptor has nothing yet
  };

  // Reads once from the descriptor into the buffer, which may move it:
  // every view next() handed out before is invalid afterwards. Allocates
  // the first time, and when one line fills the whole buffer, which then
  // doubles; when that memory cannot be had, the stream counts as failed
  // (kError), after the lines before. next(), ready() and scanned() never
  // allocate.
  Fill fill();

  // With a limit, a line that does not fit in a buffer of `limit` bytes is
  // not held: its bytes are dropped as they are read, up to and with its
  // LF, and next() never delivers it (nor checks it as UTF-8). For lines
  // that are skipped anyway, so that one without end costs no more than
  // the limit. Nothing: lines of any length, as by default. A line already
  // being dropped when the limit is lifted is dropped to its end.
  void set_line_limit(std::optional<size_t> limit) { line_limit_ = limit; }

  int fd() const { return fd_; }

  // The size of the buffer now; for tests and benchmarks.
  size_t buffer_bytes() const { return capacity_; }

  // Whether the buffer grew beyond what the reader keeps for life
  // (spare_memory::kKeptBufferBytes) for a long line, and is larger than
  // what it holds now needs. It is kept for the next long line until
  // give_back_memory().
  bool holds_spare_memory() const;
  // Moves what the buffer holds (the start of a line, say) into one of the
  // initial size, or as large as those bytes need, and frees the large one;
  // keeps the large one when the small one cannot be had. Like fill(), it
  // invalidates the views next() handed out.
  void give_back_memory();

 private:
  // Whether the line at start_ is whole; scans what arrived of it.
  bool line_complete();
  // Makes room for a read when the buffer is full: takes the buffer the
  // first time, moves the line at start_ to the front, drops it (past the
  // line limit) or doubles the buffer. False when memory cannot be had.
  bool make_room();
  // Drops the bytes read from `from` on while a line is being dropped, up
  // to and with its LF.
  void drop_from(size_t from);
  // Replaces the buffer with one of `capacity` bytes holding the bytes
  // from start_ to end_. False, with nothing changed, when it cannot be had.
  bool move_to_buffer(size_t capacity);

  struct Free {
    void operator()(char* bytes) const { std::free(bytes); }
  };

  int fd_;
  // Grown with realloc, which moves a large buffer by remapping its pages
  // rather than copying them.
  std::unique_ptr<char, Free> buffer_;
  size_t capacity_ = 0;
  size_t start_ = 0;  // first byte not yet delivered
  size_t end_ = 0;    // one past the last byte read
  // The line at start_: its scan so far, and its length up to its LF once
  // that has been read.
  mcp_wire::LineScanner scanner_;
  std::optional<size_t> line_length_;
  mcp_wire::ScannedLine scanned_;
  std::optional<size_t> line_limit_;
  bool dropping_line_ = false;  // the line being read is over the limit
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace harlo_mcp_protocol::ipc
