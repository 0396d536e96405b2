// XXH64, the 64-bit checksum that every archive carries over its bytes,
// computed by the system's xxHash library.
//
// A fast non-cryptographic hash (several GB/s, well above what a disk
// writes), so that checking every byte of an archive costs about nothing
// beside copying it. It guards against damage, not against someone who
// rewrites the archive and its checksum together.
#pragma once

#include <cstddef>
#include <cstdint>

#define XXH_STATIC_LINKING_ONLY  // the state lives here, not on the heap
#include <xxhash.h>

namespace pb::db {

// Streaming XXH64 with seed 0: update() any number of times, then digest();
// the value equals that of the whole input hashed at once.
class Xxh64 {
 public:
  Xxh64() { XXH64_reset(&state_, 0); }
  void update(const void* data, size_t size) { XXH64_update(&state_, data, size); }
  uint64_t digest() const { return XXH64_digest(&state_); }

 private:
  XXH64_state_t state_;
};

}  // namespace pb::db
