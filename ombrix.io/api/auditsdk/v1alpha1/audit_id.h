// Identities of audit records.
#pragma once

#include <string>

namespace ombrix::api::auditsdk::v1alpha1 {

// A random (version 4) UUID in its 36-character text form; safe from any thread.
std::string NewAuditID();

}  // namespace ombrix::api::auditsdk::v1alpha1
