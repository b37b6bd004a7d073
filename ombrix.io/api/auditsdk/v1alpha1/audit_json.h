// The JSON line of an audit record: keys in field order, every key written,
// strings escaped as the audit service's other clients escape them.
#pragma once

#include <string>

#include "ombrix.io/api/auditsdk/v1alpha1/types/types.h"

namespace ombrix::api::auditsdk::v1alpha1 {

// One compact JSON object, without the line feed.
std::string AuditJSON(const types::Audit& record);

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, in the
// local zone ("Z" for UTC); an unset time is "0001-01-01T00:00:00Z".
std::string FormatTime(const types::Time& t);

}  // namespace ombrix::api::auditsdk::v1alpha1
