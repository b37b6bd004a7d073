/*
 * Draws two 64-bit words from a per-thread random generator, stamps the UUID version and variant
 * bits into them and prints them as lowercase hex.
 */
#include "ombrix.io/api/auditsdk/v1alpha1/audit_id.h"

#include <cstdint>
#include <random>

namespace ombrix::api::auditsdk::v1alpha1 {

std::string NewAuditID() {
  // Each thread seeds its own engine on its first call, so later calls share no state and need no
  // lock.
  thread_local std::mt19937_64 rand{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  uint64_t high = rand();
  uint64_t low = rand();
  high = (high & ~uint64_t{0xf000}) | 0x4000;                           // version 4
  low = (low & ~(uint64_t{0xc} << 60)) | (uint64_t{0x8} << 60);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // Nibble 0 is the word's highest; nibble 12 of high, shifted by 12, is the version digit.
  const auto put = [&](uint64_t word, int from_nibble, int to_nibble) {
    for (int i = from_nibble; i < to_nibble; ++i) out += kHex[(word >> (60 - 4 * i)) & 0xf];
  };
  put(high, 0, 8);
  out += '-';
  put(high, 8, 12);
  out += '-';
  put(high, 12, 16);
  out += '-';
  put(low, 0, 4);
  out += '-';
  put(low, 4, 16);
  return out;
}

}  // namespace ombrix::api::auditsdk::v1alpha1
