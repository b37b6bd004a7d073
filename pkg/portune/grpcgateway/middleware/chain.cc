/*
 * Nests the layers from last to first: {A, B} around h becomes A(B(h)), and no layers give h.
 */
#include "pkg/portune/grpcgateway/middleware/exchange.h"

namespace vorn::portune::grpcgateway::middleware {

Handler Chain(const std::vector<Middleware>& layers, Handler last) {
  Handler h = std::move(last);
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace vorn::portune::grpcgateway::middleware
