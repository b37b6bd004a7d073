// The toleration that lets a workload run on edge nodes despite their taint.
#pragma once

#include <string_view>

#include "core/v1alpha1/deployment.pb.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace vorn::integration::quarn {

using Tolerations = google::protobuf::RepeatedPtrField<::vorn::io::api::core::v1alpha1::Toleration>;

// key = `key`, operator "Exists", effect "NoSchedule"; no value and no
// toleration seconds.
::vorn::io::api::core::v1alpha1::Toleration CreateToleration(std::string_view key);

// The index of the first toleration whose key is set and equals `key`, else
// -1. A toleration without a key never matches.
int HasTolerationKey(const Tolerations& tolerations, std::string_view key);

// Appends CreateToleration(key) unless a toleration with that key is there.
void AddToleration(Tolerations* tolerations, std::string_view key);

}  // namespace vorn::integration::quarn
