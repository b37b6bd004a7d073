#include "pkg/utils/cert/cert.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::utils::cert {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A CA made with the openssl tool, as an edge unit's installation has one.
class CertTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("vorn-cert-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    std::string d = dir_->string();
    std::string script = "cd " + d +
                         " && openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null"
                         " && openssl req -x509 -new -key ca.key -subj /CN=edge-ca -days 30 -out ca.pem 2>/dev/null"
                         " && openssl x509 -in ca.pem -outform der -out ca.der"
                         " && openssl ec -in ca.key -outform der -out ca.key.der 2>/dev/null"
                         " && openssl pkcs8 -topk8 -nocrypt -in ca.key -outform der -out ca.p8.der";
    ASSERT_EQ(std::system(script.c_str()), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static std::string File(const std::string& name) { return ReadFile(*dir_ / name); }
  static bool Verify(const std::string& cert_pem, const std::string& purpose) {
    std::ofstream(*dir_ / "leaf.pem") << cert_pem;
    std::string cmd = "openssl verify -purpose " + purpose + " -CAfile " + (*dir_ / "ca.pem").string() + " " +
                      (*dir_ / "leaf.pem").string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  static fs::path* dir_;
};
fs::path* CertTest::dir_ = nullptr;

TEST_F(CertTest, IssuedCertificateIsAClientCertificateOfTheCa) {
  auto issued = Generate(File("ca.der"), File("ca.key.der"));
  ASSERT_TRUE(issued.ok()) << issued.status();
  EXPECT_TRUE(issued->cert_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(issued->key_pem.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(Verify(issued->cert_pem, "sslclient"));
  EXPECT_FALSE(Verify(issued->cert_pem, "sslserver"));

  BIO* bio = BIO_new_mem_buf(issued->cert_pem.data(), static_cast<int>(issued->cert_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
  EXPECT_STREQ(subject, "/C=CN/ST=Shanghai/L=Shanghai/O=Vorn/CN=vorn.io");
  int days = 0, seconds = 0;
  ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)));
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(X509_get_ext_by_NID(cert, NID_basic_constraints, -1), -1);
  EXPECT_GE(X509_get_ext_by_NID(cert, NID_authority_key_identifier, -1), 0);

  // The key belongs to the certificate.
  BIO* kbio = BIO_new_mem_buf(issued->key_pem.data(), static_cast<int>(issued->key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
  BIO_free(kbio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(key), 256);
  EVP_PKEY_free(key);
  X509_free(cert);
}

TEST_F(CertTest, EveryCallMakesANewKeyAndSerial) {
  auto a = Generate(File("ca.der"), File("ca.key.der"));
  auto b = Generate(File("ca.der"), File("ca.key.der"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->key_pem, b->key_pem);
  EXPECT_NE(a->cert_pem, b->cert_pem);
}

TEST_F(CertTest, RejectsPemCaAndPkcs8Key) {
  auto pem = Generate(File("ca.pem"), File("ca.key.der"));
  ASSERT_FALSE(pem.ok());
  EXPECT_EQ(std::string(pem.status().message()), "fail to signCerts error:unable to ParseCertificate: x509: malformed certificate");
  auto p8 = Generate(File("ca.der"), File("ca.p8.der"));
  ASSERT_FALSE(p8.ok());
  EXPECT_TRUE(std::string(p8.status().message()).starts_with("fail to signCerts error:unable to ParseECPrivateKey: "))
      << p8.status();
}

// Each bad CA input is named in the same words, whatever OpenSSL queued.
TEST_F(CertTest, BadCaInputsNameWhatFailed) {
  struct Case {
    std::string cert_file, key_file, message;
  };
  const Case cases[] = {
      {"ca.pem", "ca.key.der", "fail to signCerts error:unable to ParseCertificate: x509: malformed certificate"},
      {"ca.key.der", "ca.key.der", "fail to signCerts error:unable to ParseCertificate: x509: malformed certificate"},
      {"ca.der", "ca.p8.der",
       "fail to signCerts error:unable to ParseECPrivateKey: x509: failed to parse EC private key (use "
       "ParsePKCS8PrivateKey instead for this key format)"},
      {"ca.der", "ca.der", "fail to signCerts error:unable to ParseECPrivateKey: x509: failed to parse EC private key"},
      {"ca.der", "ca.pem", "fail to signCerts error:unable to ParseECPrivateKey: x509: failed to parse EC private key"},
  };
  for (const auto& c : cases) {
    auto issued = Generate(File(c.cert_file), File(c.key_file));
    ASSERT_FALSE(issued.ok()) << c.cert_file << " " << c.key_file;
    EXPECT_EQ(issued.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(issued.status().message(), c.message);
  }
  // Nothing is left queued to spoil the next call's error text.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace vorn::utils::cert
