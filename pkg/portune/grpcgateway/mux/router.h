// Matches a request's method and escaped path against the routes: a trie of
// path segments per HTTP method, literal segments tried before variables
// (so ".../services/{name}/json" wins over ".../{kind}/{name}/json" whatever
// the registration order), then single variables, then "**"; among routes
// of the same shape the one registered last wins. Routes match the decoded
// path: an encoded "/" separates segments as a "/" does, so no segment (and
// no single path variable) ever holds a "/".
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "pkg/portune/grpcgateway/mux/route.h"

namespace vorn::portune::grpcgateway::mux {

enum class MatchOutcome {
  kMatched,
  kNotFound,          // no route for the path
  kMethodNotAllowed,  // only routes of other methods serve the path
  kBadPath,           // not absolute, or a bad percent-encoding
  kBadForm,           // a form post whose form does not parse
};

struct RouteMatch {
  const Route* route = nullptr;
  // Decoded segments the route's template was matched against (the verb cut off the last).
  std::vector<std::string> segments;
  // Decoded segments of the whole path, verb included, with the empty one
  // before the leading "/": what the permission table is matched against.
  std::vector<std::string> path_segments;
  // A form post the mux read the form of (method override, or served by a
  // GET route): its body is the form, never the request message.
  bool form_read = false;
  // kBadForm: the form parser's message.
  std::string form_error;
};

// Percent-decodes one path segment; false on a malformed escape.
bool DecodePathSegment(std::string_view in, std::string* out);
// Splits an escaped absolute path at its slashes, encoded ones included, and
// decodes each segment (the leading empty one included); false when a
// segment does not decode.
bool SplitEscapedPath(std::string_view path, std::vector<std::string>* segments);

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Routes are kept for the router's life; the returned pointer stays valid.
  const Route* Add(Route route);

  MatchOutcome Match(std::string_view method, std::string_view escaped_path, RouteMatch* out) const;

  const std::deque<Route>& Routes() const { return routes_; }

  struct Node;  // of the trie

 private:
  const Route* Find(const Node& root, const std::vector<std::string>& comps, std::string_view verb) const;

  std::deque<Route> routes_;
  absl::flat_hash_map<std::string, std::unique_ptr<Node>> roots_;
  absl::flat_hash_set<std::string> verbs_;
};

}  // namespace vorn::portune::grpcgateway::mux
