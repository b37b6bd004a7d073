/*
 * Refreshes the version against a sandbox API server while its record is absent, created, updated
 * and deleted, then once more with a broken client configuration. A separate test, which needs no
 * server, covers the context that carries a replacement bearer token.
 */
#include "pkg/integration/ombrix/version.h"

#include <gtest/gtest.h>

#include "ombrix.io/api/crd/clientset/clientset.h"
#include "pkg/integration/ombrix/authorization_context.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace vorn::integration::ombrix {
namespace {

namespace v1 = ::ombrix::api::crd::v1alpha1;

TEST(FetchVornVersionFromGProduct, ReadsTheRecordAndAddsTheLeadingV) {
  auto s = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(s.ok()) << s.status();
  auto api = std::move(*s);
  sandbox::crds::RegisterOmbrixResources(*api);
  kubeclient::Config cfg;
  cfg.host = api->URL();
  auto cs = ::ombrix::api::crd::clientset::Clientset::NewForConfig(cfg);
  ASSERT_TRUE(cs.ok()) << cs.status();
  auto versions = (*cs)->OmbrixV1alpha1().GProductVersions();
  VornVersion version;

  // Nothing read yet: the initial value stays.
  auto missing = version.FetchFromGProduct(cfg);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(std::string(missing.message()).rfind("failed to get vorn version: ", 0), 0u) << missing;
  EXPECT_EQ(version.Get(), "latest");

  v1::GProductVersion record;
  record.metadata.name = "vorn";
  record.spec.gproduct = "vorn";
  auto created = versions.Create({}, record);
  ASSERT_TRUE(created.ok()) << created.status();
  // Keeps the server's answer, because its resource version goes back with the next Update. The
  // loop does the same after each update, so that the following one does not conflict.
  record = *created;
  // The check for a leading "v" is case-sensitive, so "V1.2.0" still gets one in front.
  struct Case {
    std::string stored, want;
  } cases[] = {{"1.2.0", "v1.2.0"}, {"v1.2.0", "v1.2.0"}, {"V1.2.0", "vV1.2.0"}, {"", "v"}};
  for (const auto& c : cases) {
    record.spec.version = c.stored;
    auto updated = versions.Update({}, record);
    ASSERT_TRUE(updated.ok()) << updated.status();
    record = *updated;
    ASSERT_TRUE(version.FetchFromGProduct(cfg).ok());
    EXPECT_EQ(version.Get(), c.want) << c.stored;
  }

  // A failed read keeps the last value.
  ASSERT_TRUE(versions.Delete({}, "vorn").ok());
  EXPECT_FALSE(version.FetchFromGProduct(cfg).ok());
  // The last case stored an empty version, so "v" is the value that must survive, not the initial
  // "latest".
  EXPECT_EQ(version.Get(), "v");

  // A rate with a zero burst makes client creation fail, so this refresh ends with the other error
  // prefix, before the record is asked for.
  kubeclient::Config bad = cfg;
  bad.qps = 5;
  bad.burst = 0;
  auto no_client = version.FetchFromGProduct(bad);
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(std::string(no_client.message()).rfind("failed to create ombrix version crd sdk: ", 0), 0u) << no_client;
}

TEST(ContextWithAuthorization, HidesTheCallersMetadataAndKeepsTheRest) {
  domainobj::keys::CallContext ctx;
  ctx.full_method = "/vorn.io.api.core.v1alpha2.Clusters/ListClusters";
  ctx.metadata.Add("authorization", "Bearer old");
  ctx.metadata.Add("is-admin", "true");
  ctx.deadline = std::chrono::system_clock::now() + std::chrono::seconds(5);
  // Both the old token and "is-admin" have to be gone afterwards, since the metadata are replaced
  // as a whole and not merged.
  auto next = ContextWithAuthorization(ctx, "Bearer new");
  ASSERT_EQ(next.metadata.Entries().size(), 1u);
  EXPECT_EQ(next.metadata.Entries()[0].key, "authorization");
  EXPECT_EQ(next.metadata.Entries()[0].value, "Bearer new");
  EXPECT_EQ(next.deadline, ctx.deadline);
  EXPECT_EQ(next.full_method, ctx.full_method);
  // The source context still has its two entries: the function changed a copy.
  EXPECT_EQ(ctx.metadata.Entries().size(), 2u);
}

}  // namespace
}  // namespace vorn::integration::ombrix
