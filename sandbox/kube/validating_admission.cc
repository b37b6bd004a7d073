/*
 * Decides whether the configured webhooks let a write through. Admit walks the listed
 * configurations and their webhooks in order: MatchedType picks the version to send, the selectors
 * narrow the match, ReviewOf builds the review, PostToWebhook sends it, and ReadVerdict turns the
 * reply into an allowance, a refusal or an error. The first refusal, or the first failure whose
 * policy is not Ignore, ends the walk, so later webhooks are not called. A webhook that names a
 * service can be called only after MapService has stored that service's address in the map, which
 * a mutex guards.
 */
#include "sandbox/kube/validating_admission.h"

#include <algorithm>
#include <random>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "glog/logging.h"
#include "pkg/kubeclient/machinery/admissionregistration_types.h"
#include "pkg/kubeclient/machinery/labels.h"
#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/kube/webhook_client.h"

namespace vorn::sandbox::kube {
namespace k = kubeclient;
namespace {

// ReviewOf stamps these two values on the request and ReadVerdict demands the same two in the
// answer. The mismatch message in ReadVerdict spells them out again, so a change here needs one
// there.
constexpr char kReviewApiVersion[] = "admission.k8s.io/v1";
constexpr char kReviewKind[] = "AdmissionReview";

// The status code is both the result's code and part of its body, so the two agree.
Result Fail(const k::Status& s) { return Result{s.code, Json(s)}; }

// An empty list matches nothing; a rule has to name a value or "*".
bool Lists(const std::vector<std::string>& values, std::string_view want) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return v == "*" || v == want; });
}

// "*" is every resource but no sub-resource; "*/*" everything; "x/*" every
// sub-resource of x; "*/s" the sub-resource s of every resource.
bool ResourceListed(const std::vector<std::string>& resources, const std::string& plural, const std::string& sub) {
  for (const std::string& r : resources) {
    if (r == "*/*") return true;
    auto slash = r.find('/');
    if (slash == std::string::npos) {
      // An entry without a slash covers the resource itself only: "widgets" matches a write to
      // widgets but not one to its status.
      if (sub.empty() && (r == "*" || r == plural)) return true;
      continue;
    }
    std::string rp = r.substr(0, slash), rs = r.substr(slash + 1);
    if (sub.empty()) continue;
    if ((rp == "*" || rp == plural) && (rs == "*" || rs == sub)) return true;
  }
  return false;
}

// All parts of a rule must agree: operation, group, version, resource and scope. The group of core
// resources is the empty string, which a rule lists as "" or covers with "*".
bool RuleMatches(const k::RuleWithOperations& r, const std::string& op, const ResourceType& t, const std::string& sub) {
  if (!Lists(r.operations, op) || !Lists(r.api_groups, t.group) || !Lists(r.api_versions, t.version)) return false;
  if (!ResourceListed(r.resources, t.plural, sub)) return false;
  // A missing scope counts as "*", and any value other than the two tested below leaves the scope
  // unrestricted.
  std::string scope = r.scope.value_or("*");
  if (scope == "Cluster") return !t.namespaced;
  if (scope == "Namespaced") return t.namespaced;
  return true;
}

bool AnyRuleMatches(const k::Webhook& hook, const std::string& op, const ResourceType& t, const std::string& sub) {
  return std::any_of(hook.rules.begin(), hook.rules.end(),
                     [&](const k::RuleWithOperations& r) { return RuleMatches(r, op, t, sub); });
}

// The version the webhook gets the object in: the request's own, or with
// matchPolicy Equivalent (the default) another served version of the same
// resource that a rule names.
std::optional<ResourceType> MatchedType(Cluster& cluster, const k::Webhook& hook, const AdmissionAttributes& a) {
  // The request's own version goes first, so an object is relabelled to another version only when
  // no rule names the one it came in.
  if (AnyRuleMatches(hook, a.operation, a.type, a.subresource)) return a.type;
  if (hook.match_policy.value_or("Equivalent") == "Exact") return std::nullopt;
  // The first match in the order of Types() wins. For a v1 write and a rule that lists only
  // v1beta1, the v1beta1 type is returned and ReviewOf writes the object under that version.
  for (const ResourceType& other : cluster.Types()) {
    if (other.group != a.type.group || other.plural != a.type.plural || other.version == a.type.version) continue;
    if (AnyRuleMatches(hook, a.operation, other, a.subresource)) return other;
  }
  return std::nullopt;
}

// A missing selector matches everything, and otherwise one matching candidate is enough. A
// selector that cannot be converted gives an error, which Admit handles under the webhook's
// failure policy rather than as a mismatch.
absl::StatusOr<bool> SelectorMatches(const std::optional<k::LabelSelector>& selector,
                                     const std::vector<k::Labels>& candidates) {
  if (!selector) return true;
  auto s = k::LabelSelectorAsSelector(*selector);
  if (!s.ok()) return s.status();
  return std::any_of(candidates.begin(), candidates.end(), [&](const k::Labels& l) { return s->Matches(l); });
}

// The labels namespaceSelector reads: the namespace's, which always carry
// its name under "kubernetes.io/metadata.name".
k::Labels NamespaceLabels(Cluster& cluster, const std::string& ns) {
  k::Labels labels;
  if (auto t = cluster.Find("", "v1", "namespaces")) {
    Result got = cluster.Get(*t, "", ns);
    // A failed read leaves the labels empty, so a selector can then match on the name label alone.
    if (got.code == 200) labels = LabelsOf(got.body);
  }
  // Set after the stored labels are copied, so the real name replaces whatever value the object
  // carried under this key.
  labels["kubernetes.io/metadata.name"] = ns;
  return labels;
}

// Makes a random version 4 UUID from two 64-bit draws. The generator is shared by all callers and
// is not thread-safe itself, hence the lock around the draws.
std::string NewReviewUid() {
  static std::mutex mu;
  static std::mt19937_64 rng(std::random_device{}());
  std::lock_guard lock(mu);
  uint64_t a = rng(), b = rng();
  // Fixes the four version bits to 4, so the third group reads 4xxx. The next line fixes the top
  // two bits of the second half to binary 10, so the fourth group starts with 8, 9, a or b.
  a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  return absl::StrFormat("%08x-%04x-%04x-%04x-%012x", a >> 32, (a >> 16) & 0xffff, a & 0xffff, b >> 48,
                         b & 0xffffffffffffULL);
}

// Fills kind and resource from the matched type, and requestKind and requestResource from the type
// the client used; the two pairs differ only when MatchedType chose another version.
Json ReviewOf(const AdmissionAttributes& a, const ResourceType& as, const std::string& uid) {
  // Takes the object by value, so the caller's attributes stay unchanged. Only apiVersion is
  // rewritten, no field is converted, and a null such as the old object of a create stays null.
  auto in_version = [&](Json obj) {
    if (obj.is_object()) obj["apiVersion"] = as.GroupVersion();
    return obj;
  };
  Json req = Json::object();
  req["uid"] = uid;
  req["kind"] = Json{{"group", as.group}, {"version", as.version}, {"kind", as.kind}};
  req["resource"] = Json{{"group", as.group}, {"version", as.version}, {"resource", as.plural}};
  if (!a.subresource.empty()) req["subResource"] = a.subresource;
  req["requestKind"] = Json{{"group", a.type.group}, {"version", a.type.version}, {"kind", a.type.kind}};
  req["requestResource"] = Json{{"group", a.type.group}, {"version", a.type.version}, {"resource", a.type.plural}};
  if (!a.subresource.empty()) req["requestSubResource"] = a.subresource;
  req["name"] = a.name;
  if (!a.ns.empty()) req["namespace"] = a.ns;
  req["operation"] = a.operation;
  req["userInfo"] = Json{{"username", "sandbox"}};
  req["object"] = in_version(a.object);
  req["oldObject"] = in_version(a.old_object);
  req["dryRun"] = a.dry_run;
  req["options"] = Json{{"kind", a.operation == "CREATE" ? "CreateOptions" : "UpdateOptions"},
                        {"apiVersion", "meta.k8s.io/v1"}};
  return Json{{"kind", kReviewKind}, {"apiVersion", kReviewApiVersion}, {"request", std::move(req)}};
}

// What came back: allowed, or the webhook's refusal (a Status); an error
// when the answer is no valid review.
absl::StatusOr<std::optional<k::Status>> ReadVerdict(const WebhookReply& reply, const std::string& uid) {
  // Replies outside 2xx become Unavailable errors and malformed reviews InvalidArgument ones.
  // Admit tells them apart by that code when it words the failure.
  if (reply.status < 200 || reply.status > 299) {
    if (reply.body.empty()) {
      return absl::UnavailableError(absl::StrCat("the server responded with the status code ", reply.status,
                                                 " but did not return more information"));
    }
    return absl::UnavailableError(
        absl::StrCat("an error on the server (", k::Quote(reply.body.substr(0, 256)),
                     ") has prevented the request from succeeding"));
  }
  auto parsed = k::ParseJson(reply.body);
  if (!parsed.ok() || !parsed->is_object()) {
    return absl::InvalidArgumentError(absl::StrCat(
        "received invalid webhook response: ", parsed.ok() ? "the answer is no JSON object" : parsed.status().message()));
  }
  if (parsed->value("apiVersion", "") != kReviewApiVersion || parsed->value("kind", "") != kReviewKind) {
    return absl::InvalidArgumentError(absl::StrCat(
        "received invalid webhook response: expected webhook response of admission.k8s.io/v1, Kind=AdmissionReview, got ",
        parsed->value("apiVersion", ""), ", Kind=", parsed->value("kind", "")));
  }
  auto resp = parsed->find("response");
  if (resp == parsed->end() || !resp->is_object()) {
    return absl::InvalidArgumentError("received invalid webhook response: webhook response was absent");
  }
  // The answer must echo the uid of this very call; a missing one reads as empty and fails the
  // comparison.
  std::string got_uid = resp->value("uid", "");
  if (got_uid != uid) {
    return absl::InvalidArgumentError(absl::StrCat("received invalid webhook response: expected response.uid=",
                                                   k::Quote(uid), ", got ", k::Quote(got_uid)));
  }
  auto allowed = resp->find("allowed");
  // Only a boolean true allows the write. A missing "allowed" or one of another type, such as the
  // string "true", counts as a refusal.
  if (allowed != resp->end() && allowed->is_boolean() && allowed->get<bool>()) return std::optional<k::Status>();
  k::Status result;
  if (auto st = resp->find("status"); st != resp->end() && st->is_object()) {
    if (auto read = k::FromJson(*st, result); !read.ok()) {
      return absl::InvalidArgumentError(absl::StrCat("received invalid webhook response: ", read.message()));
    }
  }
  return std::optional<k::Status>(std::move(result));
}

// The API server's answer to a refusal: at least 400, "Failure", and the
// webhook named in the message.
k::Status Denied(const std::string& hook, k::Status result) {
  // Raises codes below 400, including the 0 of an absent status: 200 becomes 400 while 403 stays.
  // A refusal thus cannot reach the client as a success.
  if (result.code < 400) result.code = 400;
  if (result.status.empty() || result.status == k::kStatusSuccess) result.status = k::kStatusFailure;
  const std::string denied = absl::StrCat("admission webhook ", k::Quote(hook), " denied the request");
  // The message is preferred, then the reason. With reason "Gone" and no message the text ends in
  // "denied the request: Gone".
  if (!result.message.empty()) {
    result.message = absl::StrCat(denied, ": ", result.message);
  } else if (!result.reason.empty()) {
    result.message = absl::StrCat(denied, ": ", result.reason);
  } else {
    result.message = absl::StrCat(denied, " without explanation");
  }
  return result;
}

}  // namespace

void ValidatingAdmission::MapService(const std::string& namespace_name, const std::string& address) {
  std::lock_guard lock(mu_);
  services_[namespace_name] = address;
}

// Returns a copy, so the lock is released before the webhook is called and a slow call does not
// block MapService.
std::optional<std::string> ValidatingAdmission::ServiceAddress(const std::string& namespace_name) const {
  std::lock_guard lock(mu_);
  auto it = services_.find(namespace_name);
  if (it == services_.end()) return std::nullopt;
  return it->second;
}

std::optional<Result> ValidatingAdmission::Admit(Cluster& cluster, const AdmissionAttributes& a) {
  auto config_type = cluster.Find("admissionregistration.k8s.io", "v1", "validatingwebhookconfigurations");
  if (!config_type) return std::nullopt;
  Result listed = cluster.List(*config_type, "", {});
  if (listed.code != 200) return std::nullopt;
  for (const Json& item : listed.body["items"]) {
    k::ValidatingWebhookConfiguration configuration;
    if (auto st = k::FromJson(item, configuration); !st.ok()) {
      LOG(WARNING) << "skipping the unreadable ValidatingWebhookConfiguration " << item["metadata"].value("name", "")
                   << ": " << st.message();
      continue;
    }
    for (const k::Webhook& hook : configuration.webhooks) {
      auto as = MatchedType(cluster, hook, a);
      if (!as) continue;
      // Any policy other than "Ignore", a missing one included, refuses the write when the call
      // fails.
      const bool fail_closed = hook.failure_policy.value_or("Fail") != "Ignore";
      // Returns the refusal to hand back, or nothing when the failure is to be ignored. Each use
      // therefore returns the result if there is one and otherwise continues with the next
      // webhook.
      auto call_failed = [&](const std::string& reason) -> std::optional<Result> {
        std::string why = absl::StrCat("failed calling webhook ", k::Quote(hook.name), ": ", reason);
        if (fail_closed) return Fail(k::InternalErrorStatus(why));
        LOG(WARNING) << "Failed calling webhook, failing open " << hook.name << ": " << why;
        return std::nullopt;
      };

      // On an update the old labels count too, so removing the selected label does not take that
      // same write out of the webhook's view.
      std::vector<k::Labels> objects = {LabelsOf(a.object)};
      if (!a.old_object.is_null()) objects.push_back(LabelsOf(a.old_object));
      auto object_match = SelectorMatches(hook.object_selector, objects);
      if (!object_match.ok()) {
        if (auto r = call_failed(std::string(object_match.status().message()))) return r;
        continue;
      }
      if (!*object_match) continue;
      // Other cluster-scoped types have no namespace, so the namespace selector is not applied to
      // them. A Namespace is judged by the labels on the object being written, since on a create
      // there is no stored one to read.
      if (a.type.namespaced || (a.type.group.empty() && a.type.plural == "namespaces")) {
        k::Labels ns_labels = a.type.namespaced ? NamespaceLabels(cluster, a.ns) : LabelsOf(a.object);
        auto ns_match = SelectorMatches(hook.namespace_selector, {ns_labels});
        if (!ns_match.ok()) {
          if (auto r = call_failed(std::string(ns_match.status().message()))) return r;
          continue;
        }
        if (!*ns_match) continue;
      }

      // Keeps the limit between 1 and 30 seconds, 10 when unset: 0 becomes 1 and 60 becomes 30.
      // The same number goes into the query and the client's own timeout.
      const int seconds = std::clamp(hook.timeout_seconds.value_or(10), 1, 30);
      WebhookCall call;
      call.timeout = std::chrono::seconds(seconds);
      call.ca_bundle = hook.client_config.ca_bundle;
      const std::string timeout_query = absl::StrCat("timeout=", seconds, "s");
      if (hook.client_config.url) {
        call.url = *hook.client_config.url;
        // Keeps a query the URL already has: one ending in "?x=1" becomes "?x=1&timeout=10s".
        call.url += (call.url.find('?') == std::string::npos ? "?" : "&") + timeout_query;
      } else if (hook.client_config.service) {
        const k::ServiceReference& svc = *hook.client_config.service;
        // The URL keeps the service's DNS name because the certificate is checked against it; the
        // mapped address only decides where the connection goes.
        call.url = absl::StrCat("https://", svc.name, ".", svc.namespace_, ".svc:", svc.port.value_or(443),
                                svc.path.value_or(""), "?", timeout_query);
        // The key has the "namespace/name" form given to MapService, such as "hooks/widget-hook".
        auto address = ServiceAddress(svc.namespace_ + "/" + svc.name);
        if (!address) {
          if (auto r = call_failed(absl::StrCat("failed to call webhook: Post ", k::Quote(call.url),
                                                ": no endpoints available for service ", k::Quote(svc.name)))) {
            return r;
          }
          continue;
        }
        call.connect_to = *address;
      } else {
        if (auto r = call_failed("the webhook names neither a URL nor a service")) return r;
        continue;
      }
      // A fresh uid for each call lets ReadVerdict tie the answer to this review and not to
      // another webhook's.
      const std::string uid = NewReviewUid();
      call.body = k::DumpJson(ReviewOf(a, *as, uid));
      auto reply = PostToWebhook(call);
      if (!reply.ok()) {
        if (auto r = call_failed(absl::StrCat("failed to call webhook: Post ", k::Quote(call.url), ": ",
                                              reply.status().message()))) {
          return r;
        }
        continue;
      }
      auto verdict = ReadVerdict(*reply, uid);
      if (!verdict.ok()) {
        std::string reason(verdict.status().message());
        // Marks a bad HTTP status as a failed call, in the same words as a transport error; an
        // unusable review keeps its own "received invalid webhook response" text.
        if (verdict.status().code() == absl::StatusCode::kUnavailable) reason = "failed to call webhook: " + reason;
        if (auto r = call_failed(reason)) return r;
        continue;
      }
      if (*verdict) return Fail(Denied(hook.name, std::move(**verdict)));
    }
  }
  return std::nullopt;
}

}  // namespace vorn::sandbox::kube
