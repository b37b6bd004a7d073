/*
 * Tests generated certificates, the loader that keeps them in a Kubernetes Secret and the loader
 * that reads them from files. Generation hands back DER bytes, which the tests parse with OpenSSL,
 * store in a Secret, or wrap as PEM before writing to disk. The Secret tests talk to a sandbox API
 * server started by their fixture. Failure cases match only the start of a message, leaving the
 * underlying cause free to vary.
 */
#include <openssl/ec.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/integration/kube/admission/tls/certs.h"
#include "pkg/integration/kube/admission/tls/load_tls.h"
#include "pkg/integration/kube/admission/tls/openssl_util.h"
#include "sandbox/kube/api_server.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vorn::integration::kube::admission::tls {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using kubeclient::Clientset;
using kubeclient::Config;
using kubeclient::Context;
using kubeclient::Secret;

// Collects the DNS entries of the subject alternative name extension in certificate order,
// skipping other entry types. X509_get_ext_d2i returns null when the extension is absent, in which
// case the loop does not run and the result is empty. The decoded list belongs to the caller, so
// the names are copied out before it is freed.
std::vector<std::string> DnsNames(X509* cert) {
  std::vector<std::string> names;
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS) names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName)));
  }
  GENERAL_NAMES_free(sans);
  return names;
}

// ASN1_INTEGER_get yields -1 for a serial that does not fit a long, which turns into the largest
// uint64_t here. Comparisons are meaningful only for serials that fit.
uint64_t Serial(X509* cert) { return ASN1_INTEGER_get(X509_get0_serialNumber(cert)); }

TEST(GenerateCerts, CaAndServerCertificateAsDescribed) {
  auto certs = GenerateCerts({"global-admission-certs", "vorn-portune", "vorn-system"});
  ASSERT_TRUE(certs.ok()) << certs.status();
  auto ca = ParseCertDer(certs->ca_der);
  auto server = ParseCertDer(certs->cert_der);
  ASSERT_TRUE(ca.ok() && server.ok());
  // The CA's serial is a fixed 1024, unlike the server certificate's, which is compared across two
  // runs at the end.
  EXPECT_EQ(Serial(ca->get()), 1024u);
  // X509_check_ca has several non-zero results for looser kinds of CA; 1 means that the basic
  // constraints extension marks it as one.
  EXPECT_EQ(X509_check_ca(ca->get()), 1);
  EXPECT_EQ(X509_check_ca(server->get()), 0);
  char buf[128];
  X509_NAME_oneline(X509_get_subject_name(ca->get()), buf, sizeof buf);
  EXPECT_STREQ(buf, "/CN=vorn");
  X509_NAME_oneline(X509_get_subject_name(server->get()), buf, sizeof buf);
  EXPECT_STREQ(buf, "/O=vorn/CN=vorn");
  // ElementsAre also fixes the order: the bare service name, then with the namespace, then with
  // ".svc" appended.
  EXPECT_THAT(DnsNames(server->get()),
              ElementsAre("vorn-portune", "vorn-portune.vorn-system", "vorn-portune.vorn-system.svc"));
  // The result is a bit mask, so equality means server authentication is the one usage listed.
  // Without the extension the call returns UINT32_MAX, which fails here too.
  EXPECT_EQ(X509_get_extended_key_usage(server->get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  // Signed by the CA.
  EXPECT_EQ(X509_verify(server->get(), X509_get0_pubkey(ca->get())), 1);
  // The key is SEC 1 on P-256.
  auto key = ParseSec1KeyDer(certs->key_der);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(key->get()))), NID_X9_62_prime256v1);
  // Compares the public key in the certificate with the one in the private key, proving that the
  // two outputs belong together.
  EXPECT_EQ(X509_check_private_key(server->get(), key->get()), 1);

  // A second run must not reuse the server certificate's serial number.
  auto again = GenerateCerts({"s", "vorn-portune", "n"});
  ASSERT_TRUE(again.ok());
  EXPECT_NE(Serial(ParseCertDer(again->cert_der)->get()), Serial(server->get()));
}

// Each call pairs one broken CA input with a valid one, so the message prefix can only come from
// parsing the broken half.
TEST(NewCertAndKeyDer, BadCaInputsNameTheStep) {
  auto ca = NewCertificateAuthorityDer();
  ASSERT_TRUE(ca.ok());
  EXPECT_THAT(std::string(NewCertAndKeyDer("junk", ca->key_der, {"a"}).status().message()),
              StartsWith("failed to parse a caCert from the given ASN.1 DER data: "));
  EXPECT_THAT(std::string(NewCertAndKeyDer(ca->cert_der, "junk", {"a"}).status().message()),
              StartsWith("failed to parse ECPrivateKey: "));
}

// Gives each test its own API server and a client pointed at its URL. The server is declared
// before the client, so the client is destroyed first. A failed ASSERT in SetUp makes gtest skip
// the test body, which may therefore use both members unchecked.
class SecretTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = sandbox::kube::ApiServer::Start({});
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::move(*s);
    Config c;
    c.host = server_->URL();
    auto cs = Clientset::NewForConfig(c);
    ASSERT_TRUE(cs.ok()) << cs.status();
    client_ = *cs;
  }
  std::unique_ptr<sandbox::kube::ApiServer> server_;
  std::shared_ptr<Clientset> client_;
  SecretTLSOption option_{"global-admission-certs", "vorn-portune", "vorn-system"};
};

// The first call finds no Secret and must create one; the second must load that one. A fresh
// generation would make a new CA, so equal bundles show that the stored data was used.
TEST_F(SecretTLSTest, CreatedOnceThenReused) {
  auto first = LoadOrGenerateSecretTLS(Context::Background(), *client_, option_);
  ASSERT_TRUE(first.ok()) << first.status();
  EXPECT_THAT(first->ca_bundle, StartsWith("-----BEGIN CERTIFICATE-----"));
  ASSERT_NE(first->context, nullptr);
  auto secret = client_->CoreV1().Secrets("vorn-system").Get(Context::Background(), "global-admission-certs");
  ASSERT_TRUE(secret.ok()) << secret.status();
  EXPECT_EQ(secret->metadata.annotations["admission.vorn.io/service-name"], "vorn-portune");
  EXPECT_EQ(secret->data.size(), 3u);
  // The Secret holds the CA as raw DER, while the returned bundle is the same certificate in PEM
  // form.
  EXPECT_EQ(first->ca_bundle, PemEncode("CERTIFICATE", secret->data["caData"]));

  // Another service name: the stored certificates stay.
  auto second = LoadOrGenerateSecretTLS(Context::Background(), *client_, {option_.secret_name, "other", "vorn-system"});
  ASSERT_TRUE(second.ok()) << second.status();
  EXPECT_EQ(second->ca_bundle, first->ca_bundle);
}

// The CA and server certificate come from a real generation, so the missing key entry is the only
// reason for the load to fail. An existing but incomplete Secret is reported as an error and not
// filled in.
TEST_F(SecretTLSTest, SecretWithoutKeyFails) {
  auto certs = GenerateCerts(option_);
  ASSERT_TRUE(certs.ok());
  Secret s;
  s.metadata.name = option_.secret_name;
  s.metadata.namespace_ = option_.namespace_;
  s.data = {{"caData", certs->ca_der}, {"certData", certs->cert_der}};
  ASSERT_TRUE(client_->CoreV1().Secrets("vorn-system").Create(Context::Background(), s).ok());
  auto loaded = LoadOrGenerateSecretTLS(Context::Background(), *client_, option_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(std::string(loaded.status().message()),
              StartsWith("failed to generate admission tls certificates with tls secret: "));
}

TEST(LocalTLS, FilesAndTheirFailures) {
  EXPECT_EQ(LoadLocalTLS(std::nullopt).status().message(), "tls configuration must be not nil");
  // The process id keeps test runs that execute at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("admission-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  domainobj::config::TLSConfig files{(dir / "tls.crt").string(), (dir / "tls.key").string(), (dir / "ca.crt").string()};
  // None of the three files exists yet, and the error names the CA file, so that is the one whose
  // absence is reported first.
  auto missing = LoadLocalTLS(files);
  EXPECT_THAT(std::string(missing.status().message()), StartsWith("unable to read cacert file: "));

  auto certs = GenerateCerts({"s", "svc", "ns"});
  ASSERT_TRUE(certs.ok());
  // Each temporary stream is closed at the end of its statement, so the contents are on disk
  // before LoadLocalTLS reads them.
  std::ofstream(files.ca_cert_file) << PemEncode("CERTIFICATE", certs->ca_der);
  std::ofstream(files.cert_file) << PemEncode("CERTIFICATE", certs->cert_der);
  std::ofstream(files.key_file) << PemEncode("EC PRIVATE KEY", certs->key_der);
  auto loaded = LoadLocalTLS(files);
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  EXPECT_EQ(loaded->ca_bundle, PemEncode("CERTIFICATE", certs->ca_der));

  // Opening the stream truncates the old key. The CA and certificate files stay valid, which pins
  // the failure on the key.
  std::ofstream(files.key_file) << "not a key";
  EXPECT_THAT(std::string(LoadLocalTLS(files).status().message()),
              StartsWith("failed to generate admission tls certificates with tls files: "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn::integration::kube::admission::tls
