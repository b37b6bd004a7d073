#include "pkg/portune/grpcgateway/mux/router.h"

#include <gtest/gtest.h>

namespace vorn::portune::grpcgateway::mux {
namespace {

Route MakeRoute(std::string method, std::string path, std::string name) {
  Route r;
  r.http_method = std::move(method);
  r.path = *ParsePathTemplate(path);
  r.full_method = std::move(name);
  return r;
}

std::string Matched(const Router& router, std::string_view method, std::string_view path) {
  RouteMatch m;
  switch (router.Match(method, path, &m)) {
    case MatchOutcome::kMatched: return m.route->full_method;
    case MatchOutcome::kNotFound: return "404";
    case MatchOutcome::kMethodNotAllowed: return "501";
    case MatchOutcome::kBadPath: return "400";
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
  EXPECT_EQ(Matched(router, "GET", "/n/ns/pods/s/json"), "kind");
  // Same shape: the last registered.
  EXPECT_EQ(Matched(router, "GET", "/a/1"), "second");
  // Verbs.
  EXPECT_EQ(Matched(router, "POST", "/a/1:pause"), "pause");
  EXPECT_EQ(Matched(router, "POST", "/a/1"), "post");
  EXPECT_EQ(Matched(router, "POST", "/a/1:unknown"), "post");
  EXPECT_EQ(Matched(router, "POST", "/a/1%3Apause"), "post");
  EXPECT_EQ(Matched(router, "POST", "/c/nodes:batch"), "batch");
  EXPECT_EQ(Matched(router, "POST", "/a/:pause"), "404");
  // Deep wildcards yield to literals.
  EXPECT_EQ(Matched(router, "GET", "/f/readme"), "readme");
  EXPECT_EQ(Matched(router, "GET", "/f/a/b/c"), "deep");
  // A trailing slash is one more (empty) segment.
  EXPECT_EQ(Matched(router, "GET", "/a/"), "second");
  EXPECT_EQ(Matched(router, "GET", "/n/ns/services/s/json/"), "404");
  // Other methods.
  EXPECT_EQ(Matched(router, "DELETE", "/a/1"), "501");
  EXPECT_EQ(Matched(router, "GET", "/zzz"), "404");
  EXPECT_EQ(Matched(router, "GET", "/a/%zz"), "400");
  EXPECT_EQ(Matched(router, "GET", "a/1"), "400");
}

TEST(RouterTest, EncodedSlashKeepsTheSegmentCount) {
  Router router;
  router.Add(MakeRoute("GET", "/c/{cluster}/nodes", "nodes"));
  router.Add(MakeRoute("GET", "/c/{cluster}/{a}/nodes", "other"));
  RouteMatch m;
  ASSERT_EQ(router.Match("GET", "/c/x%2Fy/nodes", &m), MatchOutcome::kMatched);
  EXPECT_EQ(m.route->full_method, "nodes");
  EXPECT_EQ(m.segments, (std::vector<std::string>{"c", "x/y", "nodes"}));
  EXPECT_EQ(m.path_segments, (std::vector<std::string>{"", "c", "x/y", "nodes"}));
}

}  // namespace
}  // namespace vorn::portune::grpcgateway::mux
