#include "pkg/portune/biz/batchnode/certs_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "pkg/portune/biz/batchnode/base64.h"
#include "quarn.io/api/v1alpha1/quarn_core.client_unimplemented.h"

namespace vorn::portune::biz::batchnode {
namespace {

namespace core = ::quarn::io::api::core::v1alpha1;

// A CA as the edge unit's installation keeps it: an EC P-256 key and a
// self-signed certificate, both DER.
struct TestCA {
  std::string cert_der;
  std::string key_der;
};

TestCA MakeCA() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("edge-ca"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  TestCA ca;
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  ca.cert_der.assign(reinterpret_cast<char*>(der), len);
  OPENSSL_free(der);
  der = nullptr;
  len = i2d_PrivateKey(key, &der);  // SEC 1 for an EC key
  ca.key_der.assign(reinterpret_cast<char*>(der), len);
  OPENSSL_free(der);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ca;
}

// Answers GetSecret from a table of secrets, or with a fixed failure.
class FakeCore : public ::quarn::io::api::v1alpha1::CoreClientUnimplemented {
 public:
  absl::Status GetSecret(utils::grpc::ClientCall*, const core::GetSecretRequest& request,
                         core::Secret* answer) override {
    requests.push_back(request);
    if (!failure.ok()) return failure;
    auto it = secrets.find(request.namespace_() + "/" + request.name());
    if (it == secrets.end()) return absl::Status(absl::StatusCode::kNotFound, "secret not found");
    *answer = it->second;
    return absl::OkStatus();
  }
  std::map<std::string, core::Secret> secrets;
  absl::Status failure = absl::OkStatus();
  std::vector<core::GetSecretRequest> requests;
};

struct Member {
  std::string content;
  mode_t type = 0;
  mode_t perm = 0;
  int64_t uid = -1, gid = -1;
  std::string uname, gname;
  time_t mtime = 0;
};

struct ReadArchive {
  int filter = 0;
  int format = 0;
  std::vector<std::string> order;
  std::map<std::string, Member> members;
};

ReadArchive ReadBack(const std::string& data) {
  ReadArchive out;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  EXPECT_EQ(archive_read_open_memory(reader.get(), data.data(), data.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    Member m;
    m.type = archive_entry_filetype(entry);
    m.perm = archive_entry_perm(entry);
    m.uid = archive_entry_uid(entry);
    m.gid = archive_entry_gid(entry);
    if (const char* u = archive_entry_uname(entry)) m.uname = u;
    if (const char* g = archive_entry_gname(entry)) m.gname = g;
    m.mtime = archive_entry_mtime(entry);
    m.content.resize(static_cast<size_t>(archive_entry_size(entry)));
    archive_read_data(reader.get(), m.content.data(), m.content.size());
    out.order.push_back(archive_entry_pathname(entry));
    out.members[archive_entry_pathname(entry)] = m;
  }
  out.filter = archive_filter_code(reader.get(), 0);
  out.format = archive_format(reader.get());
  return out;
}

class CertsArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ca_ = new TestCA(MakeCA()); }
  static void TearDownTestSuite() { delete ca_; }

  void PutCASecret(std::map<std::string, std::string> data) {
    core::Secret secret;
    for (auto& [k, v] : data) (*secret.mutable_data())[k] = v;
    core_.secrets["kubeedge/casecret"] = secret;
  }
  void PutGoodCASecret() {
    PutCASecret({{"cadata", absl::Base64Escape(ca_->cert_der)},
                 {"cakeydata", absl::Base64Escape(ca_->key_der)},
                 {"other", "ignored"}});
  }

  static TestCA* ca_;
  FakeCore core_;
  domainobj::keys::CallContext ctx_;
};
TestCA* CertsArchiveTest::ca_ = nullptr;

TEST_F(CertsArchiveTest, GzipUstarWithTheThreeMembers) {
  PutGoodCASecret();
  const time_t before = std::time(nullptr);
  absl::StatusOr<std::string> data = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
  const time_t after = std::time(nullptr);
  ASSERT_TRUE(data.ok()) << data.status();
  ASSERT_EQ(core_.requests.size(), 1u);
  EXPECT_EQ(core_.requests[0].cluster(), "member-1");
  EXPECT_EQ(core_.requests[0].namespace_(), "kubeedge");
  EXPECT_EQ(core_.requests[0].name(), "casecret");

  ReadArchive got = ReadBack(*data);
  EXPECT_EQ(got.filter, ARCHIVE_FILTER_GZIP);
  EXPECT_EQ(got.format, ARCHIVE_FORMAT_TAR_USTAR);
  ASSERT_EQ(got.order.size(), 3u);
  ASSERT_EQ(got.members.size(), 3u);
  for (const auto& [name, m] : got.members) {
    SCOPED_TRACE(name);
    EXPECT_EQ(m.type, AE_IFREG);
    EXPECT_EQ(m.perm, 0600);
    EXPECT_EQ(m.uid, 0);
    EXPECT_EQ(m.gid, 0);
    EXPECT_EQ(m.uname, "");
    EXPECT_EQ(m.gname, "");
    EXPECT_GE(m.mtime, before);
    EXPECT_LE(m.mtime, after);
  }
  EXPECT_EQ(got.members[kRootCAMember].content, EncodePEM("CERTIFICATE", ca_->cert_der));

  // The certificate is signed by the unit's CA and belongs to the key.
  const std::string& cert_pem = got.members[kServerCertMember].content;
  const std::string& key_pem = got.members[kServerKeyMember].content;
  EXPECT_TRUE(key_pem.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  BIO* cbio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cbio, nullptr, nullptr, nullptr);
  BIO_free(cbio);
  ASSERT_NE(cert, nullptr);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ca_->cert_der.data());
  X509* ca_cert = d2i_X509(nullptr, &p, static_cast<long>(ca_->cert_der.size()));
  ASSERT_NE(ca_cert, nullptr);
  EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(ca_cert)), 1);
  BIO* kbio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  BIO_free(kbio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EVP_PKEY_free(key);
  X509_free(ca_cert);
  X509_free(cert);
}

// The operator unpacks the archive with the ordinary tar tool.
TEST_F(CertsArchiveTest, TheTarToolUnpacksIt) {
  PutGoodCASecret();
  auto data = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
  ASSERT_TRUE(data.ok()) << data.status();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vorn-certs-" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  std::ofstream(dir / "response.tar", std::ios::binary) << *data;
  const std::string cmd = "tar -xzf " + (dir / "response.tar").string() + " -C " + (dir / "out").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* member : {kServerCertMember, kServerKeyMember, kRootCAMember}) {
    SCOPED_TRACE(member);
    const fs::path file = dir / "out" / member;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::remove_all(dir);
}

TEST_F(CertsArchiveTest, EveryArchiveHasANewCertificateAndTheSameCA) {
  PutGoodCASecret();
  auto first = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
  auto second = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
  ASSERT_TRUE(first.ok() && second.ok());
  ReadArchive a = ReadBack(*first), b = ReadBack(*second);
  EXPECT_NE(a.members[kServerCertMember].content, b.members[kServerCertMember].content);
  EXPECT_NE(a.members[kServerKeyMember].content, b.members[kServerKeyMember].content);
  EXPECT_EQ(a.members[kRootCAMember].content, b.members[kRootCAMember].content);
}

TEST_F(CertsArchiveTest, BadCASecretsFailWithInternal) {
  const std::string ca = absl::Base64Escape(ca_->cert_der);
  const std::string key = absl::Base64Escape(ca_->key_der);
  struct Case {
    std::map<std::string, std::string> data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"cadata", ca}}, "incomplete ca or ca key"},
      {{{"cakeydata", key}}, "incomplete ca or ca key"},
      {{}, "incomplete ca or ca key"},
      {{{"cadata", "no!base64"}, {"cakeydata", key}}, "decoding ca data error: illegal base64 data at input byte 2"},
      {{{"cadata", ca}, {"cakeydata", "abc"}}, "decoding ca key data error: illegal base64 data at input byte 0"},
  };
  for (const Case& c : cases) {
    PutCASecret(c.data);
    auto got = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(got.status().message(), c.message);
  }
  // Data that decodes but is no CA: signing fails.
  PutCASecret({{"cadata", absl::Base64Escape("not a certificate")}, {"cakeydata", key}});
  auto got = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(got.status().message(), "sign cert error: ")) << got.status();
}

TEST_F(CertsArchiveTest, SecretReadFailuresKeepTheServiceCode) {
  core_.failure = absl::Status(absl::StatusCode::kPermissionDenied, "no access");
  auto archive = GetKubeEdgeCertsBuffer(ctx_, core_, "member-1");
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(archive.status().message(), "get cert secret failed: rpc error: code = PermissionDenied desc = no access");

  auto token = GetKubeEdgeToken(ctx_, core_, "member-1");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(token.status().message(), "get batch node failed: rpc error: code = PermissionDenied desc = no access");
}

TEST_F(CertsArchiveTest, TokenIsDecodedWhenItIsBase64) {
  struct Case {
    std::optional<std::string> tokendata;
    std::string want;
  };
  const std::vector<Case> cases = {
      {absl::Base64Escape("h.e.p.s"), "h.e.p.s"},
      {"h.e.p.s", "h.e.p.s"},  // not base64: as it stands
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    core::Secret secret;
    if (c.tokendata) (*secret.mutable_data())["tokendata"] = *c.tokendata;
    core_.secrets["kubeedge/tokensecret"] = secret;
    auto got = GetKubeEdgeToken(ctx_, core_, "member-2");
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(core_.requests.back().cluster(), "member-2");
    EXPECT_EQ(core_.requests.back().name(), "tokensecret");
  }
}

}  // namespace
}  // namespace vorn::portune::biz::batchnode
