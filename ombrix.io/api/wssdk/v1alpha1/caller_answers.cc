/*
 * Finds a thread's slot for a caller and keeps recent answers in it. Of is the way in: it picks a
 * slot by user name and, through Holds and Reset, empties it when user, groups or generations
 * differ, so the lookups need not check them again. The Keep methods then add answers, within
 * fixed limits on size and number.
 */
#include "ombrix.io/api/wssdk/v1alpha1/caller_answers.h"

#include "absl/hash/hash.h"
#include "pkg/utils/cache/thread_slots.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

constexpr size_t kCallersPerThread = 4;

// Drops the oldest when full: a caller asks about few workspaces.
template <class T>
void Append(std::vector<T>& kept, T item, size_t most) {
  if (kept.size() >= most) kept.erase(kept.begin());
  kept.push_back(std::move(item));
}

}  // namespace

CallerAnswers& CallerAnswers::Of(const Workspaces::Generations& generations, std::string_view user,
                                 const std::vector<std::string>& groups) {
  static const vorn::utils::cache::ThreadSlots<CallerAnswers, kCallersPerThread> callers;
  // The hash just picks a slot. Two users may share a hash, which is why Holds compares the name
  // itself, and the groups as well, in order.
  CallerAnswers& slot = callers.Fill(absl::HashOf(user));
  if (!slot.Holds(generations, user, groups)) slot.Reset(generations, user, groups);
  return slot;
}

bool CallerAnswers::Holds(const Workspaces::Generations& generations, std::string_view user,
                          const std::vector<std::string>& groups) const {
  return generations_ == generations && user_ == user && groups_ == groups;
}

void CallerAnswers::Reset(const Workspaces::Generations& generations, std::string_view user,
                          const std::vector<std::string>& groups) {
  generations_ = generations;
  user_.assign(user);
  groups_ = groups;
  // An unset optional means "not asked yet", whereas a kept empty list is a real answer that
  // VisibleWorkspaces returns.
  workspaces_.reset();
  resources_.clear();
  verdicts_.clear();
}

const std::vector<Workspace>* CallerAnswers::VisibleWorkspaces() const {
  return workspaces_ ? &*workspaces_ : nullptr;
}

void CallerAnswers::KeepVisibleWorkspaces(const std::vector<Workspace>& answer) {
  if (answer.size() <= kMostRecords) workspaces_ = answer;
}

const std::vector<WorkspaceResource>* CallerAnswers::VisibleResources(int64_t workspace_id,
                                                                       const std::vector<ResourceType>& types) const {
  for (const Resources& r : resources_) {
    // The types are compared in order, so {"a","b"} and {"b","a"} are kept as two entries. The
    // pointer holds until the slot is next changed.
    if (r.workspace_id == workspace_id && r.types == types) return &r.answer;
  }
  return nullptr;
}

void CallerAnswers::KeepVisibleResources(int64_t workspace_id, const std::vector<ResourceType>& types,
                                         const std::vector<WorkspaceResource>& answer) {
  if (answer.size() > kMostRecords) return;
  Append(resources_, Resources{workspace_id, types, answer}, kMostKept);
}

std::optional<bool> CallerAnswers::WorkspacePermission(int64_t workspace_id, std::string_view permission) const {
  for (const Verdict& v : verdicts_) {
    if (v.workspace_id == workspace_id && v.permission == permission) return v.granted;
  }
  return std::nullopt;
}

void CallerAnswers::KeepWorkspacePermission(int64_t workspace_id, std::string_view permission, bool granted) {
  // Verdicts are small, so 32 are kept against 16 resource lists; the 33rd pushes out the first.
  Append(verdicts_, Verdict{workspace_id, std::string(permission), granted}, kMostKept * 2);
}

}  // namespace ombrix::api::wssdk::v1alpha1
