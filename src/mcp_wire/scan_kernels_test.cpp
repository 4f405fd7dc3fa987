#include "mcp_wire/scan_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace mcp_wire::kernels {
namespace {

// ---- The plain loops ------------------------------------------------------
//
// Each kernel's contract read one byte at a time, with nothing clever to get
// wrong: what every form of the kernel is held to.

// The first byte that is '"', '\\' or a control character, or `end`; sets
// `non_ascii` when a byte before it is not ASCII.
const Byte* plain_string_stop(const Byte* p, const Byte* end, bool& non_ascii) {
  for (; p != end; ++p) {
    if (*p == '"' || *p == '\\' || *p < 0x20) return p;
    if (*p >= 0x80) non_ascii = true;
  }
  return end;
}

// The first byte that is not ASCII, or `end`.
const Byte* plain_ascii_end(const Byte* p, const Byte* end) {
  for (; p != end; ++p) {
    if (*p >= 0x80) return p;
  }
  return end;
}

// The length of a string's contents from `p` when at least `window` bytes
// are left and the closing quotation mark is among the first `window` with
// only printable ASCII before it; otherwise -1.
int plain_string_length(const Byte* p, const Byte* end, size_t window) {
  if (static_cast<size_t>(end - p) < window) return -1;
  for (size_t i = 0; i < window; ++i) {
    if (p[i] == '"') return static_cast<int>(i);
    if (p[i] == '\\' || p[i] < 0x20 || p[i] >= 0x80) return -1;
  }
  return -1;
}

// ---- The forms under test -------------------------------------------------

// One form of the three kernels, and how far its plain_string_length looks
// for the closing quotation mark.
struct Form {
  const char* name;
  const Byte* (*string_stop)(const Byte*, const Byte*, bool&);
  const Byte* (*ascii_end)(const Byte*, const Byte*);
  int (*plain_string_length)(const Byte*, const Byte*);
  size_t window;
};

constexpr size_t kPortableWindow = 8;

// The vector form where this build has one, and the portable form always.
// Each is held to the plain loops on its own, so that a build without a
// vector form compares no function with itself.
constexpr Form kForms[] = {
#if defined(HARLO_SCAN_VECTOR)
    {HARLO_SCAN_VECTOR, string_stop_vector, ascii_end_vector, plain_string_length_vector, 16},
#endif
    {"portable", string_stop_portable, ascii_end_portable, plain_string_length_portable,
     kPortableWindow},
};

// ---- The buffers ----------------------------------------------------------

// Bytes that end a run, bytes that do not, and non-ASCII bytes, among them
// those whose low seven bits are a quotation mark, a backslash or a control
// character: the eight-byte tests look at the low seven bits apart.
constexpr unsigned char kSpecial[] = {'"',  '\\', 0x00, 0x1F, '\n', 0x20, 'a',
                                      0x7F, 0x80, 0x9F, 0xA2, 0xC3, 0xDC, 0xFF};

// Buffers of `size` plain bytes with one special byte at every offset below
// `offsets` and a second one `gap` bytes behind it. `check` gets each
// buffer and how it was marked, and returns false to stop at a failure.
template <typename Check>
void for_each_marked_buffer(size_t size, size_t offsets, size_t gap, Check check) {
  for (const unsigned char first : kSpecial) {
    for (const unsigned char second : kSpecial) {
      for (size_t at = 0; at < offsets; ++at) {
        std::string buffer(size, 'x');
        buffer[at] = static_cast<char>(first);
        if (at + gap < size) buffer[at + gap] = static_cast<char>(second);
        const std::string marks = "special bytes " + std::to_string(first) + ", " +
                                  std::to_string(second) + " at " + std::to_string(at);
        if (!check(reinterpret_cast<const Byte*>(buffer.data()), marks)) return;
      }
    }
  }
}

// The bytes from `begin` to `end` of a marked buffer.
struct Slice {
  const Byte* begin;
  const Byte* end;
  const std::string& marks;
  size_t start;  // offsets in the buffer
  size_t stop;
};

std::ostream& operator<<(std::ostream& out, const Slice& slice) {
  return out << slice.marks << ", bytes " << slice.start << " to " << slice.stop;
}

// Slices of each marked buffer starting at every offset up to eight (every
// alignment of a word) and ending at every offset up to 24, past which the
// kernels only repeat themselves, then at every sixth. `check` gets each
// slice and returns false to stop at a failure.
template <typename Check>
void for_each_slice(Check check) {
  constexpr size_t kSize = 48;
  for_each_marked_buffer(kSize, 40, 3, [&](const Byte* bytes, const std::string& marks) {
    for (size_t start = 0; start <= 8; ++start) {
      for (size_t stop = start; stop <= kSize; stop += 1 + (stop > 24) * 5) {
        if (!check(Slice{bytes + start, bytes + stop, marks, start, stop})) return false;
      }
    }
    return true;
  });
}

TEST(ScanKernels, StringStopOfEachFormAgreesWithThePlainLoop) {
  for_each_slice([](const Slice& slice) {
    // A `non_ascii` already set stays set.
    for (const bool set_before : {false, true}) {
      bool want_non_ascii = set_before;
      const Byte* want = plain_string_stop(slice.begin, slice.end, want_non_ascii);
      for (const Form& form : kForms) {
        bool non_ascii = set_before;
        const Byte* got = form.string_stop(slice.begin, slice.end, non_ascii);
        if (got != want || non_ascii != want_non_ascii) {
          ADD_FAILURE() << form.name << ", " << slice << ", non_ascii " << set_before
                        << " before: stops at " << got - slice.begin << " (want "
                        << want - slice.begin << "), non_ascii " << non_ascii << " (want "
                        << want_non_ascii << ")";
          return false;
        }
      }
    }
    return true;
  });
}

TEST(ScanKernels, AsciiEndOfEachFormAgreesWithThePlainLoop) {
  for_each_slice([](const Slice& slice) {
    const Byte* want = plain_ascii_end(slice.begin, slice.end);
    for (const Form& form : kForms) {
      const Byte* got = form.ascii_end(slice.begin, slice.end);
      if (got != want) {
        ADD_FAILURE() << form.name << ", " << slice << ": ends at " << got - slice.begin
                      << " (want " << want - slice.begin << ")";
        return false;
      }
    }
    return true;
  });
}

// Each form answers exactly for a closing quotation mark within its window,
// and -1 for everything else; with fewer bytes left than its window the
// vector form answers as the portable one.
TEST(ScanKernels, PlainStringLengthOfEachFormAgreesWithThePlainLoop) {
  for_each_slice([](const Slice& slice) {
    for (const Form& form : kForms) {
      const size_t left = static_cast<size_t>(slice.end - slice.begin);
      const int want = plain_string_length(slice.begin, slice.end,
                                           left >= form.window ? form.window : kPortableWindow);
      const int got = form.plain_string_length(slice.begin, slice.end);
      if (got != want) {
        ADD_FAILURE() << form.name << ", " << slice << ": " << got << " (want " << want << ")";
        return false;
      }
    }
    return true;
  });
}

// The portable kernel against the plainest reading of its contract.
TEST(ScanKernels, PortableFormFindsTheFirstStop) {
  const std::string text = "plain text \xC3\xA9 with a \"quote";
  const auto* bytes = reinterpret_cast<const Byte*>(text.data());
  bool non_ascii = false;
  EXPECT_EQ(string_stop_portable(bytes, bytes + text.size(), non_ascii) - bytes,
            static_cast<ptrdiff_t>(text.find('"')));
  EXPECT_TRUE(non_ascii);
  non_ascii = false;
  EXPECT_EQ(string_stop_portable(bytes, bytes + 10, non_ascii), bytes + 10);
  EXPECT_FALSE(non_ascii);
  EXPECT_EQ(ascii_end_portable(bytes, bytes + text.size()) - bytes,
            static_cast<ptrdiff_t>(text.find('\xC3')));
}

}  // namespace
}  // namespace mcp_wire::kernels
