// When the bridge gives back memory that a burst made it grow: one rule for
// every buffer and set that a peer can grow (the line readers' buffers, the
// sets of ids in flight) and for the heap that held them.
#pragma once

#include <chrono>
#include <cstddef>

namespace harlo_platform::spare_memory {

// Up to these sizes, what a reader or an id set holds is kept for the
// bridge's whole life: a buffer of 1 MiB takes most lines in one piece, and
// an index of 1024 slots, a few KiB, serves a client with hundreds of
// requests in flight. Anything larger was grown for a burst (a long line,
// many requests at once).
inline constexpr size_t kKeptBufferBytes = size_t{1} << 20;
inline constexpr size_t kKeptIndexSlots = 1024;

// What a burst grew is kept while the bridge is busy, since writing into
// fresh pages costs more than the bytes themselves, and given back once
// the bridge has had nothing to do for this long: the session's wait for
// input ends after it, has each holder give back what it holds beyond the
// sizes above, and has the allocator return its free blocks to the
// system (release_free_memory).
inline constexpr std::chrono::seconds kIdleBeforeGivingBack{1};

}  // namespace harlo_platform::spare_memory
