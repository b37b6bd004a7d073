// Ports the launcher picks for its programs. Sandboxes started side by side
// (parallel tests) pick from one range, and each program binds its port only
// some time after the launcher picked it; without a claim two launchers can
// pick the same port in that gap. A claim is an flock on a file named after
// the port in a folder all launchers of this user share: the kernel drops it
// when the launcher ends, however it ends, so no claim goes stale.
#pragma once

#include <string>
#include <vector>

#include "absl/status/statusor.h"

namespace vorn::sandbox::launcher {

class PortClaims {
public:
  // Claims live in `dir`, made when missing; by default a folder of the
  // temporary directory, one per user.
  explicit PortClaims(std::string dir = DefaultDir());
  PortClaims(const PortClaims &) = delete;
  PortClaims &operator=(const PortClaims &) = delete;
  ~PortClaims(); // releases every claim

  // A port free on 127.0.0.1 that no other live launcher holds, now held.
  absl::StatusOr<int> ClaimFree();
  // Holds `port` when no other launcher does and nothing listens on it.
  bool Claim(int port);

  static std::string DefaultDir();

private:
  std::string dir_;
  std::vector<int> held_; // one locked descriptor per claimed port
};

} // namespace vorn::sandbox::launcher
