/*
 * Checks which route Router picks, using each route's full_method as a label for the winner.
 * Matched runs one lookup and turns its outcome into a short string, so an expectation is either a
 * label or a status-like code. One test covers precedence, verbs and failures; the other covers
 * encoded slashes and the segments a match reports.
 */
#include "pkg/portune/grpcgateway/mux/router.h"

#include <gtest/gtest.h>

namespace vorn::portune::grpcgateway::mux {
namespace {

// Sets only the fields these tests need. The template must parse, since dereferencing a failed
// result aborts the test program.
Route MakeRoute(std::string method, std::string path, std::string name) {
  Route r;
  r.http_method = std::move(method);
  r.path = *ParsePathTemplate(path);
  r.full_method = std::move(name);
  return r;
}

// The codes are labels of this test: ServeMux, for one, answers kBadPath as Not Found, not as a
// 400.
std::string Matched(const Router& router, std::string_view method, std::string_view path) {
  RouteMatch m;
  switch (router.Match(method, path, &m)) {
    case MatchOutcome::kMatched: return m.route->full_method;
    case MatchOutcome::kNotFound: return "404";
    case MatchOutcome::kMethodNotAllowed: return "501";
    case MatchOutcome::kBadPath: return "400";
    case MatchOutcome::kBadForm: return "400 form";
  }
  return "";
}

TEST(RouterTest, Precedence) {
  Router router;
  router.Add(MakeRoute("GET", "/n/{namespace}/services/{name}/json", "service"));
  router.Add(MakeRoute("GET", "/n/{namespace}/{kind}/{name}/json", "kind"));
  router.Add(MakeRoute("GET", "/a/{x}", "first"));
  router.Add(MakeRoute("GET", "/a/{y}", "second"));
  router.Add(MakeRoute("POST", "/a/{x}:pause", "pause"));
  router.Add(MakeRoute("POST", "/a/{x}", "post"));
  router.Add(MakeRoute("POST", "/c/nodes:batch", "batch"));
  router.Add(MakeRoute("GET", "/f/{path=**}", "deep"));
  router.Add(MakeRoute("GET", "/f/readme", "readme"));

  // The literal wins whatever the order of registration.
  EXPECT_EQ(Matched(router, "GET", "/n/ns/services/s/json"), "service");
  // "pods" has no literal child, so the walk takes the variable {kind}.
  EXPECT_EQ(Matched(router, "GET", "/n/ns/pods/s/json"), "kind");
  // Same shape: the last registered.
  EXPECT_EQ(Matched(router, "GET", "/a/1"), "second");
  // Verbs.
  EXPECT_EQ(Matched(router, "POST", "/a/1:pause"), "pause");
  EXPECT_EQ(Matched(router, "POST", "/a/1"), "post");
  // No route registers "unknown" as a verb, so the text stays in the segment and x is "1:unknown".
  EXPECT_EQ(Matched(router, "POST", "/a/1:unknown"), "post");
  // Verbs are looked for in the escaped text, where "%3A" is not yet a colon.
  EXPECT_EQ(Matched(router, "POST", "/a/1%3Apause"), "post");
  EXPECT_EQ(Matched(router, "POST", "/c/nodes:batch"), "batch");
  // Without the early check in Match, {x} would take ":pause" whole and "post" would win.
  EXPECT_EQ(Matched(router, "POST", "/a/:pause"), "404");
  // Deep wildcards yield to literals.
  EXPECT_EQ(Matched(router, "GET", "/f/readme"), "readme");
  EXPECT_EQ(Matched(router, "GET", "/f/a/b/c"), "deep");
  // A trailing slash is one more (empty) segment.
  EXPECT_EQ(Matched(router, "GET", "/a/"), "second");
  // The empty segment after "json" finds no child node and no "**" to take it.
  EXPECT_EQ(Matched(router, "GET", "/n/ns/services/s/json/"), "404");
  // Other methods.
  EXPECT_EQ(Matched(router, "DELETE", "/a/1"), "501");
  EXPECT_EQ(Matched(router, "GET", "/zzz"), "404");
  // "zz" is not hexadecimal, so the segment does not decode; the next path fails for lacking its
  // leading "/".
  EXPECT_EQ(Matched(router, "GET", "/a/%zz"), "400");
  EXPECT_EQ(Matched(router, "GET", "a/1"), "400");
}

TEST(RouterTest, EncodedSlashSeparates) {
  Router router;
  router.Add(MakeRoute("GET", "/u/{name}", "get"));
  router.Add(MakeRoute("GET", "/u/{name}/addons", "addons"));
  router.Add(MakeRoute("POST", "/u/{name}:pause", "pause"));
  router.Add(MakeRoute("GET", "/f/{path=**}", "deep"));
  struct Case {
    std::string method, path, route;
    // Compared only for rows that match, so the "404" rows leave it empty.
    std::vector<std::string> segments;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", "/u/u1%2Faddons", "addons", {"u", "u1", "addons"}},
           {"GET", "/u/u1%2faddons", "addons", {"u", "u1", "addons"}},
           {"GET", "/u%2Fu1", "get", {"u", "u1"}},
           {"GET", "/u/u1%2F", "404", {}},
           {"POST", "/u%2Fa:pause", "pause", {"u", "a"}},
           // A name never holds the slash.
           {"POST", "/u/a%2Fb:pause", "404", {}},
           // Decoded once: "%252F" is the text "%2F", no separator.
           {"GET", "/u/u1%252Faddons", "get", {"u", "u1%2Faddons"}},
           {"GET", "/f/a%2Fb/c", "deep", {"f", "a", "b", "c"}},
       }) {
    SCOPED_TRACE(c.path);
    RouteMatch m;
    EXPECT_EQ(Matched(router, c.method, c.path), c.route);
    // Matched has already checked the outcome; this second lookup is for the segments, which mean
    // nothing without a match.
    if (router.Match(c.method, c.path, &m) != MatchOutcome::kMatched) continue;
    EXPECT_EQ(m.segments, c.segments);
  }
  // The permission table sees the segments the route was matched on.
  RouteMatch m;
  ASSERT_EQ(router.Match("POST", "/u%2Fa:pause", &m), MatchOutcome::kMatched);
  // Unlike `segments`, which is {"u", "a"} here, this list keeps the leading empty segment and the
  // verb.
  EXPECT_EQ(m.path_segments, (std::vector<std::string>{"", "u", "a:pause"}));
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::mux
