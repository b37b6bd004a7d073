// The YAML configuration readers: the programs' configuration files and
// kubeconfigs decode or fail with a status, never crash.
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/config/stewel_config.h"
#include "pkg/kubeclient/client/config.h"
#include "test/fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  vorn::domainobj::config::PortuneConfig portune;
  (void)vorn::domainobj::config::DecodePortuneConfig(text, portune);
  vorn::domainobj::config::StewelConfig stewel;
  (void)vorn::domainobj::config::DecodeStewelConfig(text, stewel);
  (void)vorn::kubeclient::ConfigFromKubeconfig(text, "/nonexistent");
  return 0;
}
