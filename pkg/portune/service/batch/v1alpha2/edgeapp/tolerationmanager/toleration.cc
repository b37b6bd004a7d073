/*
 * Builds tolerations and adds one to a list unless its key is already there.
 */
#include "pkg/portune/service/batch/v1alpha2/edgeapp/tolerationmanager/toleration.h"

#include <string>

namespace vorn::portune::service::batch::v1alpha2::edgeapp::tolerationmanager {

Toleration CreateToleration(std::string_view key, std::string_view op, std::string_view effect) {
  Toleration t;
  t.set_key(std::string(key));
  t.set_operator_(std::string(op));
  t.set_effect(std::string(effect));
  return t;
}

bool HasTolerationKey(const Tolerations& tolerations, std::string_view key) {
  for (const Toleration& t : tolerations) {
    // An entry whose key is unset never matches, not even when an empty key is asked for.
    if (t.has_key() && t.key() == key) return true;
  }
  return false;
}

void AddToleration(Tolerations* tolerations, std::string_view key, std::string_view op, std::string_view effect) {
  // Only the key decides; an existing entry keeps its own operator and effect.
  if (HasTolerationKey(*tolerations, key)) return;
  *tolerations->Add() = CreateToleration(key, op, effect);
}

}  // namespace vorn::portune::service::batch::v1alpha2::edgeapp::tolerationmanager
