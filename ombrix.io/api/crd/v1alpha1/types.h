// Every kind of ombrix.io/v1alpha1.
#pragma once

#include "ombrix.io/api/crd/v1alpha1/navigation_types.h"
#include "ombrix.io/api/crd/v1alpha1/product_types.h"
#include "ombrix.io/api/crd/v1alpha1/role_types.h"
#include "ombrix.io/api/crd/v1alpha1/workspace_types.h"
