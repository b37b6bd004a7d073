/*
 * Files routes into one trie per HTTP method and finds the route for a request path. Add walks a
 * template's segments, making nodes on the way, and records its verb in a set shared by all
 * methods. Match splits and decodes the path, tries each known verb at the end of the last
 * segment, then the path without a verb, and only after that asks the other methods' tries whether
 * they serve it. Nothing here takes a lock, so routes must be added before requests are matched
 * concurrently.
 */
#include "pkg/portune/grpcgateway/mux/router.h"

#include <algorithm>

namespace vorn::portune::grpcgateway::mux {

// A node stands for the segments read so far. Its route pointers are borrowed from
// Router::routes_, which owns the routes.
struct Router::Node {
  absl::flat_hash_map<std::string, std::unique_ptr<Node>> literals;
  std::unique_ptr<Node> single;
  std::vector<const Route*> terminal;  // last registered first
  std::vector<const Route*> deep;      // templates ending in "**" here; last registered first
};

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first hit wins, so the list order is the precedence. An empty `verb` finds only routes that
// have none.
const Route* FirstWithVerb(const std::vector<const Route*>& routes, std::string_view verb) {
  for (const Route* r : routes) {
    if (r->path.verb == verb) return r;
  }
  return nullptr;
}

// The next "/" or encoded "/" at or after `from` (npos when none), and its
// length in `len`.
size_t FindSeparator(std::string_view path, size_t from, size_t* len) {
  for (size_t i = from; i < path.size(); ++i) {
    if (path[i] == '/') {
      *len = 1;
      return i;
    }
    // The bounds check leaves a cut-off "%2" at the end inside its segment, where decoding then
    // fails.
    if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' && (path[i + 2] == 'F' || path[i + 2] == 'f')) {
      *len = 3;
      return i;
    }
  }
  return std::string_view::npos;
}

// The last segment as sent, still escaped.
std::string_view EscapedLastSegment(std::string_view path) {
  size_t start = 0, len = 0;
  for (size_t at = FindSeparator(path, 0, &len); at != std::string_view::npos; at = FindSeparator(path, at + len, &len)) {
    start = at + len;
  }
  return path.substr(start);
}

const Route* Walk(const Router::Node& node, const std::vector<std::string>& comps, size_t i, std::string_view verb);

}  // namespace

bool DecodePathSegment(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = Hex(in[i + 1]), lo = Hex(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool SplitEscapedPath(std::string_view path, std::vector<std::string>* segments) {
  segments->clear();
  // One growth per path, not one per doubling; encoded slashes may add more.
  segments->reserve(static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1);
  size_t start = 0;
  while (true) {
    size_t len = 0;
    const size_t at = FindSeparator(path, start, &len);
    std::string_view part = path.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    segments->emplace_back();
    // Decoding comes after the split, and once: "%252F" becomes the text "%2F" and separates
    // nothing.
    if (!DecodePathSegment(part, &segments->back())) return false;
    if (at == std::string_view::npos) return true;
    start = at + len;
  }
}

namespace {

const Route* Walk(const Router::Node& node, const std::vector<std::string>& comps, size_t i, std::string_view verb) {
  // With the path used up, "**" may still match zero segments: "/f" reaches "/f/{path=**}", but an
  // exact template goes first.
  if (i == comps.size()) {
    if (const Route* r = FirstWithVerb(node.terminal, verb)) return r;
    return FirstWithVerb(node.deep, verb);
  }
  // A literal child that leads nowhere, or only to routes with another verb, returns null, and the
  // search falls back to the variable and then to "**" at this node.
  if (auto it = node.literals.find(comps[i]); it != node.literals.end()) {
    if (const Route* r = Walk(*it->second, comps, i + 1, verb)) return r;
  }
  if (node.single) {
    if (const Route* r = Walk(*node.single, comps, i + 1, verb)) return r;
  }
  return FirstWithVerb(node.deep, verb);
}

}  // namespace

// Defined here because destroying the unique_ptrs needs the complete Node type, which the header
// only declares.
Router::Router() = default;
Router::~Router() = default;

const Route* Router::Add(Route route) {
  route.order = routes_.size();
  routes_.push_back(std::move(route));
  // Growing a deque at its end does not move its elements, so the tries can keep this pointer.
  const Route* r = &routes_.back();
  auto& root = roots_[r->http_method];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  for (const TemplateSegment& seg : r->path.segments) {
    if (seg.kind == TemplateSegment::Kind::kDeep) {
      // Put in front so that FirstWithVerb meets the latest registration first; the null `node`
      // below keeps the route out of `terminal`.
      node->deep.insert(node->deep.begin(), r);
      node = nullptr;
      break;
    }
    std::unique_ptr<Node>& next =
        seg.kind == TemplateSegment::Kind::kLiteral ? node->literals[seg.literal] : node->single;
    if (!next) next = std::make_unique<Node>();
    node = next.get();
  }
  if (node != nullptr) node->terminal.insert(node->terminal.begin(), r);
  if (!r->path.verb.empty()) verbs_.insert(r->path.verb);
  return r;
}

const Route* Router::Find(const Node& root, const std::vector<std::string>& comps, std::string_view verb) const {
  return Walk(root, comps, 0, verb);
}

MatchOutcome Router::Match(std::string_view method, std::string_view escaped_path, RouteMatch* out) const {
  out->route = nullptr;
  out->segments.clear();
  if (escaped_path.empty() || escaped_path[0] != '/') return MatchOutcome::kBadPath;
  if (!SplitEscapedPath(escaped_path, &out->path_segments)) return MatchOutcome::kBadPath;
  // A last segment that is only ":<verb>" names no resource.
  const std::string& raw_last = out->path_segments.back();
  if (raw_last.size() > 1 && raw_last[0] == ':' && verbs_.contains(raw_last.substr(1))) return MatchOutcome::kNotFound;

  // The verb is split off the escaped last segment, so an encoded ':' is no separator.
  const std::string_view escaped_last = EscapedLastSegment(escaped_path);
  // Fills only m->segments and reads the decoded path from `out`, leaving out->path_segments whole
  // for the permission check.
  auto match_in = [&](const Node& root, RouteMatch* m) -> const Route* {
    m->segments.assign(out->path_segments.begin() + 1, out->path_segments.end());
    if (!verbs_.empty()) {
      // Goes from the left, so the longest known verb is tried first: "x:a:b" is tried as "a:b"
      // before "b".
      for (size_t colon = escaped_last.find(':'); colon != std::string_view::npos;
           colon = escaped_last.find(':', colon + 1)) {
        if (colon == 0) continue;
        const std::string_view verb = escaped_last.substr(colon + 1);
        auto known = verbs_.find(absl::string_view(verb.data(), verb.size()));
        if (known == verbs_.end()) continue;
        if (!DecodePathSegment(escaped_last.substr(0, colon), &m->segments.back())) continue;
        if (const Route* r = Find(root, m->segments, *known)) return r;
      }
      // The verb attempts overwrote the last segment, so the full one is put back before the
      // search without a verb.
      m->segments.back() = out->path_segments.back();
    }
    return Find(root, m->segments, "");
  };

  if (auto it = roots_.find(absl::string_view(method.data(), method.size())); it != roots_.end()) {
    if (const Route* r = match_in(*it->second, out)) {
      out->route = r;
      return MatchOutcome::kMatched;
    }
  }
  RouteMatch other;
  other.path_segments = out->path_segments;
  // The map's order does not matter, as only the existence of a match under another method counts.
  for (const auto& [m, root] : roots_) {
    if (m == method) continue;
    if (match_in(*root, &other) != nullptr) return MatchOutcome::kMethodNotAllowed;
  }
  return MatchOutcome::kNotFound;
}

}  // namespace vorn::portune::grpcgateway::mux
