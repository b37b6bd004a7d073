// Credentials that callers send through both doors of portune, at the
// highest verbosity, reach no log of any program of the sandbox and no audit
// record: portune, stewel and the stand-ins on loopback.
#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "core/v1beta1/rpc_edgeunits.client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;
using namespace std::chrono_literals;
namespace core = ::vorn::io::api::core::v1beta1;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Json Unit(const std::string& name, const std::string& password) {
  return {{"metadata", {{"name", name}}},
          {"spec",
           {{"clusterRef", "edge-1"},
            {"kubeedgeVersion", "v1.17.0"},
            {"customizeRepository",
             {{"helmRepo", "sandbox"},
              {"registry", "registry.sandbox.local"},
              {"username", "robot"},
              {"password", password},
              {"kubeedgeImageRepository", "registry.sandbox.local/kubeedge"}}}}}};
}

TEST(RedactionTest, NoCredentialReachesALogOrAnAuditRecord) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-redaction-e2e-" + std::to_string(::getpid()));
  SandboxRun run(dir.string(), "--log-level 10");
  ASSERT_TRUE(run.Ready()) << run.Output();
  ASSERT_EQ(run.Env("REST_READY"), "true") << run.Output();
  const std::string rest = run.Env("REST_URL");
  const std::string admin = run.Env("ADMIN_TOKEN");
  const std::string v1alpha1 = rest + "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/default";
  const std::string v1alpha2 = rest + "/apis/core.vorn.io/v1alpha2/workspaces/1/clusters/edge-1/namespaces/default";

  // Each value is told apart from everything else a log may hold.
  const std::string tag = std::to_string(::getpid());
  const std::string created = "Cr3ated-" + tag, updated = "Upd4ted-" + tag, direct = "D1rect-" + tag,
                    refused = "Refus3d-" + tag, secret_text = "S3cretText-" + tag, secret_bytes = "S3cretBytes-" + tag,
                    scoped = "Sc0ped-" + tag, raw = "R4wJson-" + tag;

  struct Call {
    std::string what, method, url;
    Json body;
  };
  Json refused_unit = Unit("redact-refused", refused);
  refused_unit["spec"]["clusterRef"] = "Not_A_Cluster";  // refused by validation: the error path logs
  const Json secret_json = {{"apiVersion", "v1"},
                            {"kind", "Secret"},
                            {"metadata", {{"name", "redact-raw"}, {"namespace", "default"}}},
                            {"stringData", {{"key", raw}}}};
  const std::vector<Call> calls = {
      {"edge unit create", "POST", rest + "/apis/core.vorn.io/v1beta1/edgeunits", Unit("redact-a", created)},
      {"edge unit update", "PUT", rest + "/apis/core.vorn.io/v1beta1/edgeunits/redact-a", Unit("redact-a", updated)},
      {"secret create", "POST", v1alpha1 + "/secrets",
       {{"secret",
         {{"metadata", {{"name", "redact-s1"}}},
          {"stringData", {{"password", secret_text}}},
          {"data", {{"token", absl::Base64Escape(secret_bytes)}}}}}}},
      {"scoped secret create", "POST", v1alpha2 + "/secrets",
       {{"secret", {{"metadata", {{"name", "redact-s2"}}}, {"stringData", {{"password", scoped}}}}}}},
      {"raw secret create", "POST", v1alpha1 + "/secrets/json", {{"data", secret_json.dump()}}},
  };
  for (const Call& c : calls) {
    HttpAnswer a = HttpCall(c.method, c.url, c.body.dump(), admin);
    EXPECT_NE(a.status, 0) << c.what << ": no answer";
    std::printf("%s: %d\n", c.what.c_str(), a.status);
  }
  HttpAnswer refused_answer = HttpCall("POST", rest + "/apis/core.vorn.io/v1beta1/edgeunits", refused_unit.dump(), admin);
  EXPECT_EQ(refused_answer.status, 400) << refused_answer.body;

  // The RPC door: an update with its own password.
  {
    auto channel = grpc::CreateChannel(run.Env("GRPC_ADDRESS"), grpc::InsecureChannelCredentials());
    core::EdgeUnitUpdateRequest req;
    req.set_name("redact-a");
    req.mutable_metadata()->set_name("redact-a");
    req.mutable_spec()->set_clusterref("edge-1");
    req.mutable_spec()->set_kubeedgeversion("v1.17.0");
    auto* repo = req.mutable_spec()->mutable_customizerepository();
    repo->set_helmrepo("sandbox");
    repo->set_registry("registry.sandbox.local");
    repo->set_username("robot");
    repo->set_password(direct);
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 20s);
    ctx.AddMetadata("authorization", "Bearer " + admin);
    core::EdgeUnit resp;
    grpc::Status st = core::NewEdgeUnitsClient(channel)->UpdateEdgeUnit(&ctx, req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
  }

  // stewel writes the unit's image pull secret into the member cluster from
  // the stored password; give it the time to do so, so its logs are read too.
  const std::string calls_url = run.Env("QUARN_CONTROL_URL") + "/calls";
  for (auto give_up = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(500ms)) {
    if (HttpCall("GET", calls_url).body.find("kubeedge-dockerconfig") != std::string::npos) break;
  }
  EXPECT_NE(HttpCall("GET", calls_url).body.find("kubeedge-dockerconfig"), std::string::npos)
      << "stewel wrote no image pull secret";

  // Audit delivery batches for about a second.
  const std::string audits_url = run.Env("OMBRIX_AUDITS_URL");
  std::string audits;
  for (auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(500ms)) {
    audits = HttpCall("GET", audits_url).body;
    if (audits.find("redact-refused") != std::string::npos && audits.find("UpdateEdgeUnit") != std::string::npos) break;
  }
  EXPECT_NE(audits.find("redact-a"), std::string::npos) << audits;
  EXPECT_NE(audits.find("redact-refused"), std::string::npos) << audits;
  run.Interrupt();

  std::vector<std::pair<std::string, std::string>> sources = {{"audit records", audits}};
  for (const auto& entry : fs::directory_iterator(dir / "logs")) {
    sources.push_back({entry.path().filename().string(), ReadFile(entry.path())});
  }
  ASSERT_GT(sources.size(), 3u);
  const std::string portune_log = ReadFile(dir / "logs" / "portune.log");
  EXPECT_NE(portune_log.find("/apis/core.vorn.io/v1beta1/edgeunits"), std::string::npos) << "no access log read";

  std::vector<std::string> values = {created, updated, direct, refused, secret_text, secret_bytes, scoped, raw, admin};
  for (const std::string& v : std::vector<std::string>(values)) {
    values.push_back(absl::Base64Escape(v));
    values.push_back(absl::Base64Escape("robot:" + v));
  }
  for (const auto& [name, text] : sources) {
    for (const std::string& v : values) EXPECT_EQ(text.find(v), std::string::npos) << name << " holds " << v;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
