#include "pkg/portune/biz/batchnode/certs_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "pkg/integration/quarn/call.h"
#include "pkg/integration/quarn/call_error.h"
#include "pkg/portune/biz/batchnode/base64.h"
#include "pkg/utils/cert/cert.h"
#include "pkg/utils/strings/strings.h"

namespace vorn::portune::biz::batchnode {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;

constexpr char kKubeEdgeNamespace[] = "kubeedge";

absl::StatusOr<core::Secret> GetSecret(const domainobj::keys::CallContext& ctx, QuarnCore& quarn,
                                       const std::string& cluster, const std::string& name,
                                       const std::string& failure) {
  core::GetSecretRequest request;
  request.set_cluster(cluster);
  request.set_namespace_(kKubeEdgeNamespace);
  request.set_name(name);
  core::Secret secret;
  integration::quarn::OutgoingCall call(ctx);
  if (absl::Status st = quarn.GetSecret(call.get(), request, &secret); !st.ok()) {
    return integration::quarn::CallError(st, failure);
  }
  return secret;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t AppendToString(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

}  // namespace

absl::StatusOr<std::string> GetKubeEdgeToken(const domainobj::keys::CallContext& ctx, QuarnCore& core,
                                             const std::string& cluster) {
  // The message names the batch node although the Secret failed; callers
  // match on it.
  absl::StatusOr<core::Secret> secret = GetSecret(ctx, core, cluster, "tokensecret", "get batch node failed");
  if (!secret.ok()) return secret.status();
  auto it = secret->data().find("tokendata");
  return utils::strings::AttemptDecodeBase64(it == secret->data().end() ? "" : it->second);
}

absl::StatusOr<ArchiveMembers> BuildCertsData(const google::protobuf::Map<std::string, std::string>& ca_data) {
  auto ca = ca_data.find("cadata");
  auto ca_key = ca_data.find("cakeydata");
  std::string ca_der, ca_key_der;
  if (ca != ca_data.end()) {
    absl::StatusOr<std::string> decoded = DecodeBase64(ca->second, Base64Alphabet::kStandard);
    if (!decoded.ok()) return absl::InternalError(absl::StrCat("decoding ca data error: ", decoded.status().message()));
    ca_der = *std::move(decoded);
  }
  if (ca_key != ca_data.end()) {
    absl::StatusOr<std::string> decoded = DecodeBase64(ca_key->second, Base64Alphabet::kStandard);
    if (!decoded.ok()) {
      return absl::InternalError(absl::StrCat("decoding ca key data error: ", decoded.status().message()));
    }
    ca_key_der = *std::move(decoded);
  }
  if (ca == ca_data.end() || ca_key == ca_data.end()) return absl::InternalError("incomplete ca or ca key");

  absl::StatusOr<utils::cert::IssuedCert> issued = utils::cert::Generate(ca_der, ca_key_der);
  if (!issued.ok()) return absl::InternalError(absl::StrCat("sign cert error: ", issued.status().message()));
  return ArchiveMembers{{kServerCertMember, issued->cert_pem},
                        {kServerKeyMember, issued->key_pem},
                        {kRootCAMember, EncodePEM("CERTIFICATE", ca_der)}};
}

absl::StatusOr<std::string> WriteTarToBuffer(const ArchiveMembers& members) {
  std::string buffer;
  std::unique_ptr<archive, ArchiveFree> writer(archive_write_new());
  if (writer == nullptr) return absl::InternalError("failed to create tar writer");
  archive* a = writer.get();
  if (archive_write_add_filter_gzip(a) != ARCHIVE_OK || archive_write_set_format_ustar(a) != ARCHIVE_OK ||
      // Whole blocks of the default size would pad the gzip stream; the
      // archive ends right after its end marker.
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open(a, &buffer, nullptr, AppendToString, nullptr) != ARCHIVE_OK) {
    return absl::InternalError(absl::StrCat("failed to create tar writer: ", ArchiveError(a)));
  }
  const std::time_t now = std::time(nullptr);
  for (const auto& [name, content] : members) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0600);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(entry.get(), now, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
      return absl::InternalError(absl::StrCat("failed to write ", name, " tar file header: ", ArchiveError(a)));
    }
    la_ssize_t written = archive_write_data(a, content.data(), content.size());
    if (written < 0 || static_cast<size_t>(written) != content.size()) {
      return absl::InternalError(absl::StrCat("failed to write ", name, " tar file: ", ArchiveError(a)));
    }
  }
  // Writes the end marker and flushes the gzip stream.
  if (archive_write_close(a) != ARCHIVE_OK) {
    return absl::InternalError(absl::StrCat("failed to close tar writer: ", ArchiveError(a)));
  }
  return buffer;
}

absl::StatusOr<std::string> GetKubeEdgeCertsBuffer(const domainobj::keys::CallContext& ctx, QuarnCore& core,
                                                   const std::string& cluster) {
  absl::StatusOr<core::Secret> secret = GetSecret(ctx, core, cluster, "casecret", "get cert secret failed");
  if (!secret.ok()) return secret.status();
  absl::StatusOr<ArchiveMembers> members = BuildCertsData(secret->data());
  if (!members.ok()) return members.status();
  return WriteTarToBuffer(*members);
}

}  // namespace vorn::portune::biz::batchnode
