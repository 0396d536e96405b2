/*
 * Computes a 64-bit XXH64 checksum of bytes that arrive in pieces of any size. update() folds
 * whole 32-byte stripes into the four lanes of acc_ and keeps the remainder, under 32 bytes, in
 * buffered_ for the next call. digest() combines the lanes, adds the total length, mixes in the
 * buffered remainder and scrambles the bits. It works on a local value and leaves the state alone,
 * so update() may go on after it.
 */
#include "platform/db/checksum.h"

#include <bit>
#include <cstring>

namespace pb::db {

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kP5 = 0x27D4EB2F165667C5ULL;

inline uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian loads, whatever the alignment.
inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline uint64_t load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t round(uint64_t acc, uint64_t input) {
  acc += input * kP2;
  acc = rotl(acc, 31);
  return acc * kP1;
}

inline uint64_t merge(uint64_t h, uint64_t acc) {
  h ^= round(0, acc);
  return h * kP1 + kP4;
}

inline void stripe(uint64_t* acc, const unsigned char* p) {
  acc[0] = round(acc[0], load64(p));
  acc[1] = round(acc[1], load64(p + 8));
  acc[2] = round(acc[2], load64(p + 16));
  acc[3] = round(acc[3], load64(p + 24));
}

}  // namespace

void Xxh64::update(const void* data, size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  // With 20 bytes held, 11 more only join the buffer, while 12 more complete a stripe.
  if (buffered_size_ + size < 32) {
    // memcpy must not get a null pointer even for zero bytes, so an empty update skips it.
    if (size) std::memcpy(buffered_ + buffered_size_, p, size);
    buffered_size_ += size;
    return;
  }
  if (buffered_size_) {
    const size_t fill = 32 - buffered_size_;
    std::memcpy(buffered_ + buffered_size_, p, fill);
    stripe(acc_, buffered_);
    p += fill;
    size -= fill;
    buffered_size_ = 0;
  }
  // The four lanes in locals, so that the compiler keeps them in registers.
  uint64_t a[4] = {acc_[0], acc_[1], acc_[2], acc_[3]};
  while (size >= 32) {
    stripe(a, p);
    p += 32;
    size -= 32;
  }
  std::memcpy(acc_, a, sizeof a);
  if (size) std::memcpy(buffered_, p, size);
  buffered_size_ = size;
}

uint64_t Xxh64::digest() const {
  uint64_t h;
  if (total_ >= 32) {
    h = rotl(acc_[0], 1) + rotl(acc_[1], 7) + rotl(acc_[2], 12) + rotl(acc_[3], 18);
    for (uint64_t a : acc_) h = merge(h, a);
  } else {
    // Under 32 bytes in total no stripe has run, so this lane still has its starting value.
    h = acc_[2] + kP5;  // the seed
  }
  h += total_;
  const unsigned char* p = buffered_;
  size_t n = buffered_size_;
  // A remainder of 23 bytes is taken as two words of 8, one of 4 and three single bytes.
  for (; n >= 8; p += 8, n -= 8) {
    h ^= round(0, load64(p));
    h = rotl(h, 27) * kP1 + kP4;
  }
  if (n >= 4) {
    h ^= load32(p) * kP1;
    h = rotl(h, 23) * kP2 + kP3;
    p += 4;
    n -= 4;
  }
  for (; n > 0; ++p, --n) {
    h ^= *p * kP5;
    h = rotl(h, 11) * kP1;
  }
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

}  // namespace pb::db
