/*
 * Serves stored JSON responses and in-memory cloud shell records as handlers in the method table.
 * Put checks the JSON by parsing it into the method's response type but stores the text, and each
 * call parses that text again into its own response. Shells live in a map keyed by name, which the
 * create, get and delete handlers share. The handlers hold both stores by reference, so the stores
 * must outlive the table.
 */
#include "sandbox/quarn/canned_answers.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/util/json_util.h>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "sandbox/quarn/method_table.h"
#include "sandbox/quarn/methods.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;
namespace cs = ::quarn::io::api::cloudshell::v1alpha1;

namespace {

// Splits at the first slash and looks the service up under kQuarnPackage, so callers pass
// "Image/ListProjects" without a package. The generated pool knows only messages and services
// linked into the binary. A missing slash, an unknown service and an unknown method all give null.
const pb::MethodDescriptor* FindMethod(const std::string& method) {
  auto slash = method.find('/');
  if (slash == std::string::npos) return nullptr;
  const pb::ServiceDescriptor* svc =
      pb::DescriptorPool::generated_pool()->FindServiceByName(absl::StrCat(kQuarnPackage, ".", method.substr(0, slash)));
  return svc ? svc->FindMethodByName(method.substr(slash + 1)) : nullptr;
}

absl::Status ParseInto(const std::string& json, pb::Message& out) {
  pb::util::JsonParseOptions o;
  // A misspelled field name must fail in Put instead of silently vanishing from the answer.
  o.ignore_unknown_fields = false;
  auto st = pb::util::JsonStringToMessage(json, &out, o);
  if (!st.ok()) return absl::InvalidArgumentError(std::string(st.message()));
  return absl::OkStatus();
}

Handler Canned(CannedAnswers& canned, std::string method) {
  // The method name is captured by value because the handler outlives this call. The store is read
  // on every call, so an answer put after registration takes effect. With no answer stored, the
  // call succeeds and resp is left as it was passed in.
  return [&canned, method](const CallContext&, const pb::Message&, pb::Message& resp) -> grpc::Status {
    if (auto json = canned.Get(method)) {
      if (auto st = ParseInto(*json, resp); !st.ok()) return grpc::Status(grpc::StatusCode::INTERNAL, std::string(st.message()));
    }
    return grpc::Status::OK;
  };
}

}  // namespace

absl::Status CannedAnswers::Put(const std::string& method, const std::string& json) {
  const pb::MethodDescriptor* md = FindMethod(method);
  if (!md) return absl::NotFoundError(absl::StrCat("no method ", method));
  // The prototype belongs to the factory; New() makes an instance owned here. It serves only to
  // try the parse and is then dropped.
  std::unique_ptr<pb::Message> probe(pb::MessageFactory::generated_factory()->GetPrototype(md->output_type())->New());
  if (auto st = ParseInto(json, *probe); !st.ok()) {
    return absl::InvalidArgumentError(absl::StrCat(method, ": ", st.message()));
  }
  // Locked only once the JSON has passed, so a refused answer leaves the earlier one in place. An
  // accepted one replaces it.
  std::lock_guard lock(mu_);
  answers_[method] = json;
  return absl::OkStatus();
}

std::optional<std::string> CannedAnswers::Get(const std::string& method) const {
  std::lock_guard lock(mu_);
  auto it = answers_.find(method);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

CloudShell CloudShells::Create(const cs::CreateCloudShellRequest& req) {
  std::lock_guard lock(mu_);
  // Starts from the caller's data; the fields set below override whatever the caller put there.
  CloudShell shell = req.data();
  // The counter advances only for unnamed shells: the first becomes "cloudshell-1", and a named
  // one in between uses up no number.
  std::string name = shell.metadata().name().empty() ? absl::StrCat("cloudshell-", next_++) : shell.metadata().name();
  shell.mutable_metadata()->set_name(name);
  shell.mutable_metadata()->set_cluster(req.cluster());
  shell.mutable_metadata()->set_namespace_(req.namespace_());
  shell.mutable_metadata()->set_creationtimestamp(absl::ToUnixSeconds(absl::Now()));
  // Stores the enum value's name as text, not its number.
  shell.mutable_spec()->set_command_action(cs::CloudShellType_Name(req.type()));
  shell.mutable_status()->set_phase("Ready");
  shell.mutable_status()->set_access_url(absl::StrCat("/apis/cloudshell/v1alpha1/", name));
  shells_[name] = shell;
  return shell;
}

std::optional<CloudShell> CloudShells::Get(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = shells_.find(name);
  if (it == shells_.end()) return std::nullopt;
  return it->second;
}

bool CloudShells::Delete(const std::string& name) {
  std::lock_guard lock(mu_);
  return shells_.erase(name) > 0;
}

void RegisterCannedMethods(MethodTable& t, CannedAnswers& canned, CloudShells& shells) {
  for (const char* m : {"DetectCorvale", "ListRegistries", "ListProjects", "ListRepositories", "ListArtifacts"}) {
    // The key must be spelled exactly as it is given to Put, since Get looks it up without any
    // matching rules.
    t.AddUntyped("Image", m, Canned(canned, absl::StrCat("Image/", m)));
  }
  t.AddUntyped("veyra", "QueryPublicRangeUsage", Canned(canned, "veyra/QueryPublicRangeUsage"));
  t.AddUntyped("ClusterSetting", "ListGPUSetting", Canned(canned, "ClusterSetting/ListGPUSetting"));

  t.Add<cs::CreateCloudShellRequest, cs::CloudShell>(
      "CloudShell", "CreateCloudShell",
      [&shells](const CallContext&, const cs::CreateCloudShellRequest& req, cs::CloudShell& resp) {
        resp = shells.Create(req);
        return grpc::Status::OK;
      });
  t.Add<cs::GetCloudShellRequest, cs::CloudShell>(
      "CloudShell", "GetCloudShell", [&shells](const CallContext&, const cs::GetCloudShellRequest& req, cs::CloudShell& resp) {
        auto shell = shells.Get(req.name());
        if (!shell) return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("cloudshell ", req.name(), " not found"));
        // Get returned a copy, so moving from it leaves the stored record intact.
        resp = std::move(*shell);
        return grpc::Status::OK;
      });
  t.Add<cs::DeleteCloudShellRequest, pb::Empty>(
      "CloudShell", "DeleteCloudShell", [&shells](const CallContext&, const cs::DeleteCloudShellRequest& req, pb::Empty&) {
        // Erasing reports whether a record existed, so a second delete of the same name answers
        // NOT_FOUND.
        if (!shells.Delete(req.name())) {
          return grpc::Status(grpc::StatusCode::NOT_FOUND, absl::StrCat("cloudshell ", req.name(), " not found"));
        }
        return grpc::Status::OK;
      });
}

}  // namespace vorn::sandbox::quarn
