// The error values of the global-management SDKs: a gRPC code, a fixed
// message and an optional cause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"

namespace ombrix::api::utils {

struct SDKError {
  uint32_t code = 0;
  std::string message;
  std::shared_ptr<const absl::Status> err;  // cause; absent in the predefined values

  // "SDK error: code: %d, message: %s[, err: %s]"
  std::string Error() const;
  // As a status with the same code, its text Error().
  absl::Status ToStatus() const;
};

inline const SDKError GRPCInitError{14, "ombrix grpc service init failed", nullptr};
inline const SDKError MetadataNotExits{3, "metadata does not exist", nullptr};
inline const SDKError ErrorTokenNotFound{3, "metadata does not have authorization", nullptr};
inline const SDKError BadToken{3, "bad authorization string", nullptr};
inline const SDKError TokenNoUsername{3, "jwt token does not exist username", nullptr};
inline const SDKError TokenNoUserId{3, "jwt token does not exist user id", nullptr};
inline const SDKError TokenGroupsError{3, "jwt token parse groups error", nullptr};
inline const SDKError LoadPermissionError{13, "load permission err", nullptr};
inline const SDKError PermissionFormatErr{3, "permission cannot contain *. must like A.B.C", nullptr};
inline const SDKError ClientNotStartedErr{13, "sdk has not been started", nullptr};
inline const SDKError InvalidWorkspaceResourceErr{13, "invalid workspace resources", nullptr};

// A copy of `sdk_err` with `err` as its cause; the value passed in is unchanged.
SDKError WithError(const SDKError& sdk_err, const absl::Status& err);

// Whether a status was made from an SDK error with this code and message.
bool Is(const absl::Status& status, const SDKError& value);

}  // namespace ombrix::api::utils
