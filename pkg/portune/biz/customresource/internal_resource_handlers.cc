/*
 * Maps a kind number to one of three handlers and builds those handlers from a
 * container-management client. Select dereferences the chosen pointer without a check, so all
 * three must be set before any call is routed.
 */
#include "pkg/portune/biz/customresource/internal_resource_handlers.h"

namespace vorn::portune::biz::customresource {

namespace ir = integration::internalresource;

InternalResourceHandler& InternalResourceHandlers::Select(int32_t kind) const {
  switch (kind) {
    case ir::kKindSecrets:
      return *secret;
    case ir::kKindConfigmaps:
      return *config_map;
    default:
      return *workload;
  }
}

InternalResourceHandlers QuarnInternalResourceHandlers(const integration::quarn::Client& client) {
  return {.secret = ir::SelectHandler(ir::kKindSecrets, client),
          .config_map = ir::SelectHandler(ir::kKindConfigmaps, client),
          .workload = ir::SelectHandler(0, client)};
}

}  // namespace vorn::portune::biz::customresource
