// The edge toleration of the workspace-scoped workload model's pod templates.
#pragma once

#include <string_view>

#include "core/v1alpha2/deployment/deployment.pb.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace vorn::portune::service::batch::v1alpha2::edgeapp::tolerationmanager {

using Toleration = ::vorn::io::api::core::v1alpha2::deployment::Toleration;
using Tolerations = google::protobuf::RepeatedPtrField<Toleration>;

// Those three fields set; no value and no toleration seconds.
Toleration CreateToleration(std::string_view key, std::string_view op, std::string_view effect);

// Whether a toleration of the list has that key (one without a key never has).
bool HasTolerationKey(const Tolerations& tolerations, std::string_view key);

// Appends CreateToleration of the three texts unless a toleration with that
// key is there.
void AddToleration(Tolerations* tolerations, std::string_view key, std::string_view op, std::string_view effect);

}  // namespace vorn::portune::service::batch::v1alpha2::edgeapp::tolerationmanager
