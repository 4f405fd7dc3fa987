// The few operations on 128-bit lanes of sixteen bytes that the scanner's
// kernels are written in (json_blocks.h, utf8.h). Each set of lanes is a
// class of static functions over its vector type `V`, so that a kernel is
// a template over the set and the tests can run every set this build has
// against the same plain loops:
//   - Ssse3Lanes on x86_64: SSE2 and SSSE3's byte shuffle (pshufb) and
//     byte shift across two vectors (palignr). Every x86_64 processor
//     that runs macOS 11 has SSSE3, and so does every one from 2006 on;
//     the build asks for it with -mssse3.
//   - NeonLanes on arm64, one NEON instruction for each SSSE3 one.
//   - PortableLanes anywhere: plain loops over sixteen bytes.
// NativeLanes is the vector set this build has, else the portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace mcp_wire::simd {

using Byte = unsigned char;

// A lookup table of sixteen bytes, indexed by a nibble.
using Table = Byte[16];

struct PortableLanes {
  static constexpr const char* kName = "portable";
  struct V {
    Byte b[16];
  };

  static V load(const Byte* p) {
    V v;
    std::memcpy(v.b, p, 16);
    return v;
  }
  static V splat(Byte c) {
    V v;
    std::memset(v.b, c, 16);
    return v;
  }
  template <typename F>
  static V each(F f) {
    V v;
    for (int i = 0; i < 16; ++i) v.b[i] = static_cast<Byte>(f(i));
    return v;
  }
  // 0xFF where the bytes are equal, else 0.
  static V eq(V a, V b) {
    return each([&](int i) { return a.b[i] == b.b[i] ? 0xFF : 0; });
  }
  // 0xFF where the byte is below `c` (unsigned), else 0.
  static V below(V a, Byte c) {
    return each([&](int i) { return a.b[i] < c ? 0xFF : 0; });
  }
  // 0xFF where `a & bits` is 0, else 0.
  static V clear(V a, V bits) {
    return each([&](int i) { return (a.b[i] & bits.b[i]) == 0 ? 0xFF : 0; });
  }
  static V bit_or(V a, V b) {
    return each([&](int i) { return a.b[i] | b.b[i]; });
  }
  static V bit_and(V a, V b) {
    return each([&](int i) { return a.b[i] & b.b[i]; });
  }
  static V bit_xor(V a, V b) {
    return each([&](int i) { return a.b[i] ^ b.b[i]; });
  }
  // Saturating subtraction, per unsigned byte.
  static V subs(V a, V b) {
    return each([&](int i) { return a.b[i] > b.b[i] ? a.b[i] - b.b[i] : 0; });
  }
  static V low_nibbles(V a) {
    return each([&](int i) { return a.b[i] & 15; });
  }
  static V high_nibbles(V a) {
    return each([&](int i) { return a.b[i] >> 4; });
  }
  // table[index] per byte; every index is below 16.
  static V lookup(const Table& table, V index) {
    return each([&](int i) { return table[index.b[i]]; });
  }
  // The bytes of `current` moved up by `k` lanes, the last `k` bytes of
  // `before` coming in at the bottom: lane i holds the byte k before it.
  template <int k>
  static V before_by(V current, V before) {
    return each([&](int i) { return i >= k ? current.b[i - k] : before.b[16 - k + i]; });
  }
  static bool any(V a) {
    Byte all = 0;
    for (const Byte b : a.b) all |= b;
    return all != 0;
  }
  static bool any_high(V a) {
    Byte all = 0;
    for (const Byte b : a.b) all |= b;
    return (all & 0x80) != 0;
  }
  // One bit per byte of four results of eq/below/clear (0xFF or 0), the
  // first byte of `a` lowest.
  static uint64_t mask64(V a, V b, V c, V d) {
    uint64_t mask = 0;
    const V* parts[] = {&a, &b, &c, &d};
    for (int part = 0; part < 4; ++part) {
      for (int i = 0; i < 16; ++i) {
        mask |= static_cast<uint64_t>(parts[part]->b[i] >> 7) << (part * 16 + i);
      }
    }
    return mask;
  }
};

#if defined(__SSSE3__)

struct Ssse3Lanes {
  static constexpr const char* kName = "ssse3";
  using V = __m128i;

  static V load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static V splat(Byte c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static V eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  // A byte is below `c` when the unsigned minimum of it and c - 1 is itself.
  static V below(V a, Byte c) { return _mm_cmpeq_epi8(_mm_min_epu8(a, splat(c - 1)), a); }
  static V clear(V a, V bits) {
    return _mm_cmpeq_epi8(_mm_and_si128(a, bits), _mm_setzero_si128());
  }
  static V bit_or(V a, V b) { return _mm_or_si128(a, b); }
  static V bit_and(V a, V b) { return _mm_and_si128(a, b); }
  static V bit_xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V subs(V a, V b) { return _mm_subs_epu8(a, b); }
  static V low_nibbles(V a) { return _mm_and_si128(a, splat(15)); }
  static V high_nibbles(V a) { return _mm_and_si128(_mm_srli_epi16(a, 4), splat(15)); }
  static V lookup(const Table& table, V index) { return _mm_shuffle_epi8(load(table), index); }
  template <int k>
  static V before_by(V current, V before) {
    return _mm_alignr_epi8(current, before, 16 - k);
  }
  static bool any(V a) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) != 0xFFFF;
  }
  static bool any_high(V a) { return _mm_movemask_epi8(a) != 0; }
  static uint64_t mask64(V a, V b, V c, V d) {
    // movemask sets the low sixteen bits of its int and clears the rest.
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
  }
};
using NativeLanes = Ssse3Lanes;

#elif defined(__ARM_NEON)

struct NeonLanes {
  static constexpr const char* kName = "neon";
  using V = uint8x16_t;

  static V load(const Byte* p) { return vld1q_u8(p); }
  static V splat(Byte c) { return vdupq_n_u8(c); }
  static V eq(V a, V b) { return vceqq_u8(a, b); }
  static V below(V a, Byte c) { return vcltq_u8(a, splat(c)); }
  static V clear(V a, V bits) { return vceqq_u8(vandq_u8(a, bits), vdupq_n_u8(0)); }
  static V bit_or(V a, V b) { return vorrq_u8(a, b); }
  static V bit_and(V a, V b) { return vandq_u8(a, b); }
  static V bit_xor(V a, V b) { return veorq_u8(a, b); }
  static V subs(V a, V b) { return vqsubq_u8(a, b); }
  static V low_nibbles(V a) { return vandq_u8(a, splat(15)); }
  static V high_nibbles(V a) { return vshrq_n_u8(a, 4); }
  static V lookup(const Table& table, V index) { return vqtbl1q_u8(load(table), index); }
  template <int k>
  static V before_by(V current, V before) {
    return vextq_u8(before, current, 16 - k);
  }
  static bool any(V a) { return vmaxvq_u8(a) != 0; }
  static bool any_high(V a) { return vmaxvq_u8(a) >= 0x80; }
  // arm64 has no movemask: each byte keeps one bit of its own weight, and
  // three rounds of pairwise sums gather the 64 bits in order.
  static uint64_t mask64(V a, V b, V c, V d) {
    static constexpr Byte kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const V weights = load(kWeights);
    const V ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
    const V cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
    const V abcd = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
  }
};
using NativeLanes = NeonLanes;

#else

using NativeLanes = PortableLanes;

#endif

// Four vectors: the 64 bytes of one block.
template <typename L>
struct Block {
  typename L::V v[4];

  static Block load(const Byte* p) {
    return {{L::load(p), L::load(p + 16), L::load(p + 32), L::load(p + 48)}};
  }

  // f applied to each vector, as one bit per byte.
  template <typename F>
  uint64_t mask(F f) const {
    return L::mask64(f(v[0]), f(v[1]), f(v[2]), f(v[3]));
  }
};

}  // namespace mcp_wire::simd
