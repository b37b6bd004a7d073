/*
 * Checks that building each batch service reads the product version again. A sandbox API server
 * stands in for the management cluster, and a log sink collects what the reads complain about. The
 * first pass runs with no version record, so each build must log one failure and leave the version
 * alone. The second stores a different version before each build and expects it back with no error
 * logged.
 */
#include "cmd/portune/app/serve_batchnode.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "glog/logging.h"
#include "ombrix.io/api/crd/clientset/clientset.h"
#include "sandbox/crds/register.h"
#include "sandbox/kube/api_server.h"

namespace vorn::cmd::portune {
namespace {

namespace v1 = ::ombrix::api::crd::v1alpha1;

// Registers itself with glog for as long as it lives. The destructor has to unregister it, or glog
// would go on calling a destroyed object.
class ErrorLines : public google::LogSink {
 public:
  ErrorLines() { google::AddLogSink(this); }
  ~ErrorLines() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*, const char* message,
            size_t length) override {
    // Keeps ERROR lines alone; infos, warnings and fatals are dropped.
    if (severity != google::GLOG_ERROR) return;
    // glog calls send on whichever thread is logging, so the lines are guarded by a mutex.
    std::lock_guard lock(mu_);
    // Copies by length, because the text glog hands over need not end in a null character.
    lines_.emplace_back(message, length);
  }
  // The lines that begin with `prefix`, then forgets all.
  std::vector<std::string> Take(const std::string& prefix) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& l : lines_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    // Drops the lines that did not match as well, so the next Take sees only what was logged after
    // this one.
    lines_.clear();
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The product version is read as each batch service is built, from the
// management cluster the platform names; a missing record is logged and the
// version stays.
TEST(ServeBatchServices, EachReadsTheProductVersionAsItIsBuilt) {
  auto s = sandbox::kube::ApiServer::Start({});
  ASSERT_TRUE(s.ok()) << s.status();
  auto api = std::move(*s);
  sandbox::crds::RegisterOmbrixResources(*api);
  auto kube = std::make_shared<integration::kube::ManagementClients>();
  kube->rest_config.host = api->URL();
  integration::platform::Integrations platform;
  platform.kube = kube;
  auto cs = ::ombrix::api::crd::clientset::Clientset::NewForConfig(kube->rest_config);
  ASSERT_TRUE(cs.ok()) << cs.status();
  auto versions = (*cs)->OmbrixV1alpha1().GProductVersions();

  // `stored` goes into the record's spec.version and `want` is what Get must then return: "1.0.1"
  // comes back as "v1.0.1", while "v1.0.2" already has its "v" and stays unchanged.
  struct Case {
    const char* name;
    BatchNodeServe serve;
    const char* service;
    std::string stored, want;
  } cases[] = {
      {"batch nodes v1alpha1", ServeBatchNodesV1alpha1, "vorn.io.api.batch.v1alpha1.BatchNodes", "1.0.1", "v1.0.1"},
      {"batch nodes v1alpha2", ServeBatchNodesV1alpha2, "vorn.io.api.batch.v1alpha2.BatchNodes", "v1.0.2", "v1.0.2"},
      {"single join configs", ServeSingleJoinConfigs, "vorn.io.api.batch.v1alpha1.SingleJoinConfigs", "1.0.3",
       "v1.0.3"},
  };
  ErrorLines errors;
  for (const auto& c : cases) {
    vorn::portune::grpcserver::ServiceRegistry registry;
    c.serve(registry, c.service, platform, nullptr);
    const auto failed = errors.Take("fetch vorn version failed: ");
    // Exactly one line per build: none would mean the read was skipped, two that it was made or
    // logged twice.
    ASSERT_EQ(failed.size(), 1u) << c.name;
    EXPECT_TRUE(failed[0].starts_with("fetch vorn version failed: failed to get vorn version: ")) << failed[0];
    // "latest" is the value held before any read has succeeded, so a failed read must not clear or
    // replace it.
    EXPECT_EQ(platform.vorn_version->Get(), "latest") << c.name;
  }

  v1::GProductVersion record;
  record.metadata.name = "vorn";
  record.spec.gproduct = "vorn";
  auto created = versions.Create({}, record);
  ASSERT_TRUE(created.ok()) << created.status();
  // Carries on from the object the server returned, so that the next Update is sent with its
  // current metadata; the loop does the same after each update.
  record = *created;
  for (const auto& c : cases) {
    record.spec.version = c.stored;
    auto updated = versions.Update({}, record);
    ASSERT_TRUE(updated.ok()) << updated.status();
    record = *updated;
    vorn::portune::grpcserver::ServiceRegistry registry;
    c.serve(registry, c.service, platform, nullptr);
    EXPECT_EQ(errors.Take("fetch vorn version failed: "), std::vector<std::string>{}) << c.name;
    // The stored versions differ from case to case, so a build that skipped its read would show
    // the previous one: "v1.0.1" where "v1.0.2" is wanted.
    EXPECT_EQ(platform.vorn_version->Get(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vorn::cmd::portune
