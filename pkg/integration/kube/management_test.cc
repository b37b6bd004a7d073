/*
 * Tests the client builders against two kinds of server. A sandbox API server that answers shows
 * that a kubeconfig file yields clients with a working ConfigMap informer, that a kubeconfig text
 * reaches its member cluster, and which texts the errors carry. A peer that stays silent shows
 * that requests end by deadline. Both tests write a kubeconfig to a temporary directory named
 * after the process id.
 */
#include "pkg/integration/kube/management.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sandbox/kube/api_server.h"
#include "test/support/silent_peer.h"

namespace vorn::integration::kube {
namespace {

namespace sb = sandbox::kube;

class ManagementClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sb::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    config_.host = server_->URL();
    config_.bearer_token = "t0ken";
  }

  // The last request the server saw.
  sb::RequestRecord Last() {
    // An empty log fails the test but still returns a blank record, so back() is not called on an
    // empty list.
    auto log = server_->Requests();
    EXPECT_FALSE(log.empty());
    return log.empty() ? sb::RequestRecord{} : log.back();
  }

  std::unique_ptr<sb::ApiServer> server_;
  kubeclient::Config config_;
};

TEST_F(ManagementClientsTest, ManagementClientsFromKubeconfigAndMemberClientsFromText) {
  auto dir = std::filesystem::temp_directory_path() / ("mgmt-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "kubeconfig").string();
  std::ofstream(path) << server_->Kubeconfig();
  kubeclient::ConfigMap cm;
  cm.metadata.name = "api-permission-config";
  cm.metadata.namespace_ = "vorn-system";
  // The ConfigMap is created through a separate client before the informer exists, so the
  // informer's first listing can already find it.
  auto cs = kubeclient::Clientset::NewForConfig(config_);
  ASSERT_TRUE((*cs)->CoreV1().ConfigMaps("vorn-system").Create({}, cm).ok());

  std::stop_source stop;
  auto mc = NewManagementClients({.kubeconfig = path, .master = ""}, stop.get_token());
  ASSERT_TRUE(mc.ok()) << mc.status();
  auto cms = mc->kube_informer->ConfigMaps();
  // NewManagementClients starts the informer without waiting. The lister reads the informer's
  // cache, so without this wait the lookup below could run before the ConfigMap has arrived.
  ASSERT_TRUE(cms.Informer()->WaitForCacheSync(stop.get_token()));
  auto got = cms.Lister().Namespace("vorn-system").Get("api-permission-config");
  ASSERT_TRUE(got.ok()) << got.status();
  stop.request_stop();
  mc->kube_informer->Shutdown();

  // The missing file is an error even though a master is given: the override replaces the server
  // address, not the need for a readable kubeconfig.
  auto bad = NewManagementClients({.kubeconfig = "/nonexistent", .master = "http://x"}, stop.get_token());
  EXPECT_EQ(bad.status().message(),
            "failed to create rest.Config, params: {/nonexistent http://x}: stat /nonexistent: no such file or directory");

  server_->MemberCluster("m1");
  auto member = NewClientsetFromKubeconfig(server_->Kubeconfig("m1"));
  ASSERT_TRUE(member.ok()) << member.status();
  // The ConfigMap made above lives in the management cluster, so an empty list here shows that the
  // member cluster has its own objects. The server's log then confirms which cluster was asked.
  auto list = (*member)->CoreV1().ConfigMaps("").List({});
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->items.empty());
  EXPECT_EQ(Last().cluster, "m1");
  EXPECT_EQ(NewClientsetFromKubeconfig("").status().message(),
            "failed to create rest.Config: invalid configuration: no configuration has been provided, try setting "
            "KUBERNETES_MASTER environment variable");
  std::filesystem::remove_all(dir);
}

// The API server stopped: it takes connections and never answers. Requests
// end at the clients' request timeout, or sooner at their caller's deadline.
TEST(RequestTimeout, RequestsToAnAPIThatNeverAnswersEndAtTheRequestTimeout) {
  vorn::testsupport::SilentPeer peer;
  ASSERT_TRUE(peer.ok());
  const std::string kubeconfig = "apiVersion: v1\nkind: Config\nclusters:\n- name: s\n  cluster: {server: \"http://" +
                                 peer.Address() +
                                 "\"}\ncontexts:\n- name: s\n  context: {cluster: s, user: u}\ncurrent-context: s\n"
                                 "users:\n- name: u\n  user: {}\n";
  auto dir = std::filesystem::temp_directory_path() / ("silent-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "kubeconfig").string();
  std::ofstream(path) << kubeconfig;

  std::stop_source stop;
  auto mc = NewManagementClients({.kubeconfig = path, .master = "", .request_timeout = std::chrono::milliseconds(300)},
                                 stop.get_token());
  ASSERT_TRUE(mc.ok()) << mc.status();
  auto member = NewClientsetFromKubeconfig(kubeconfig, std::chrono::milliseconds(300));
  ASSERT_TRUE(member.ok()) << member.status();
  // Both clients run under three caller contexts: no deadline, 100 ms and 60 s. With the request
  // timeout at 300 ms, the 100 ms caller ends first by its own deadline, and the other two end at
  // 300 ms.
  for (kubeclient::Clientset* cs : {mc->kubecli.get(), member->get()}) {
    for (const kubeclient::Context& ctx : {kubeclient::Context::Background(), kubeclient::Context::WithTimeout(std::chrono::milliseconds(100)),
                               kubeclient::Context::WithTimeout(std::chrono::seconds(60))}) {
      const auto start = std::chrono::steady_clock::now();
      auto got = cs->CoreV1().ConfigMaps("vorn-system").Get(ctx, "api-permission-config");
      EXPECT_EQ(got.status().code(), absl::StatusCode::kDeadlineExceeded) << got.status();
      // The 30 s bound is far above 300 ms but below the caller's 60 s, so the last context would
      // fail here if only the caller's deadline counted.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
  }
  stop.request_stop();
  mc->kube_informer->Shutdown();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::integration::kube
