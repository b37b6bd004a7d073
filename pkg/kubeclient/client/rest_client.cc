/*
 * Sends requests for one group-version and turns the replies into results or API errors. Create
 * fixes the base address, headers, transport and limiter once, and later calls only read them. Do
 * checks and builds the URL, waits for a limiter token, sends with the time that is left, counts
 * the outcome and then judges the reply; DoJson adds decoding. Watch shares the URL, header and
 * error steps but skips the limiter and hands back an open stream.
 */
#include "pkg/kubeclient/client/rest_client.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "pkg/kubeclient/client/request_metrics.h"

namespace vorn::kubeclient::inline client {
namespace {

constexpr char kDefaultContentType[] = "application/json";

// Percent-encodes each byte outside the listed set, so "a b" becomes "a%20b". The loop variable is
// unsigned because std::isalnum needs a non-negative value and the shift must yield an index from
// 0 to 15.
std::string EscapePathSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A list of texts as the invalid-name texts show it: "[a b]".
std::string BracketedList(const std::vector<std::string>& v) { return "[" + absl::StrJoin(v, " ") + "]"; }

bool IsSuccess(int status) { return status >= 200 && status <= 206; }

// "host:port" of an address "scheme://host:port/path".
std::string HostOf(std::string_view url) {
  url.remove_prefix(url.find("://") + 3);
  return std::string(url.substr(0, url.find('/')));
}

}  // namespace

// "." and ".." end the check at once, while a name holding both "/" and "%" gets two reasons. An
// empty name gives none, so callers test for emptiness themselves.
std::vector<std::string> PathSegmentNameProblems(std::string_view name) {
  std::vector<std::string> out;
  for (std::string_view bad : {".", ".."}) {
    if (name == bad) {
      out.push_back(absl::StrCat("may not be '", std::string(bad), "'"));
      return out;
    }
  }
  for (std::string_view bad : {"/", "%"}) {
    if (name.find(bad) != std::string_view::npos) out.push_back(absl::StrCat("may not contain '", std::string(bad), "'"));
  }
  return out;
}

// Larger units are written only when needed, but minutes follow once hours are present: 90500 ms
// gives "1m30.5s" and 3600000 ms gives "1h0m0s". Below one second the text is in milliseconds,
// such as "250ms".
std::string DurationText(std::chrono::milliseconds d) {
  int64_t ms = d.count();
  if (ms == 0) return "0s";
  std::string out;
  if (ms < 0) {
    out = "-";
    ms = -ms;
  }
  int64_t h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60, frac = ms % 1000;
  if (ms < 1000) return out + std::to_string(ms) + "ms";
  if (h > 0) absl::StrAppend(&out, h, "h");
  if (h > 0 || m > 0) absl::StrAppend(&out, m, "m");
  absl::StrAppend(&out, s);
  if (frac > 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 50 becomes "1050", then "050",
    // and after trimming "05", so 1050 ms reads "1.05s".
    std::string f = std::to_string(frac + 1000).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    absl::StrAppend(&out, ".", f);
  }
  out += "s";
  return out;
}

absl::StatusOr<std::shared_ptr<RESTClient>> RESTClient::Create(const Config& config, std::string api_path, GroupVersion gv,
                                                               std::shared_ptr<HttpClient> http) {
  std::string host = config.host;
  if (host.empty()) return absl::InvalidArgumentError("host must be a URL or a host:port pair");
  if (!absl::StrContains(host, "://")) {
    const auto& t = config.tls;
    bool tls = !t.ca_file.empty() || !t.ca_data.empty() || !t.cert_file.empty() || !t.cert_data.empty() || t.insecure;
    host = (tls ? "https://" : "http://") + host;
  }
  if (!absl::StartsWith(host, "http://") && !absl::StartsWith(host, "https://")) {
    return absl::InvalidArgumentError(absl::StrCat("host must be a URL or a host:port pair: \"", config.host, "\""));
  }
  while (absl::EndsWith(host, "/")) host.pop_back();
  std::shared_ptr<RESTClient> c(new RESTClient());
  c->config_ = config;
  c->gv_ = std::move(gv);
  if (!absl::StartsWith(api_path, "/")) api_path = "/" + api_path;
  c->base_ = absl::StrCat(host, api_path, "/", c->gv_.String());
  c->host_ = HostOf(host);
  c->content_type_ = config.content_type.empty() ? kDefaultContentType : config.content_type;
  c->accept_ = config.accept_content_types.empty() ? c->content_type_ + ", */*" : config.accept_content_types;
  c->user_agent_ = config.user_agent.empty() ? DefaultUserAgent() : config.user_agent;
  if (!http) {
    auto made = HttpClient::Create(config);
    if (!made.ok()) return made.status();
    http = *made;
  }
  c->http_ = std::move(http);
  // A limiter from the settings is shared with other clients created from them, so they draw on
  // one budget. A negative qps leaves limiter_ null, which Do takes as no wait.
  if (config.rate_limiter) {
    c->limiter_ = config.rate_limiter;
  } else {
    double qps = config.qps == 0 ? 5.0 : config.qps;
    int burst = config.burst == 0 ? 10 : config.burst;
    if (qps > 0) c->limiter_ = std::make_shared<TokenBucketRateLimiter>(qps, burst, config.clock ? config.clock : RealClock());
  }
  return c;
}

// The parts are checked before any text is built, so a bad name, namespace or subresource costs
// neither a token nor a request. Segments are then appended in the order namespace, resource,
// name, subresources.
absl::StatusOr<std::string> RESTClient::URL(const RestRequest& req) const {
  if (req.name) {
    if (req.name->empty()) return absl::InvalidArgumentError("resource name may not be empty");
    if (auto p = PathSegmentNameProblems(*req.name); !p.empty()) {
      return absl::InvalidArgumentError(absl::StrCat("invalid resource name ", Quote(*req.name), ": ", BracketedList(p)));
    }
  }
  if (auto p = PathSegmentNameProblems(req.namespace_); !req.namespace_.empty() && !p.empty()) {
    return absl::InvalidArgumentError(absl::StrCat("invalid namespace ", Quote(req.namespace_), ": ", BracketedList(p)));
  }
  std::string sub = absl::StrJoin(req.subresources, "/");
  if (!req.subresources.empty()) {
    for (const auto& s : req.subresources) {
      if (auto p = PathSegmentNameProblems(s); !p.empty() || s.empty()) {
        return absl::InvalidArgumentError(absl::StrCat("invalid subresource ", Quote(sub), ": ", BracketedList(p)));
      }
    }
  }
  std::string url = base_;
  if (!req.namespace_.empty()) absl::StrAppend(&url, "/namespaces/", EscapePathSegment(req.namespace_));
  if (!req.resource.empty()) absl::StrAppend(&url, "/", EscapePathSegment(req.resource));
  if (req.name) absl::StrAppend(&url, "/", EscapePathSegment(*req.name));
  for (const auto& s : req.subresources) absl::StrAppend(&url, "/", EscapePathSegment(s));
  QueryParams q = req.params;
  if (req.timeout.count() > 0) {
    // The request's own limit replaces any "timeout" already in the query, so the server doesn't
    // receive two.
    q.erase(std::remove_if(q.begin(), q.end(), [](const auto& kv) { return kv.first == "timeout"; }), q.end());
    q.emplace_back("timeout", DurationText(req.timeout));
  }
  if (!q.empty()) absl::StrAppend(&url, "?", EncodeQuery(q));
  return url;
}

HttpRequest RESTClient::MakeHttp(const RestRequest& req, std::string url) const {
  HttpRequest h;
  h.method = req.verb;
  h.url = std::move(url);
  h.headers.emplace_back("Accept", accept_);
  h.headers.emplace_back("User-Agent", user_agent_);
  if (req.body) {
    h.body = req.body;
    h.headers.emplace_back("Content-Type", req.content_type.empty() ? content_type_ : req.content_type);
  }
  // This is only a starting value: Do overwrites it with the time left after the limiter wait, and
  // Watch clears it.
  h.timeout = req.timeout.count() > 0 ? req.timeout : config_.timeout;
  return h;
}

// Prefers the server's own Status record, filling in a missing code from the HTTP status. Any
// other body gets a generic error, extended with the verb, resource and name so the caller can
// tell which request failed.
absl::Status RESTClient::ErrorFromReply(const RestRequest& req, int status, const std::string& body) const {
  if (!body.empty()) {
    auto j = ParseJson(body);
    if (j.ok() && j->is_object() && j->value("kind", "") == "Status") {
      Status s;
      if (FromJson(*j, s).ok()) {
        if (s.code == 0) s.code = status;
        if (s.status.empty()) s.status = kStatusFailure;
        return ApiError(s);
      }
    }
  }
  Status s = GenericServerResponse(status, req.verb, body);
  if (!req.resource.empty()) {
    std::string verb = absl::AsciiStrToLower(req.verb);
    std::string qualified = QualifiedResource(gv_.group, req.resource);
    if (req.name && !req.name->empty()) {
      s.message = absl::StrCat(s.message, " (", verb, " ", qualified, " ", *req.name, ")");
    } else {
      s.message = absl::StrCat(s.message, " (", verb, " ", qualified, ")");
    }
    if (!s.details) s.details.emplace();
    s.details->group = gv_.group;
    s.details->kind = req.resource;
    if (req.name) s.details->name = *req.name;
  }
  return ApiError(s);
}

void RESTClient::Count(const RestRequest& req, std::optional<int> status,
                       std::optional<std::chrono::steady_clock::time_point> started) const {
  // One copy is used for both calls, so the result and latency reach the same sink even if it is
  // replaced meanwhile.
  const auto metrics = CurrentRequestMetrics();
  if (!metrics) return;
  std::string_view verb = req.verb;
  if (verb.empty()) verb = "GET";
  metrics->Result(status ? std::to_string(*status) : "<error>", verb, host_);
  if (started) metrics->Latency(verb, host_, std::chrono::steady_clock::now() - *started);
}

absl::StatusOr<RestResult> RESTClient::Do(const Context& ctx, const RestRequest& req) {
  auto url = URL(req);
  if (!url.ok()) return url.status();
  const auto started = std::chrono::steady_clock::now();
  // The request's time limit runs from here: the wait for a token counts.
  const std::chrono::milliseconds limit = req.timeout.count() > 0 ? req.timeout : config_.timeout;
  std::optional<std::chrono::steady_clock::time_point> until = ctx.deadline;
  // The earlier bound wins: a 30 s limit with a caller deadline 10 s away lets the limiter wait at
  // most 10 s.
  if (limit.count() > 0 && (!until || started + limit < *until)) until = started + limit;
  if (limiter_) {
    std::optional<Clock::Duration> longest;
    if (until) longest = std::chrono::duration_cast<Clock::Duration>(*until - started);
    if (auto st = limiter_->Wait(ctx.cancel, longest); !st.ok()) {
      return absl::Status(st.code(), absl::StrCat("client rate limiter Wait returned an error: ", st.message()));
    }
  }
  HttpRequest http = MakeHttp(req, *url);
  if (limit.count() > 0) {
    // If a 30 s limit has spent 12 s waiting for a token, 18 s remain. Rounding up and the floor
    // of 1 ms keep the value from reaching zero or below, since Watch uses zero for no client-side
    // limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(started + limit - std::chrono::steady_clock::now());
    http.timeout = std::max(left, std::chrono::milliseconds(1));
  }
  auto res = http_->Do(ctx, http);
  // Counting comes before the status is judged, so refused and unanswered requests are counted
  // too. Calls stopped by a bad URL or the limiter have already returned and are not.
  Count(req, res.ok() ? std::optional<int>(res->status) : std::nullopt, started);
  if (!res.ok()) return res.status();
  if (!IsSuccess(res->status)) return ErrorFromReply(req, res->status, res->body);
  // The brace test avoids parsing other replies here, and a body that parses after it is an
  // object, as the value lookups need.
  if (!res->body.empty() && res->body.front() == '{') {
    // A success reply may still carry a failed Status record.
    auto j = ParseJson(res->body);
    if (j.ok() && j->value("kind", "") == "Status" && j->value("apiVersion", "v1") == "v1") {
      Status s;
      if (FromJson(*j, s).ok() && s.status != kStatusSuccess) {
        if (s.code == 0) s.code = res->status;
        return ApiError(s);
      }
    }
  }
  return RestResult{res->status, res->content_type, std::move(res->body)};
}

// A success with no body is an error here because callers expect a document; those that need only
// the outcome call Do.
absl::StatusOr<Json> RESTClient::DoJson(const Context& ctx, const RestRequest& req) {
  auto res = Do(ctx, req);
  if (!res.ok()) return res.status();
  if (res->body.empty()) {
    return absl::InternalError(absl::StrCat("0-length response with status code: ", res->status,
                                            " and content type: ", res->content_type));
  }
  auto j = ParseJson(res->body);
  if (!j.ok()) return absl::InternalError(absl::StrCat("couldn't decode the reply: ", j.status().message()));
  return j;
}

absl::StatusOr<std::unique_ptr<WatchStream>> RESTClient::Watch(const Context& ctx, RestRequest req) {
  auto url = URL(req);
  if (!url.ok()) return url.status();
  HttpRequest h = MakeHttp(req, *url);
  // Must follow MakeHttp, which sets the request's or the configured timeout. A limit set on the
  // request still reaches the server through the URL's query.
  h.timeout = std::chrono::milliseconds(0);  // the server ends a watch
  auto stream = http_->Stream(ctx, h);
  Count(req, stream.ok() ? std::optional<int>((*stream)->Status()) : std::nullopt, std::nullopt);
  if (!stream.ok()) return stream.status();
  int status = (*stream)->Status();
  // Codes 201 to 206 count as success elsewhere but don't start a watch, so they become an
  // internal error; codes outside 200 to 206 give the usual API error, built from the whole body.
  if (status != 200) {
    std::string body = (*stream)->ReadAll();
    if (!IsSuccess(status)) return ErrorFromReply(req, status, body);
    return absl::InternalError(absl::StrCat("for request ", *url, ", got status: ", status));
  }
  return NewHttpWatchStream(std::move(*stream));
}

}  // namespace vorn::kubeclient::client
