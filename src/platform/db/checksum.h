// XXH64, the 64-bit checksum that every archive carries over its bytes.
//
// A fast non-cryptographic hash (several GB/s, well above what a disk
// writes), so that checking every byte of an archive costs about nothing
// beside copying it. It guards against damage, not against someone who
// rewrites the archive and its checksum together.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb::db {

// Streaming XXH64 with seed 0: update() any number of times, then digest();
// the value equals that of the whole input hashed at once.
class Xxh64 {
 public:
  void update(const void* data, size_t size);
  uint64_t digest() const;

 private:
  uint64_t acc_[4] = {0x9E3779B185EBCA87ULL + 0xC2B2AE3D27D4EB4FULL, 0xC2B2AE3D27D4EB4FULL, 0,
                      0 - 0x9E3779B185EBCA87ULL};
  unsigned char buffered_[32] = {};
  size_t buffered_size_ = 0;
  uint64_t total_ = 0;
};

}  // namespace pb::db
