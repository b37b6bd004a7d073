// Between the member cluster's object and the API's view of an edge
// application: overriders as a client edits them, the Deployment template's
// parts every operation reads, and the rows of the target node groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "pkg/portune/biz/edgeapp/application/image_path.h"
#include "pkg/utils/slices/paging.h"

namespace vorn::portune::biz::edgeapp {

// Stored image overrider from the API's configuration: an index becomes the
// predicate's path; no index, no predicate.
template <class M>
typename M::ImageOverrider ToImageOverrider(const typename M::ImageConfiguration& conf) {
  typename M::ImageOverrider out;
  out.set_component(conf.component());
  out.set_operator_(conf.operator_());
  if (conf.has_value()) out.set_value(conf.value());
  if (conf.has_containerindex()) out.mutable_predicate()->set_path(ContainerPath(conf.containerindex()));
  return out;
}

// The API's configurations of stored image overriders; the first unreadable
// path ends the conversion. Component and operator are always set: the
// answer's message requires them.
template <class M>
absl::StatusOr<google::protobuf::RepeatedPtrField<typename M::ImageConfiguration>> ToImageConfigurations(
    const google::protobuf::RepeatedPtrField<typename M::ImageOverrider>& overriders) {
  google::protobuf::RepeatedPtrField<typename M::ImageConfiguration> out;
  for (const auto& o : overriders) {
    typename M::ImageConfiguration* conf = out.Add();
    conf->set_component(o.component());
    conf->set_operator_(o.operator_());
    if (o.has_value()) conf->set_value(o.value());
    if (o.has_predicate() && o.predicate().has_path()) {
      absl::StatusOr<int32_t> index = ContainerIndex(o.predicate().path());
      if (!index.ok()) return index.status();
      conf->set_containerindex(*index);
    }
  }
  return out;
}

template <class M>
typename M::Overrider ToOverrider(const typename M::OverriderConfiguration& conf) {
  typename M::Overrider out;
  for (const auto& image : conf.imageconfigurations()) *out.add_imageoverriders() = ToImageOverrider<M>(image);
  if (conf.has_replicas()) out.set_replicas(conf.replicas());
  *out.mutable_envoverriders() = conf.envconfigurations();
  *out.mutable_commandoverriders() = conf.commandconfigurations();
  *out.mutable_argsoverriders() = conf.argsconfigurations();
  *out.mutable_resourcesoverriders() = conf.resourceconfigurations();
  return out;
}

template <class M>
absl::StatusOr<typename M::OverriderConfiguration> ToOverriderConfiguration(const typename M::Overrider& o) {
  auto images = ToImageConfigurations<M>(o.imageoverriders());
  if (!images.ok()) return images.status();
  typename M::OverriderConfiguration out;
  *out.mutable_imageconfigurations() = *std::move(images);
  if (o.has_replicas()) out.set_replicas(o.replicas());
  *out.mutable_envconfigurations() = o.envoverriders();
  *out.mutable_commandconfigurations() = o.commandoverriders();
  *out.mutable_argsconfigurations() = o.argsoverriders();
  *out.mutable_resourceconfigurations() = o.resourcesoverriders();
  return out;
}

// The first manifest of a stored application, which every reading operation
// works on; Internal naming what the object lacks.
template <class M>
absl::StatusOr<const typename M::Manifest*> StoredManifest(const typename M::EdgeApplication& app) {
  if (app.spec().workloadtemplate().manifests().empty()) {
    return absl::InternalError("the stored edge application has no spec.workloadTemplate.manifests");
  }
  const auto& manifest = app.spec().workloadtemplate().manifests(0);
  if (!manifest.spec().has_template_()) {
    return absl::InternalError("the stored edge application has no spec.workloadTemplate.manifests[0].spec.template");
  }
  return &manifest;
}

template <class Manifest>
std::vector<std::string> CurrentImages(const Manifest& manifest) {
  std::vector<std::string> images;
  for (const auto& c : manifest.spec().template_().spec().containers()) images.push_back(c.image());
  return images;
}

// One row per target node group, in the application's order: the Deployment
// the group runs, its replicas and condition, and its images after the
// group's image overrides. A target without overriders overrides nothing.
template <class M>
absl::StatusOr<std::vector<typename M::TargetNodeGroupInstance>> TargetNodeGroupInstances(
    const typename M::EdgeApplication& app, const typename M::Manifest& manifest) {
  std::vector<typename M::TargetNodeGroupInstance> out;
  const auto& targets = app.spec().workloadscope().targetnodegroups();
  if (targets.empty()) return out;
  if (!manifest.metadata().has_name()) {
    return absl::InternalError("the stored edge application's manifest has no metadata.name");
  }
  const std::vector<std::string> current = CurrentImages(manifest);
  for (const auto& target : targets) {
    const typename M::WorkloadStatus* status = nullptr;
    for (const auto& ws : app.status().workloadstatus()) {
      if (absl::EndsWith(ws.identifier().name(), target.name())) {
        status = &ws;
        break;
      }
    }
    auto confs = ToImageConfigurations<M>(target.overriders().imageoverriders());
    if (!confs.ok()) return confs.status();
    auto images = M::Engine::GetNewImage(current, *confs);
    if (!images.ok()) return images.status();
    typename M::TargetNodeGroupInstance row;
    row.set_deploymentname(absl::StrCat(manifest.metadata().name(), "-", target.name()));
    row.set_nodegroupname(target.name());
    if (target.overriders().has_replicas()) {
      row.set_replicas(target.overriders().replicas());
    } else if (manifest.spec().has_replicas()) {
      row.set_replicas(manifest.spec().replicas());
    } else {
      row.set_replicas(1);
    }
    row.set_status(status != nullptr && status->has_conditions() ? status->conditions()
                                                                 : static_cast<decltype(row.status())>(0));
    for (auto& image : *images) row.add_images(std::move(image));
    out.push_back(std::move(row));
  }
  return out;
}

// The rows whose node group's name holds `fuzzy_name` (all when it is
// empty), and the window of them a page shows.
template <class Row>
std::vector<Row> FilterByGroupName(std::vector<Row> rows, const std::string& fuzzy_name) {
  if (fuzzy_name.empty()) return rows;
  std::erase_if(rows, [&](const Row& r) { return r.nodegroupname().find(fuzzy_name) == std::string::npos; });
  return rows;
}

template <class Row>
std::vector<Row> PageWindow(const std::vector<Row>& rows, int32_t page, int32_t page_size) {
  utils::slices::OffsetLimit ol = utils::slices::ToOffsetLimit(page, page_size);
  return utils::slices::PageList(rows, ol.offset, ol.limit);
}

}  // namespace vorn::portune::biz::edgeapp
