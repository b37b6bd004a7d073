/*
 * Serves a Kubernetes-style HTTP API for one management cluster and any number of named member
 * clusters on a single port. Handle strips the cluster prefix, records the request and applies an
 * injected fault; Serve then routes the remaining path to discovery, OpenAPI or an operation of
 * the Cluster. mu_ guards the state shared between request threads and callers: the members, the
 * types registered everywhere, the log, the faults and the hold counters. Start builds the
 * clusters before it opens the port, and Stop releases waiting requests before it shuts the port
 * down.
 */
#include "sandbox/kube/api_server.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "glog/logging.h"
#include "pkg/kubeclient/machinery/options.h"
#include "pkg/kubeclient/machinery/status.h"
#include "sandbox/kube/published_schemas.h"
#include "sandbox/kube/table.h"

namespace vorn::sandbox::kube {
namespace k = kubeclient;
using utils::httpserver::Request;
using utils::httpserver::ResponseWriter;

namespace {

constexpr char kNotFoundText[] = "the server could not find the requested resource";

void WriteJson(ResponseWriter& w, int code, const Json& body) {
  w.SetStatus(code);
  w.SetHeader("Content-Type", "application/json");
  w.Write(k::DumpJson(body));
}

void WriteStatus(ResponseWriter& w, const k::Status& s) { WriteJson(w, s.code, Json(s)); }

// Answers paths that lead to no cluster, group or resource. Whether a named object exists is
// decided by the Cluster, whose Result carries its own code.
void NotFound(ResponseWriter& w) {
  k::Status s;
  s.status = k::kStatusFailure;
  s.message = kNotFoundText;
  s.reason = k::reason::kNotFound;
  s.details = k::StatusDetails{};
  s.code = 404;
  WriteStatus(w, s);
}

// Empty parts are dropped, so "/api//v1/pods/" gives api, v1, pods. Splitting comes before
// unescaping, so a slash that appears through unescaping stays inside its segment.
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  for (absl::string_view part : absl::StrSplit(absl::string_view(path.data(), path.size()), '/', absl::SkipEmpty())) {
    out.push_back(k::QueryUnescape(std::string_view(part.data(), part.size())));
  }
  return out;
}

// Kubernetes version priority: "v1" above "v1beta2" above "v1beta1" above
// "v1alpha1"; a version of another form last, by name.
bool VersionPriorityAbove(const std::string& a, const std::string& b) {
  // The defaults stand for a version of another form; kube becomes true only after the whole
  // string has matched.
  struct Parsed {
    bool kube = false;
    int major = 0, stage = 0, minor = 0;  // stage: 2 GA, 1 beta, 0 alpha
  };
  auto parse = [](const std::string& v) {
    Parsed p;
    size_t i = 1;
    // Needs "v" and a digit. "v1beta2" then gives major 1, stage 1, minor 2.
    if (v.size() < 2 || v[0] != 'v' || !absl::ascii_isdigit(static_cast<unsigned char>(v[1]))) return p;
    while (i < v.size() && absl::ascii_isdigit(static_cast<unsigned char>(v[i]))) p.major = p.major * 10 + (v[i++] - '0');
    std::string rest = v.substr(i);
    if (rest.empty()) {
      p.kube = true;
      p.stage = 2;
      return p;
    }
    for (const auto& [word, stage] : {std::pair{"beta", 1}, std::pair{"alpha", 0}}) {
      if (!absl::StartsWith(rest, word)) continue;
      std::string n = rest.substr(strlen(word));
      // A stage word needs a number after it: "v1beta" counts as another form. A suffix that
      // matches neither word, as in "v1gamma", leaves the loop with kube still false.
      if (n.empty() || !absl::SimpleAtoi(n, &p.minor)) return Parsed{};
      p.kube = true;
      p.stage = stage;
    }
    return p;
  };
  const Parsed pa = parse(a), pb = parse(b);
  // The stage is compared before the major number, so "v1" (stage 2) ranks above "v2beta1" (stage
  // 1). Only two versions of another form are compared as plain text.
  if (pa.kube != pb.kube) return pa.kube;
  if (!pa.kube) return a < b;
  if (pa.stage != pb.stage) return pa.stage > pb.stage;
  if (pa.major != pb.major) return pa.major > pb.major;
  return pa.minor > pb.minor;
}

// Verbs the discovery documents list.
Json Verbs(bool has_name_ops) {
  return Json::array({"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"});
}

// A missing header passes as JSON. Parameters are cut off first, so "application/json;
// charset=utf-8" is accepted.
bool IsJsonContentType(std::string_view ct) {
  if (ct.empty()) return true;
  std::string_view media = ct.substr(0, ct.find(';'));
  return absl::StripAsciiWhitespace(absl::string_view(media.data(), media.size())) == "application/json";
}

// The OpenAPI v2 document: the kinds whose definitions carry a schema, as
// older kubectl releases read them to explain and to check what they apply.
// A kind without one is not described, so kubectl's client-side check skips
// it as for any kind the server does not describe. Protobuf (what kubectl
// asks for) or JSON.
void OpenApiV2(const Cluster& cluster, const Request& req, ResponseWriter& w) {
  const Json doc = OpenApiV2Document(cluster.Types());
  std::string_view accept = req.HeaderValue("Accept");
  if (absl::StrContains(absl::string_view(accept.data(), accept.size()), "protobuf")) {
    w.SetStatus(200);
    w.SetHeader("Content-Type", "application/com.github.proto-openapi.spec.v2.v1.0+protobuf");
    w.Write(OpenApiV2Protobuf(doc));
    return;
  }
  WriteJson(w, 200, doc);
}

}  // namespace

// Header names match without regard to case and the first match wins. An absent header and an
// empty one both give "".
std::string RequestRecord::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (absl::EqualsIgnoreCase(h.name, absl::string_view(name.data(), name.size()))) return h.value;
  }
  return "";
}

// If the port can't be opened, the half-built server is destroyed on return; its destructor runs
// Stop, which allows for http_ being null.
absl::StatusOr<std::unique_ptr<ApiServer>> ApiServer::Start(ApiServerOptions options) {
  std::unique_ptr<ApiServer> s(new ApiServer());
  s->options_ = options;
  // The empty name marks the management cluster throughout: FindCluster, URL and Kubeconfig all
  // read it that way.
  s->management_ = std::make_unique<Cluster>("");
  s->management_->RegisterBuiltIns();
  s->management_->SetAdmission(s->WebhookCheck());
  for (const auto& m : options.member_clusters) s->MemberCluster(m);
  utils::httpserver::ServerOptions so;
  so.host = options.host;
  so.port = options.port;
  so.idle_timeout = std::chrono::seconds(90);
  // 16 shifted left by 20 bits is 16,777,216 bytes, or 16 MiB.
  so.max_body_bytes = 16u << 20;
  // The handler keeps a raw pointer. It stays valid when the unique_ptr is moved to the caller,
  // since the object itself does not move.
  ApiServer* self = s.get();
  auto http = utils::httpserver::Server::Start(so, [self](const Request& req, ResponseWriter& w) { self->Handle(req, w); });
  if (!http.ok()) return http.status();
  s->http_ = std::move(*http);
  return s;
}

ApiServer::~ApiServer() { Stop(); }

// Can be called again, as the destructor does after an explicit Stop: the flag lets only the first
// call through.
void ApiServer::Stop() {
  {
    // The flag changes under the mutex that held requests wait with, so none can test it, miss the
    // change and then sleep through the notification.
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  held_cv_.notify_all();
  management_->Stop();
  {
    std::lock_guard lock(mu_);
    for (auto& [name, c] : members_) c->Stop();
  }
  if (http_) http_->Shutdown();
}

// Creates the cluster on first use and returns the same one afterwards. The map holds pointers, so
// a returned reference stays valid when other members are added.
Cluster& ApiServer::MemberCluster(const std::string& name) {
  std::lock_guard lock(mu_);
  auto& c = members_[name];
  if (!c) {
    c = std::make_unique<Cluster>(name);
    c->RegisterBuiltIns();
    c->SetAdmission(WebhookCheck());
    // Replays earlier registrations, so a late member has the same types as the clusters that were
    // there before it.
    for (const auto& t : everywhere_) c->Register(t);
  }
  return *c;
}

// Never creates a member: a request for an unknown name gets null here and a 404 from Handle.
Cluster* ApiServer::FindCluster(const std::string& name) {
  if (name.empty()) return management_.get();
  std::lock_guard lock(mu_);
  auto it = members_.find(name);
  return it == members_.end() ? nullptr : it->second.get();
}

// One lock covers the list and the loop over members. A member created at the same moment by
// MemberCluster therefore neither misses the type nor gets it twice.
void ApiServer::RegisterEverywhere(const ResourceType& type) {
  std::lock_guard lock(mu_);
  everywhere_.push_back(type);
  management_->Register(type);
  for (auto& [name, c] : members_) c->Register(type);
}

std::string ApiServer::URL(const std::string& cluster) const {
  std::string host = options_.host.empty() || options_.host == "0.0.0.0" ? "127.0.0.1" : options_.host;
  std::string url = absl::StrCat("http://", utils::httpserver::JoinHostPort(host, http_->Port()));
  if (!cluster.empty()) absl::StrAppend(&url, "/clusters/", cluster);
  return url;
}

// The cluster entry and the context share one name, which current-context selects. The spaces
// inside the literals are YAML indentation and have to be kept.
std::string ApiServer::Kubeconfig(const std::string& cluster) const {
  std::string name = cluster.empty() ? "management" : cluster;
  return absl::StrCat("apiVersion: v1\nkind: Config\nclusters:\n- name: ", name, "\n  cluster:\n    server: ", URL(cluster),
                      "\ncontexts:\n- name: ", name, "\n  context:\n    cluster: ", name,
                      "\n    user: sandbox\ncurrent-context: ", name,
                      "\npreferences: {}\nusers:\n- name: sandbox\n  user:\n    token: sandbox\n");
}

// The check captures this server, so all clusters share one admission_, and the server has to
// outlive any use of the check.
AdmissionCheck ApiServer::WebhookCheck() {
  return [this](Cluster& cluster, const AdmissionAttributes& a) { return admission_.Admit(cluster, a); };
}

void ApiServer::MapService(const std::string& namespace_name, const std::string& address) {
  admission_.MapService(namespace_name, address);
}

// Returns a copy made under the lock, so the caller can read it while further requests are logged.
std::vector<RequestRecord> ApiServer::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

void ApiServer::ClearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

void ApiServer::InjectFault(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

// Lets a caller wait until a request is really held before calling ReleaseHeld, which has no
// effect on requests that arrive later.
int ApiServer::HeldRequests() const {
  std::lock_guard lock(mu_);
  return held_;
}

void ApiServer::ReleaseHeld() {
  {
    std::lock_guard lock(mu_);
    // A counter and not a flag: each held request waits for a change from the value it saw, so
    // nothing has to be reset before the next hold.
    ++releases_;
  }
  held_cv_.notify_all();
}

// Works in a fixed order: split off the cluster, log, pick a fault, hold, delay, send the fault's
// answer, and only then look up the cluster and serve.
void ApiServer::Handle(const Request& req, ResponseWriter& w) {
  std::string cluster_name;
  std::string path = req.path;
  if (absl::StartsWith(path, "/clusters/")) {
    std::string rest = path.substr(strlen("/clusters/"));
    auto slash = rest.find('/');
    // "/clusters/m1/api/v1" gives "m1" and "/api/v1"; "/clusters/m1" without a further slash gives
    // "m1" and "/".
    cluster_name = rest.substr(0, slash);
    path = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mu_);
    // Logged before faults and lookup, so requests that are held, failed or sent to an unknown
    // cluster are recorded too. The stored path has no cluster prefix.
    log_.push_back(RequestRecord{cluster_name, req.method, path, req.query, req.headers, req.body});
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      // The cluster must match exactly, so an empty one means management only, while an empty
      // method or path_contains matches anything. The first match in order of injection wins.
      if (it->cluster != cluster_name) continue;
      if (!it->method.empty() && it->method != req.method) continue;
      if (!it->path_contains.empty() && path.find(it->path_contains) == std::string::npos) continue;
      // Copied before the count drops, because erase destroys the entry. A count of 2 covers two
      // requests; a count of 0 still covers one.
      fault = *it;
      if (--it->count <= 0) faults_.erase(it);
      break;
    }
  }
  if (fault && fault->hold) {
    std::unique_lock lock(mu_);
    ++held_;
    // Remembers the current release number: a request that saw 3 leaves when it becomes 4, or when
    // the server stops. The wait gives up mu_, so other requests proceed meanwhile.
    const uint64_t release = releases_;
    held_cv_.wait(lock, [&] { return releases_ != release || stopped_; });
    --held_;
  }
  if (fault) {
    // Sleeps without the lock, so only this request is delayed. A fault with status 0 sends no
    // answer of its own, and the request is then served as usual.
    if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    // A raw body takes precedence over the JSON Status below, which lets a fault imitate a reply
    // that is not in Kubernetes form.
    if (fault->status != 0 && !fault->raw_body.empty()) {
      w.SetStatus(fault->status);
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.Write(fault->raw_body);
      return;
    }
    if (fault->status != 0) {
      k::Status s = k::GenericServerResponse(fault->status, req.method, "");
      s.message = fault->message;
      s.details.reset();
      return WriteStatus(w, s);
    }
  }
  Cluster* cluster = FindCluster(cluster_name);
  if (!cluster) return NotFound(w);
  Serve(*cluster, path, req, w);
}

// Tries the fixed paths first, then discovery, and last splits the path into namespace, resource,
// name and subresource and acts by method. By then Handle has removed any cluster prefix.
void ApiServer::Serve(Cluster& cluster, const std::string& path, const Request& req, ResponseWriter& w) {
  if (path == "/healthz" || path == "/readyz" || path == "/livez") {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.Write("ok");
    return;
  }
  if (path == "/version") {
    return WriteJson(w, 200, Json{{"major", "1"}, {"minor", "27"}, {"gitVersion", "v1.27.0-sandbox"}, {"platform", "linux/amd64"}});
  }
  if (path == "/openapi/v2") return OpenApiV2(cluster, req, w);
  if (path == "/openapi/v3") {
    // Handle took the cluster prefix off the path, so for a member it is passed along here again.
    return WriteJson(w, 200, OpenApiV3Root(cluster.Types(), cluster.name().empty() ? "" : "/clusters/" + cluster.name()));
  }
  if (absl::StartsWith(path, "/openapi/v3/")) {
    auto doc = OpenApiV3Document(cluster.Types(), path.substr(strlen("/openapi/v3/")));
    if (!doc) return NotFound(w);
    return WriteJson(w, 200, *doc);
  }
  auto seg = Segments(path);
  std::string group, version;
  // Index of the first segment after the version: 2 for "/api/v1/pods", 3 for
  // "/apis/apps/v1/deployments". Under "/api" the group stays empty.
  size_t at;
  if (!seg.empty() && seg[0] == "api") {
    if (seg.size() == 1) {
      return WriteJson(w, 200, Json{{"kind", "APIVersions"}, {"versions", Json::array({"v1"})}});
    }
    version = seg[1];
    at = 2;
  } else if (!seg.empty() && seg[0] == "apis") {
    auto types = cluster.Types();
    if (seg.size() == 1 || seg.size() == 2) {
      // Group discovery.
      std::map<std::string, std::set<std::string>> groups;
      for (const auto& t : types) {
        // The core group has no name and is served under "/api", so it is left out here. The set
        // folds the many types of one version into one entry.
        if (!t.group.empty()) groups[t.group].insert(t.version);
      }
      // Versions in the server's order of preference, the preferred first:
      // clients (kubectl) take the first they know.
      auto group_json = [](const std::string& g, const std::set<std::string>& vs) {
        // The set is in text order, such as v1, v1alpha1, v1beta1; sorting by priority turns that
        // into v1, v1beta1, v1alpha1.
        std::vector<std::string> ordered(vs.begin(), vs.end());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const std::string& a, const std::string& b) { return VersionPriorityAbove(a, b); });
        Json versions = Json::array();
        for (const auto& v : ordered) versions.push_back(Json{{"groupVersion", g + "/" + v}, {"version", v}});
        Json gj = Json{{"name", g}, {"versions", versions}};
        // There is always a front element, because a group enters the map only together with a
        // version.
        gj["preferredVersion"] = versions.front();
        return gj;
      };
      if (seg.size() == 2) {
        auto it = groups.find(seg[1]);
        if (it == groups.end()) return NotFound(w);
        Json gj = group_json(it->first, it->second);
        gj = k::WithTypeMeta(gj, "APIGroup", "v1");
        return WriteJson(w, 200, gj);
      }
      Json list = Json{{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", Json::array()}};
      for (const auto& [g, vs] : groups) list["groups"].push_back(group_json(g, vs));
      return WriteJson(w, 200, list);
    }
    group = seg[1];
    version = seg[2];
    at = 3;
  } else {
    return NotFound(w);
  }
  std::vector<std::string> rest(seg.begin() + static_cast<long>(at), seg.end());
  // Nothing after the version means the client asks which resources that group and version offer.
  if (rest.empty()) {
    Json resources = Json::array();
    for (const auto& t : cluster.Types()) {
      if (t.group != group || t.version != version) continue;
      Json resource = Json{{"name", t.plural}, {"singularName", t.singular}, {"namespaced", t.namespaced},
                           {"kind", t.kind}, {"verbs", Verbs(true)}};
      if (!t.short_names.empty()) resource["shortNames"] = t.short_names;
      if (!t.categories.empty()) resource["categories"] = t.categories;
      resources.push_back(std::move(resource));
      // The status subresource is listed as an entry of its own, with fewer verbs than its parent.
      if (t.has_status) {
        resources.push_back(Json{{"name", t.plural + "/status"}, {"singularName", ""}, {"namespaced", t.namespaced},
                                 {"kind", t.kind}, {"verbs", Json::array({"get", "patch", "update"})}});
      }
    }
    if (resources.empty()) return NotFound(w);
    std::string gv = group.empty() ? version : group + "/" + version;
    return WriteJson(w, 200, Json{{"kind", "APIResourceList"}, {"apiVersion", "v1"}, {"groupVersion", gv}, {"resources", resources}});
  }

  std::string ns, resource, name, sub;
  // "namespaces/d/pods/p/status" is split into namespace d, resource pods, name p and sub status.
  // "namespaces/d/status" has three parts as well but means the Namespace object d, so the other
  // branch reads it as resource namespaces, name d, sub status.
  if (rest[0] == "namespaces" && rest.size() >= 3 && !(rest.size() == 3 && (rest[2] == "status" || rest[2] == "finalize"))) {
    ns = rest[1];
    resource = rest[2];
    if (rest.size() > 3) name = rest[3];
    if (rest.size() > 4) sub = rest[4];
    if (rest.size() > 5) return NotFound(w);
  } else {
    resource = rest[0];
    if (rest.size() > 1) name = rest[1];
    if (rest.size() > 2) sub = rest[2];
    if (rest.size() > 3) return NotFound(w);
  }
  auto type = cluster.Find(group, version, resource);
  if (!type) return NotFound(w);
  // The scope has to fit the path. A cluster-scoped kind can't be addressed inside a namespace,
  // and a named object of a namespaced kind needs one; without a name, an empty namespace passes
  // and reaches the Cluster as it is.
  if (!ns.empty() && !type->namespaced) return NotFound(w);
  if (!sub.empty() && !(sub == "status" && type->has_status)) return NotFound(w);
  if (type->namespaced && ns.empty() && !name.empty()) return NotFound(w);

  auto query = k::ParseQuery(req.query);
  bool dry_run = false;
  for (const auto& [key, v] : query) {
    if (key == "dryRun" && v == "All") dry_run = true;
  }
  auto body_json = [&]() -> absl::StatusOr<Json> {
    if (!IsJsonContentType(req.HeaderValue("Content-Type"))) {
      // The text "415" is a marker and not a message: bad_body looks for it to answer with an
      // unsupported media type instead of a parse error.
      return absl::InvalidArgumentError("415");
    }
    auto j = k::ParseJson(req.body);
    if (!j.ok()) return j.status();
    return j;
  };
  auto unsupported = [&] {
    WriteStatus(w, k::UnsupportedMediaTypeStatus(absl::StrCat(
                       "the body of the request was in an unknown format - accepted media types include: application/json")));
  };
  auto bad_body = [&](const absl::Status& st) {
    if (st.message() == "415") return unsupported();
    WriteStatus(w, k::BadRequestStatus(absl::StrCat("the object provided is unrecognized (must be of type ", type->kind,
                                                    "): couldn't get version/kind; json parse error: ", st.message())));
  };
  auto answer = [&](const Result& r) { WriteJson(w, r.code, r.body); };

  const std::string& m = req.method;
  if (m == "GET") {
    // kubectl asks for the Table form to print; other clients for objects.
    const std::string table_version = TableVersionAsked(req.HeaderValue("Accept"));
    const std::string include_object = k::QueryValue(query, "includeObject").value_or("Metadata");
    auto answer_get = [&](const Result& r) {
      // Only a successful result becomes a Table; an error stays a plain Status that clients can
      // read as such.
      if (r.code != 200 || table_version.empty()) return answer(r);
      WriteJson(w, 200, TableOf(*type, r.body, table_version, include_object));
    };
    if (!name.empty()) return answer_get(cluster.Get(*type, ns, name));
    auto opts = k::ListOptionsFromQuery(query);
    // Reached only without a name, so a GET of a single object ignores the watch option.
    if (opts.watch) {
      if (table_version.empty()) return cluster.Watch(*type, ns, opts, w);
      return cluster.Watch(*type, ns, opts, w,
                           [&](const Json& obj) { return TableOf(*type, obj, table_version, include_object); });
    }
    return answer_get(cluster.List(*type, ns, opts));
  }
  if (m == "POST") {
    // Creation addresses the collection, so a name in the path is refused. PUT and PATCH below are
    // the reverse and need one.
    if (!name.empty()) return WriteStatus(w, k::MethodNotAllowedStatus("the server does not allow this method on the requested resource"));
    auto body = body_json();
    if (!body.ok()) return bad_body(body.status());
    return answer(cluster.Create(*type, ns, std::move(*body), dry_run));
  }
  if (m == "PUT") {
    if (name.empty()) return WriteStatus(w, k::MethodNotAllowedStatus("the server does not allow this method on the requested resource"));
    auto body = body_json();
    if (!body.ok()) return bad_body(body.status());
    return answer(cluster.Update(*type, ns, name, std::move(*body), sub == "status", dry_run));
  }
  if (m == "PATCH") {
    if (name.empty()) return WriteStatus(w, k::MethodNotAllowedStatus("the server does not allow this method on the requested resource"));
    // The body goes on unparsed with its Content-Type, which tells the kind of patch; body_json
    // would refuse any type but application/json.
    return answer(cluster.Patch(*type, ns, name, req.HeaderValue("Content-Type"), req.body, sub == "status", dry_run));
  }
  if (m == "DELETE") {
    k::DeleteOptions opts;
    // The body is optional for DELETE. Query parameters are applied after it and override it: a
    // grace period of 30 in the body and 0 in the query gives 0. A grace period that is not a
    // number is ignored.
    if (!req.body.empty()) {
      auto body = k::ParseJson(req.body);
      if (!body.ok()) return bad_body(body.status());
      opts = k::DeleteOptionsFromJson(*body);
    }
    if (auto g = k::QueryValue(query, "gracePeriodSeconds")) {
      int64_t n;
      if (absl::SimpleAtoi(*g, &n)) opts.grace_period_seconds = n;
    }
    if (auto p = k::QueryValue(query, "propagationPolicy")) opts.propagation_policy = *p;
    // With a name one object is deleted; without one, the list options in the query choose what
    // goes from the collection.
    if (!name.empty()) return answer(cluster.Delete(*type, ns, name, opts, dry_run));
    return answer(cluster.DeleteCollection(*type, ns, k::ListOptionsFromQuery(query), opts));
  }
  WriteStatus(w, k::MethodNotAllowedStatus("the server does not allow this method on the requested resource"));
}

}  // namespace vorn::sandbox::kube
