// The toleration that lets a workload run on edge nodes despite their taint,
// over the Toleration of either API version's workload model.
#pragma once

#include <string>
#include <string_view>

#include "core/v1alpha1/deployment.pb.h"
#include "google/protobuf/repeated_ptr_field.h"

namespace vorn::integration::quarn {

template <class Toleration>
using TolerationsOf = google::protobuf::RepeatedPtrField<Toleration>;
using Tolerations = TolerationsOf<::vorn::io::api::core::v1alpha1::Toleration>;

// key = `key`, operator "Exists", effect "NoSchedule"; no value and no
// toleration seconds.
template <class Toleration>
Toleration CreateTolerationOf(std::string_view key) {
  Toleration t;
  t.set_key(std::string(key));
  t.set_operator_("Exists");
  t.set_effect("NoSchedule");
  return t;
}
::vorn::io::api::core::v1alpha1::Toleration CreateToleration(std::string_view key);

// The index of the first toleration whose key is set and equals `key`, else
// -1. A toleration without a key never matches.
template <class Toleration>
int HasTolerationKey(const TolerationsOf<Toleration>& tolerations, std::string_view key) {
  for (int i = 0; i < tolerations.size(); ++i) {
    const Toleration& t = tolerations.Get(i);
    if (t.has_key() && t.key() == key) return i;
  }
  return -1;
}

// Appends CreateToleration(key) unless a toleration with that key is there.
template <class Toleration>
void AddToleration(TolerationsOf<Toleration>* tolerations, std::string_view key) {
  if (HasTolerationKey(*tolerations, key) >= 0) return;
  *tolerations->Add() = CreateTolerationOf<Toleration>(key);
}

}  // namespace vorn::integration::quarn
