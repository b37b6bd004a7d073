// The OpenSSL handles and DER/PEM helpers the webhook's certificates use,
// under this package's names.
#pragma once

#include "pkg/utils/cert/x509.h"

namespace vorn::integration::kube::admission::tls {

using utils::cert::AddExtension;
using utils::cert::Bio;
using utils::cert::Bn;
using utils::cert::Cert;
using utils::cert::OpenSslError;
using utils::cert::ParseCertDer;
using utils::cert::ParsePrivateKeyDer;
using utils::cert::ParseSec1KeyDer;
using utils::cert::PemDecodeFirst;
using utils::cert::PemEncode;
using utils::cert::PKey;
using utils::cert::RandomSerial;

}  // namespace vorn::integration::kube::admission::tls
