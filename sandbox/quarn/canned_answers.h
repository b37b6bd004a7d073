// Answers the sandbox cannot compute (image registries, metrics, GPU
// settings): one response per method, given in the messages' JSON form; and
// cloud shells as records.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "quarn.io/api/cloudshell/v1alpha1/cloudshell.pb.h"

namespace vorn::sandbox::quarn {

class CannedAnswers {
 public:
  // method: "Service/Method"; json: the response in its JSON form. Refuses
  // JSON that is not a response of the method.
  absl::Status Put(const std::string& method, const std::string& json);
  std::optional<std::string> Get(const std::string& method) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> answers_;
};

using CloudShell = ::quarn::io::api::cloudshell::v1alpha1::CloudShell;

class CloudShells {
 public:
  CloudShell Create(const ::quarn::io::api::cloudshell::v1alpha1::CreateCloudShellRequest& req);
  std::optional<CloudShell> Get(const std::string& name) const;
  bool Delete(const std::string& name);

 private:
  mutable std::mutex mu_;
  uint64_t next_ = 1;
  std::map<std::string, CloudShell> shells_;
};

}  // namespace vorn::sandbox::quarn
