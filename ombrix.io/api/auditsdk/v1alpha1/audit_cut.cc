/*
 * Shortens the long texts of one audit record in place and writes down what was shortened.
 * CutRecordTexts passes the record's texts one after another through a Cutter, which holds the
 * bound and gathers a note per cut. The notes are then joined into a single extraExplain entry,
 * which is not added when no text was over the bound.
 */
#include "ombrix.io/api/auditsdk/v1alpha1/audit_cut.h"

#include <string>
#include <utility>
#include <vector>

namespace ombrix::api::auditsdk::v1alpha1 {
namespace {

// The longest prefix of at most `bound` bytes that ends between characters.
size_t CutAt(const std::string& s, size_t bound) {
  // Needs s longer than bound, which Text checks first, so that s[at] is a byte of the text. Bytes
  // of the form 10xxxxxx continue a UTF-8 character: with bound 4 and a two-byte character at
  // bytes 3 and 4, at steps back to 3 and the whole character is left out.
  size_t at = bound;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

class Cutter {
 public:
  explicit Cutter(size_t bound) : bound_(bound) {}

  void Text(std::string& s, std::string path) {
    if (s.size() <= bound_) return;
    const size_t was = s.size();
    s.resize(CutAt(s, bound_));
    notes_.push_back(std::move(path) + ": " + std::to_string(was) + " bytes cut to " + std::to_string(s.size()));
  }
  void List(std::optional<std::vector<std::string>>& list, const std::string& path) {
    if (!list) return;
    for (size_t i = 0; i < list->size(); ++i) Text((*list)[i], path + "[" + std::to_string(i) + "]");
  }
  void User(types::User& u, const std::string& path) {
    Text(u.username, path + ".username");
    List(u.groups, path + ".groups");
  }
  std::vector<std::string>& Notes() { return notes_; }

 private:
  const size_t bound_;
  std::vector<std::string> notes_;
};

}  // namespace

bool CutRecordTexts(types::Audit& r, size_t bound) {
  Cutter cut(bound);
  cut.Text(r.request_uri, "requestURI");
  cut.User(r.user, "user");
  cut.User(r.impersonated_user, "impersonatedUser");
  cut.List(r.source_ips, "sourceIPs");
  cut.Text(r.user_agent, "userAgent");
  cut.Text(r.object_ref.name, "objectRef.name");
  cut.Text(r.object_ref.resource, "objectRef.resource");
  cut.Text(r.object_ref.namespace_, "objectRef.namespace");
  cut.Text(r.object_ref.api_group, "objectRef.apiGroup");
  cut.Text(r.object_ref.api_version, "objectRef.apiVersion");
  if (r.response_status.metadata) {
    // A set cannot be changed in place: cut names are taken out and put back.
    std::set<std::string> names;
    size_t i = 0;
    for (std::string name : *r.response_status.metadata) {
      cut.Text(name, "responseStatus.metadata[" + std::to_string(i++) + "]");
      // Names that are equal once cut become one entry here, though each keeps its own note.
      names.insert(std::move(name));
    }
    r.response_status.metadata = std::move(names);
  }
  cut.Text(r.response_status.status, "responseStatus.status");
  cut.Text(r.response_status.reason, "responseStatus.reason");
  cut.Text(r.annotations.authorization_k8s_io_decision, "annotations.authorization.k8s.io/decision");
  cut.Text(r.annotations.authorization_k8s_io_reason, "annotations.authorization.k8s.io/reason");
  cut.Text(r.cluster_name, "clusterName");
  if (r.extra_explain) {
    for (auto& [key, value] : *r.extra_explain) cut.Text(value, "extraExplain." + key);
  }
  if (cut.Notes().empty()) return false;
  std::string note;
  for (const auto& n : cut.Notes()) {
    if (!note.empty()) note += ", ";
    note += n;
  }
  if (!r.extra_explain) r.extra_explain.emplace();
  (*r.extra_explain)[kCutKey] = std::move(note);
  return true;
}

}  // namespace ombrix::api::auditsdk::v1alpha1
