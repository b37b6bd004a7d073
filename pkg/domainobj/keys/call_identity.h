// Who makes a call and what the call may reach, as the authorization step
// found them: set once by that step, then only read, by every layer and
// service after it and by the copies of the call's context (batch workers
// among them). A context no step passed has none.
#pragma once

#include <memory>
#include <optional>

#include "pkg/domainobj/keys/access_models.h"
#include "pkg/domainobj/keys/call_reach.h"

namespace vorn::domainobj::keys {

struct Caller;

struct CallIdentity {
  // Its own grants, filled as they are asked; or, given `shared`, those of
  // the call whose questions it stands in for.
  explicit CallIdentity(std::shared_ptr<const Caller> who = nullptr, std::optional<CallReach> asked = std::nullopt,
                        std::shared_ptr<AccessModels> shared = nullptr)
      : caller(std::move(who)), reach(asked), shared_(std::move(shared)) {}
  CallIdentity(const CallIdentity&) = delete;
  CallIdentity& operator=(const CallIdentity&) = delete;

  // Who calls, as the step resolved it (read it through CallerOf).
  std::shared_ptr<const Caller> caller;
  // What the step asked of the call's reach, for what its service learns
  // only by reading; unset where no method was asked (a path of no route).
  std::optional<CallReach> reach;

  // The caller's grants, each built at most once per call however many
  // layers and batch items ask (the only thing filled after the step, in
  // place, under its own lock).
  AccessModels& Grants() const { return shared_ ? *shared_ : own_; }

 private:
  mutable AccessModels own_;
  std::shared_ptr<AccessModels> shared_;
};

// The grants of `identity`, kept alive by it.
inline std::shared_ptr<AccessModels> SharedGrants(const std::shared_ptr<const CallIdentity>& identity) {
  return std::shared_ptr<AccessModels>(identity, &identity->Grants());
}

}  // namespace vorn::domainobj::keys
