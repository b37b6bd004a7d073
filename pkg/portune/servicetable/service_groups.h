// The rows of Services(), one function per API group and version family;
// Services() joins them in this order.
#pragma once

#include <vector>

#include "pkg/portune/servicetable/service_table.h"

namespace vorn::portune::servicetable {

std::vector<ApiService> CoreV1alpha1Services();
std::vector<ApiService> CoreV1alpha2Services();
std::vector<ApiService> CoreV1betaServices();
std::vector<ApiService> BatchServices();
std::vector<ApiService> SystemServices();

}  // namespace vorn::portune::servicetable
