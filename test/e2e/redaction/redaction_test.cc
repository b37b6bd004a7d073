// Credentials that callers send through both doors of portune, at the
// highest verbosity, reach no log of any program of the sandbox and no audit
// record: portune, stewel and the stand-ins on loopback.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "core/v1beta1/rpc_edgeunits.client.h"
#include "pkg/kubeclient/machinery/json.h"
#include "pkg/utils/grpc/http2_transport.h"
#include "test/e2e/sandbox/sandbox_run.h"

namespace vorn::e2e {
namespace {

namespace fs = std::filesystem;
using kubeclient::Json;
using namespace std::chrono_literals;
namespace core = ::vorn::io::api::core::v1beta1;

// Reads in binary so the text is searched byte for byte as it was written. A path that cannot be
// opened gives an empty string and no error, so a caller that depends on the content has to check
// for something it expects in it.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The join token and the CA's certificate and key that the batch services
// read from the member cluster: each value as stored, decoded, the first line
// of its PEM form and each of its own lines; none while the cluster holds no
// such Secret.
std::vector<std::string> MemberCredentials(const std::string& member) {
  std::vector<std::string> out;
  for (const char* name : {"tokensecret", "casecret"}) {
    HttpAnswer got = HttpCall("GET", member + "/api/v1/namespaces/kubeedge/secrets/" + name);
    // A failed request or a body that is not JSON passes over this Secret and goes on to the
    // other, so the result may be partly filled or empty.
    if (got.status != 200 || !Json::accept(got.body)) continue;
    const Json secret = Json::parse(got.body);
    if (!secret.contains("data") || !secret["data"].is_object()) continue;
    for (const auto& [key, value] : secret["data"].items()) {
      std::string decoded;
      // Anything under 16 bytes is dropped: a text that short could turn up in a log by chance and
      // fail the search.
      if (!value.is_string() || !absl::Base64Unescape(value.get<std::string>(), &decoded) || decoded.size() < 16)
        continue;
      out.push_back(decoded);
      // PEM wraps its base64 body at 64 characters, so for a value stored as raw DER this prefix,
      // which covers its first 48 bytes, equals the first body line. The full base64 form is not
      // added here; the test derives it for every value.
      out.push_back(absl::Base64Escape(decoded).substr(0, 64));
      for (const std::string& line : std::vector<std::string>(absl::StrSplit(decoded, '\n'))) {
        // A log that escapes or splits line breaks would not hold a PEM text as one piece, so each
        // line is searched for alone. The BEGIN and END lines are left out because they hold
        // nothing of the key.
        if (line.size() >= 16 && !line.starts_with("-----")) out.push_back(line);
      }
    }
  }
  return out;
}

// Builds the body for both creating and updating over REST. It carries no resourceVersion, so an
// update has to add one, and the user name here must match the prefix used for the encoded search
// values at the end of the test.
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
  // The process id keeps the directories of concurrent runs apart.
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
  // With process id 4242 the first is Cr3ated-4242. No value contains another, so a hit in a log
  // points to the request that carried it.
  const std::string created = "Cr3ated-" + tag, updated = "Upd4ted-" + tag, direct = "D1rect-" + tag,
                    refused = "Refus3d-" + tag, secret_text = "S3cretText-" + tag, secret_bytes = "S3cretBytes-" + tag,
                    scoped = "Sc0ped-" + tag, raw = "R4wJson-" + tag, rewritten = "Rewr1tten-" + tag;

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
  // Any HTTP status passes, since refused calls must keep credentials out of the logs as well;
  // only status 0, no answer at all, counts as a failure. The status is printed so a run shows
  // which calls were accepted.
  auto send = [&](const std::vector<Call>& calls) {
    for (const Call& c : calls) {
      // A null body is sent as an empty payload; dumping it would send the text "null".
      HttpAnswer a = HttpCall(c.method, c.url, c.body.is_null() ? "" : c.body.dump(), admin);
      EXPECT_NE(a.status, 0) << c.what << ": no answer";
      std::printf("%s: %d\n", c.what.c_str(), a.status);
    }
  };
  // The order matters: redact-s1 is created before it is updated, and read after that, so the read
  // can bring the rewritten value back in an answer. The later updates need the redact-a unit
  // created here.
  send({
      {"edge unit create", "POST", rest + "/apis/core.vorn.io/v1beta1/edgeunits", Unit("redact-a", created)},
      {"secret create",
       "POST",
       v1alpha1 + "/secrets",
       {{"secret",
         {{"metadata", {{"name", "redact-s1"}}},
          {"stringData", {{"password", secret_text}}},
          {"data", {{"token", absl::Base64Escape(secret_bytes)}}}}}}},
      {"scoped secret create",
       "POST",
       v1alpha2 + "/secrets",
       {{"secret", {{"metadata", {{"name", "redact-s2"}}}, {"stringData", {{"password", scoped}}}}}}},
      {"raw secret create", "POST", v1alpha1 + "/secrets/json", {{"data", secret_json.dump()}}},
      {"secret update",
       "PUT",
       v1alpha1 + "/secrets/redact-s1",
       {{"secret", {{"metadata", {{"name", "redact-s1"}}}, {"stringData", {{"password", rewritten}}}}}}},
      {"secret read", "GET", v1alpha1 + "/secrets/redact-s1", nullptr},
      {"cluster-wide secret list", "GET", rest + "/apis/core.vorn.io/v1alpha1/clusters/edge-1/namespaces/secrets",
       nullptr},
      // Acts as the caller: the caller's token goes along to the container service.
      {"cloud shell",
       "POST",
       rest + "/apis/core.vorn.io/v1alpha1/cloudshells",
       {{"type", "bash"}, {"cluster", "edge-1"}, {"namespace", "default"}, {"podName", "res-web-0"}}},
  });
  // Updates name the version they replace.
  const std::string unit_url = rest + "/apis/core.vorn.io/v1beta1/edgeunits/redact-a";
  auto version = [&] {
    HttpAnswer got = HttpCall("GET", unit_url, "", admin);
    return Json::accept(got.body) ? Json::parse(got.body)["metadata"].value("resourceVersion", "") : "";
  };
  // stewel writes the unit too (finalizer, status): a conflict is tried again.
  HttpAnswer updated_answer;
  // Each attempt reads the version afresh, because the one that just met a conflict is stale. Any
  // answer other than a conflict ends the loop, including other errors, which the status check
  // below then reports.
  for (int i = 0; i < 10; ++i) {
    Json update = Unit("redact-a", updated);
    update["metadata"]["resourceVersion"] = version();
    updated_answer = HttpCall("PUT", unit_url, update.dump(), admin);
    if (updated_answer.body.find("the object has been modified") == std::string::npos) break;
  }
  EXPECT_EQ(updated_answer.status, 200) << updated_answer.body;
  HttpAnswer refused_answer =
      HttpCall("POST", rest + "/apis/core.vorn.io/v1beta1/edgeunits", refused_unit.dump(), admin);
  EXPECT_EQ(refused_answer.status, 400) << refused_answer.body;

  // The RPC door: an update with its own password.
  {
    auto transport =
        utils::grpc::NewHttp2Transport(run.Env("GRPC_ADDRESS")).value();
    absl::Status st;
    for (int i = 0; i < 10; ++i) {
      core::EdgeUnitUpdateRequest req;
      req.set_name("redact-a");
      req.mutable_metadata()->set_name("redact-a");
      req.mutable_metadata()->set_resourceversion(version());
      req.mutable_spec()->set_clusterref("edge-1");
      req.mutable_spec()->set_kubeedgeversion("v1.17.0");
      auto* repo = req.mutable_spec()->mutable_customizerepository();
      repo->set_helmrepo("sandbox");
      repo->set_registry("registry.sandbox.local");
      repo->set_username("robot");
      repo->set_password(direct);
      utils::grpc::ClientCall ctx;
      // The deadline is a point in time, so it is set anew for each attempt; set once before the
      // loop, all ten would share the same 20 seconds.
      ctx.set_deadline(std::chrono::system_clock::now() + 20s);
      ctx.AddMetadata("authorization", "Bearer " + admin);
      core::EdgeUnit resp;
      st = core::NewEdgeUnitsClient(transport)->UpdateEdgeUnit(&ctx, req, &resp);
      // A successful status has an empty message, so success leaves the loop here too.
      if (st.message().find("the object has been modified") == std::string::npos) break;
    }
    EXPECT_TRUE(st.ok()) << st.message();
  }

  // Batch joins hand out the member cluster's join token and certificates.
  const std::string batch = rest + "/apis/batch.vorn.io/v1alpha1/edgeunits/redact-a";
  // The batch node and the join config are created before the calls that read from them by name.
  send({
      {"batch node create",
       "POST",
       batch + "/batch-nodes",
       {{"metadata", {{"name", "redact-batch"}}}, {"spec", Json::object()}}},
      {"batch join help", "GET", batch + "/batch-nodes/redact-batch/join-help", nullptr},
      {"certificate archive", "GET", batch + "/batch-nodes/redact-batch/cert", nullptr},
      {"join config create",
       "POST",
       batch + "/join-config",
       {{"metadata", {{"name", "redact-join"}}}, {"spec", Json::object()}}},
      {"single join help", "GET", batch + "/join-config/redact-join/guid?node_name=redact-node", nullptr},
  });

  // stewel writes the unit's image pull secret into the member cluster from
  // the stored password; give it the time to do so, so its logs are read too.
  const std::string calls_url = run.Env("QUARN_CONTROL_URL") + "/calls";
  // The sleep sits in the loop's step, so a match leaves at once and only a miss waits half a
  // second.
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
    // Both texts must be in the same answer. On a timeout the last answer is kept, and the checks
    // below run on it.
    if (audits.find("redact-refused") != std::string::npos && audits.find("UpdateEdgeUnit") != std::string::npos) break;
  }
  EXPECT_NE(audits.find("redact-a"), std::string::npos) << audits;
  EXPECT_NE(audits.find("redact-refused"), std::string::npos) << audits;
  // Has to come before the interrupt, while the member cluster still answers.
  const std::vector<std::string> member_credentials = MemberCredentials(run.Env("KUBE_URL") + "/clusters/edge-1");
  ASSERT_TRUE(run.Interrupt().has_value());

  std::vector<std::pair<std::string, std::string>> sources = {{"audit records", audits}};
  for (const auto& entry : fs::directory_iterator(dir / "logs")) {
    sources.push_back({entry.path().filename().string(), ReadFile(entry.path())});
  }
  // The audit records plus at least three log files; without this, an empty log directory would
  // pass the search.
  ASSERT_GT(sources.size(), 3u);
  const std::string portune_log = ReadFile(dir / "logs" / "portune.log");
  EXPECT_NE(portune_log.find("/apis/core.vorn.io/v1beta1/edgeunits"), std::string::npos) << "no access log read";

  std::vector<std::string> values = {created,      updated, direct, refused,   secret_text,
                                     secret_bytes, scoped,  raw,    rewritten, admin};
  values.insert(values.end(), member_credentials.begin(), member_credentials.end());
  // Walks a copy, because appending to the vector being walked would invalidate its iterators. Ten
  // values with no member credentials become thirty.
  for (const std::string& v : std::vector<std::string>(values)) {
    values.push_back(absl::Base64Escape(v));
    // The form a docker config holds in its auth field: base64 of user name, colon and password.
    values.push_back(absl::Base64Escape("robot:" + v));
  }
  for (const auto& [name, text] : sources) {
    // An empty value is found at position 0 of every text, so an empty admin token fails here
    // rather than passing unnoticed.
    for (const std::string& v : values) EXPECT_EQ(text.find(v), std::string::npos) << name << " holds " << v;
  }
  // Not reached when an ASSERT ends the test early, which leaves the logs on disk; a failed EXPECT
  // still removes them.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn::e2e
