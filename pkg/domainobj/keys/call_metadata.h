// The metadata of one call: lower-case keys, each with one or more text
// values, in the order they arrived.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::domainobj::keys {

// The keys of the call-metadata contract.
inline constexpr std::string_view kAuthorization = "authorization";
inline constexpr std::string_view kAPIPath = "api-path";
inline constexpr std::string_view kAudit = "audit";
inline constexpr std::string_view kAuditUserAgent = "audit-user-agent";
inline constexpr std::string_view kIsAdmin = "is-admin";
inline constexpr std::string_view kIsPlatformRole = "is-platform-role";
inline constexpr std::string_view kWorkspacesIDs = "workspaces-ids";
// The caller's address, for the audit record.
inline constexpr std::string_view kRealIP = "x-real-ip";

// The value of kAudit that asks the audit sender to record the call.
inline constexpr std::string_view kAuditProductWord = "vorn";

class CallMetadata {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };

  CallMetadata() = default;
  // Pairs of key and value; keys are lower-cased.
  CallMetadata(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs);

  // Appends a value; the key is lower-cased.
  void Add(std::string_view key, std::string_view value);
  // Replaces every value of the key with this one.
  void Set(std::string_view key, std::string_view value);
  void Remove(std::string_view key);
  // Room for `entries` in all, so that a door filling a call's metadata
  // grows it once.
  void Reserve(size_t entries) { entries_.reserve(entries); }

  // The key is matched without regard to case.
  const std::string* First(std::string_view key) const;
  std::vector<std::string_view> Values(std::string_view key) const;
  bool Has(std::string_view key) const { return First(key) != nullptr; }

  const std::vector<Entry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vorn::domainobj::keys
