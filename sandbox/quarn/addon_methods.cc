// The Addon service: Helm repositories and releases.
#include "quarn.io/api/addon/v1alpha1/helmrelease.pb.h"
#include "quarn.io/api/addon/v1alpha1/helmrepo.pb.h"
#include "sandbox/quarn/helm_store.h"
#include "sandbox/quarn/list_query.h"
#include "sandbox/quarn/methods.h"

namespace vorn::sandbox::quarn {

namespace addon = ::quarn::io::api::addon::v1alpha1;

namespace {

// Answers the Addon calls out of a HelmStore. Each handler turns request fields into a store call
// and copies the result, or the store's error status, into the response; nothing is kept between
// calls here. Both list calls pass what the store returns through NameWanted and then Page.
// NameWanted looks for name and fuzzy_name alike as case-sensitive substrings and wants both when
// both are set: "ng" and "edge" take "nginx-edge" but not "nginx". An empty filter lets every name
// pass.
template <class T>
bool NameWanted(const T& item, const std::string& name, const std::string& fuzzy) {
  const std::string& n = item.metadata().name();
  return (name.empty() || n.find(name) != std::string::npos) && (fuzzy.empty() || n.find(fuzzy) != std::string::npos);
}

}  // namespace

// The handlers hold the store by reference, so it must outlive the table they are added to.
void RegisterAddonMethods(MethodTable& t, HelmStore& helm) {
  const std::string s = "Addon";
  t.Add<addon::ListHelmReposRequest, addon::ListHelmReposResponse>(
      s, "ListHelmRepos", [&helm](const CallContext&, const addon::ListHelmReposRequest& req, addon::ListHelmReposResponse& resp) {
        std::vector<HelmRepo> repos;
        for (auto& r : helm.Repos(req.cluster())) {
          if (NameWanted(r, req.name(), req.fuzzy_name())) repos.push_back(std::move(r));
        }
        // Paging comes after the name filter, so that pages are cut from the matching repositories
        // and not from everything the cluster has.
        for (auto& r : Page(repos, req.page(), req.page_size(), resp.mutable_pagination())) *resp.add_items() = std::move(r);
        return grpc::Status::OK;
      });
  t.Add<addon::RefreshHelmRepoRequest, addon::HelmRepo>(
      s, "RefreshHelmRepo", [&helm](const CallContext&, const addon::RefreshHelmRepoRequest& req, addon::HelmRepo& resp) {
        return helm.RefreshRepo(req.cluster(), req.name(), resp);
      });
  t.Add<addon::ListHelmReleasesRequest, addon::ListHelmReleasesResponse>(
      s, "ListHelmReleases",
      [&helm](const CallContext&, const addon::ListHelmReleasesRequest& req, addon::ListHelmReleasesResponse& resp) {
        std::vector<HelmRelease> releases;
        for (auto& r : helm.List(req.cluster(), req.namespace_())) {
          if (NameWanted(r, req.name(), req.fuzzy_name())) releases.push_back(std::move(r));
        }
        for (auto& r : Page(releases, req.page(), req.page_size(), resp.mutable_pagination())) *resp.add_items() = std::move(r);
        return grpc::Status::OK;
      });
  t.Add<addon::GetHelmReleaseRequest, addon::HelmRelease>(
      s, "GetHelmRelease", [&helm](const CallContext&, const addon::GetHelmReleaseRequest& req, addon::HelmRelease& resp) {
        auto r = helm.Get(req.cluster(), req.namespace_(), req.name());
        // The result is tested before it is dereferenced below; an absent release ends here and
        // leaves the response empty.
        if (!r) return grpc::Status(grpc::StatusCode::NOT_FOUND, "release: not found");
        resp = std::move(*r);
        return grpc::Status::OK;
      });
  t.Add<addon::CreateHelmReleaseRequest, addon::CreateHelmReleaseResponse>(
      s, "CreateHelmRelease",
      [&helm](const CallContext&, const addon::CreateHelmReleaseRequest& req, addon::CreateHelmReleaseResponse& resp) {
        // The fields are filled by position, and most are strings: a swapped pair would still
        // compile and install the wrong thing.
        ReleaseInstall in{req.cluster(), req.namespace_(), req.repo(), req.chart().chart_name(), req.chart().version(),
                          req.chart().release_name(), req.chart().values(), req.create_namespace()};
        if (auto st = helm.Install(in); !st.ok()) return st;
        resp.set_cluster(in.cluster);
        resp.set_namespace_(in.namespace_);
        resp.set_release_name(in.release);
        return grpc::Status::OK;
      });
  t.Add<addon::UpdateHelmReleaseRequest, addon::UpdateHelmReleaseResponse>(
      s, "UpdateHelmRelease",
      [&helm](const CallContext&, const addon::UpdateHelmReleaseRequest& req, addon::UpdateHelmReleaseResponse& resp) {
        // The request's own name wins over the chart's release name: "api" with chart release
        // "web" upgrades "api", while an empty name upgrades "web".
        std::string release = req.name().empty() ? req.chart().release_name() : req.name();
        // The last field, create_namespace in the install call, is fixed to false here, whatever
        // the request's install flag says.
        ReleaseInstall in{req.cluster(), req.namespace_(), req.repo(), req.chart().chart_name(), req.chart().version(),
                          release, req.chart().values(), false};
        if (auto st = helm.Upgrade(in, req.install()); !st.ok()) return st;
        resp.set_cluster(in.cluster);
        resp.set_namespace_(in.namespace_);
        resp.set_release_name(in.release);
        return grpc::Status::OK;
      });
  t.Add<addon::DeleteHelmReleaseRequest, addon::DeleteHelmReleaseResponse>(
      s, "DeleteHelmRelease",
      [&helm](const CallContext&, const addon::DeleteHelmReleaseRequest& req, addon::DeleteHelmReleaseResponse& resp) {
        // A failed uninstall returns before the response is filled; on success the answer repeats
        // the request's own identifiers.
        if (auto st = helm.Uninstall(req.cluster(), req.namespace_(), req.name()); !st.ok()) return st;
        resp.set_cluster(req.cluster());
        resp.set_namespace_(req.namespace_());
        resp.set_release_name(req.name());
        return grpc::Status::OK;
      });
}

}  // namespace vorn::sandbox::quarn
