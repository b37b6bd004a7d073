/*
 * Fixes the header's toleration template to the v1alpha1 message behind a plain, non-template
 * function.
 */
#include "pkg/integration/quarn/toleration.h"

namespace vorn::integration::quarn {

::vorn::io::api::core::v1alpha1::Toleration CreateToleration(std::string_view key) {
  return CreateTolerationOf<::vorn::io::api::core::v1alpha1::Toleration>(key);
}

}  // namespace vorn::integration::quarn
