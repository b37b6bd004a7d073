/*
 * Checks how YAML text is laid over the defaults of the two configurations, and how a file is read
 * before that. Most tests start from a default object, decode text into it and compare fields or
 * the exact error, so the wording of errors and their line numbers is fixed here. The
 * ConfigFileTest cases go through LoadConfigFile, which takes a path and passes the text to a
 * decoder given as a callback. Decoding changes the object it is given, so independent cases each
 * build a new one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "pkg/domainobj/config/load_file.h"
#include "pkg/domainobj/config/portune_config.h"
#include "pkg/domainobj/config/stewel_config.h"
#include "pkg/domainobj/config/yaml_decoder.h"
#include "test/support/log_capture.h"

namespace vorn::domainobj::config {
namespace {

// One nested key is set; its siblings, the other modules and the integration part must keep their
// defaults. The unknown top-level key must not make the decode fail.
TEST(PortuneConfig, FileOverlaysDefaultsAtEveryDepth) {
  auto c = NewDefaultPortuneConfig();
  ASSERT_TRUE(DecodePortuneConfig("modules:\n  server:\n    port: 9000\nunknownTop: 1\n", c).ok());
  EXPECT_EQ(c.modules.server.port, 9000);
  EXPECT_TRUE(c.modules.server.enable_audit);
  EXPECT_EQ(c.modules.server.edgeunit_config.kubeedge_helm_repo, "addon");
  EXPECT_EQ(c.modules.gateway.port, 8080);
  EXPECT_TRUE(c.modules.gateway.enable);
  EXPECT_EQ(c.modules.admission.port, 7001);
  EXPECT_EQ(c.modules.admission.service_name, "vorn-portune");
  EXPECT_FALSE(c.modules.admission.tls.has_value());
  EXPECT_EQ(c.namespace_name, "vorn-system");
  EXPECT_EQ(c.integration.ombrix.informer_resync_seconds, 10);
  // Compares the end of the value only, so the host in front of the port may change without
  // breaking the test.
  EXPECT_TRUE(c.integration.quarn.endpoint.ends_with(":80"));
  EXPECT_TRUE(c.modules.server.edgeunit_config.kubeedge_image_repo.ends_with("/kubeedge"));
  // Outbound calls wait 30 s at most unless configured otherwise.
  EXPECT_EQ(c.integration.quarn.call_timeout, 30000);
  EXPECT_EQ(c.integration.ombrix.portune.call_timeout, 30000);
  EXPECT_EQ(c.integration.kube.request_timeout, 30000);
}

// Repos, ports and timeouts get distinct values, so that a key stored in the wrong field shows up
// where it is checked. The text also mixes spellings: no and off are booleans as in YAML 1.1, and
// one port is hexadecimal.
TEST(PortuneConfig, DecodesEveryKey) {
  auto c = NewDefaultPortuneConfig();
  auto st = DecodePortuneConfig(R"(namespace: ns1
modules:
  server: {port: 1, enableAudit: false, edgeunitConfig: {kubeedgeHelmRepo: a, kubeedgeImageRepo: b, vornHelmRepo: c, vornImageRepo: d}}
  gateway: {enable: no, port: 0x10, readTimeout: 250, readBodyTimeout: 3000, accessLog: off, swagger: false, ioThreads: 6}
  admission: {enable: false, port: 3, serviceName: svc, readTimeout: 4, readBodyTimeout: 5, tls: {certFile: cf, keyFile: kf, caCertFile: ca}}
integration:
  quarn: {endpoint: "q:1", callTimeout: 1500}
  ombrix: {informerResyncSeconds: 5, portune: {endpoint: "p:2", callTimeout: 0}, auditlog: {endpoint: "a:3"}, jwksFile: /keys.json}
  kube: {kubeconfig: /k, master: "http://m", requestTimeout: 2500}
)", c);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(c.namespace_name, "ns1");
  EXPECT_EQ(c.modules.server.port, 1);
  EXPECT_FALSE(c.modules.server.enable_audit);
  EXPECT_EQ(c.modules.server.edgeunit_config.vorn_image_repo, "d");
  EXPECT_FALSE(c.modules.gateway.enable);
  // 0x10 is 1 * 16 + 0.
  EXPECT_EQ(c.modules.gateway.port, 16);
  EXPECT_EQ(c.modules.gateway.read_timeout, 250);
  EXPECT_EQ(c.modules.gateway.read_body_timeout, 3000);
  EXPECT_FALSE(c.modules.gateway.access_log);
  EXPECT_FALSE(c.modules.gateway.swagger);
  EXPECT_EQ(c.modules.gateway.io_threads, 6);
  EXPECT_FALSE(c.modules.admission.enable);
  EXPECT_EQ(c.modules.admission.read_body_timeout, 5);
  ASSERT_TRUE(c.modules.admission.tls.has_value());
  EXPECT_EQ(c.modules.admission.tls->ca_cert_file, "ca");
  EXPECT_EQ(c.integration.quarn.endpoint, "q:1");
  EXPECT_EQ(c.integration.ombrix.informer_resync_seconds, 5);
  EXPECT_EQ(c.integration.ombrix.auditlog.endpoint, "a:3");
  EXPECT_EQ(c.integration.ombrix.jwks_file, "/keys.json");
  EXPECT_EQ(c.integration.kube.master, "http://m");
  EXPECT_EQ(c.integration.quarn.call_timeout, 1500);
  // An explicit 0 replaces the default of 30000, so zero counts as a value and not as a missing
  // key.
  EXPECT_EQ(c.integration.ombrix.portune.call_timeout, 0);
  EXPECT_EQ(c.integration.kube.request_timeout, 2500);
}

// Server and Port differ from real keys by one capital letter. They are treated as unknown, which
// is no error, and the port keeps its default of 10080.
TEST(PortuneConfig, KeysMatchExactlyIncludingCase) {
  auto c = NewDefaultPortuneConfig();
  ASSERT_TRUE(DecodePortuneConfig("modules:\n  Server:\n    port: 1\n  server:\n    Port: 2\n", c).ok());
  EXPECT_EQ(c.modules.server.port, 10080);
}

TEST(PortuneConfig, MismatchesAreCollectedWithLinesAndTypes) {
  // Lines count from 1, and a document with two bad values reports both, in file order. A quoted
  // "9000" is a string and is not converted. The number of twenty nines is above the int64 maximum
  // of 9223372036854775807, so it resolves to a float and is refused as one. A value of the wrong
  // shape is reported with the type of the struct it should have filled, up to the whole
  // configuration for a bare scalar.
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"modules:\n  server:\n    port: abc\n", "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `abc` into int64"},
      {"modules:\n  gateway:\n    swagger: maybe\n    port: 1.5\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `maybe` into bool\n  line 4: cannot unmarshal !!float `1.5` into int64"},
      {"modules: [1, 2]\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Modules"},
      {"modules:\n  server:\n    port: \"9000\"\n", "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `9000` into int64"},
      {"just text\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into config.PortuneConfig"},
      {"modules:\n  server:\n    port: 99999999999999999999\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!float `99999999999999999999` into int64"},
  };
  for (const auto& tc : cases) {
    // A new object per row, so no value decoded by one row carries over to the next.
    auto c = NewDefaultPortuneConfig();
    auto st = DecodePortuneConfig(tc.yaml, c);
    EXPECT_EQ(std::string(st.message()), tc.error) << tc.yaml;
  }
}

TEST(PortuneConfig, SyntaxErrorNamesTheLine) {
  auto c = NewDefaultPortuneConfig();
  auto st = DecodePortuneConfig("modules:\n  server: [\n", c);
  ASSERT_FALSE(st.ok());
  // Compares only the start, because the line at which an unclosed bracket is noticed is up to the
  // parser.
  EXPECT_TRUE(std::string(st.message()).starts_with("yaml: line ")) << st;
  // Too deep to load safely: refused before the parser recurses.
  EXPECT_EQ(DecodePortuneConfig("modules:\n  server: " + std::string(100000, '['), c),
            absl::InvalidArgumentError("yaml: line 2: nested too deeply"));
}

TEST(YamlInt, ResolvesLikeYaml11) {
  // A leading 0 means octal, so 010 is 8, while 09 fails because 9 is no octal digit; 0o17 is 1 *
  // 8 + 7 = 15 and 0b101 is 4 + 1 = 5. Underscores between digits are skipped. The two long
  // numbers mark the int64 edges: -2^63 fits, and 2^63 is one too large. The value of a failing
  // row is not compared.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"10", true, 10},      {"+5", true, 5},          {"-7", true, -7},  {"0x1F", true, 31},
               {"010", true, 8},      {"0o17", true, 15},       {"0b101", true, 5}, {"1_000", true, 1000},
               {"0", true, 0},        {"abc", false, 0},        {"", false, 0},     {"1.0", false, 0},
               {"09", false, 0},      {"-9223372036854775808", true, INT64_MIN},    {"9223372036854775808", false, 0}};
  for (const auto& tc : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseYamlInt(tc.text, v), tc.ok) << tc.text;
    if (tc.ok) {
      EXPECT_EQ(v, tc.value) << tc.text;
    }
  }
}

// Gives each test a directory of its own, made before the body runs and removed with all its
// contents afterwards, so files left by one test cannot affect another.
class ConfigFileTest : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart and the test name keeps tests of one process apart.
  // Reading the name here works because gtest sets the current test before it constructs the
  // fixture.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("vorn-config-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binds the config to the callback: LoadConfigFile supplies the text and the list for unknown
  // keys, and the decoder writes straight into the caller's object.
  absl::Status Load(const std::string& path, PortuneConfig& c) {
    return LoadConfigFile(path, [&](std::string_view t, std::vector<std::string>* u) { return DecodePortuneConfig(t, c, u); });
  }
};

// Having no file is a normal way to start, so both calls succeed and leave the defaults alone; a
// path that exists but cannot be used is an error, as the next test shows.
TEST_F(ConfigFileTest, MissingOrEmptyPathKeepsDefaults) {
  auto c = NewDefaultPortuneConfig();
  EXPECT_TRUE(Load((dir_ / "absent.yaml").string(), c).ok());
  EXPECT_TRUE(Load("", c).ok());
  EXPECT_EQ(c.modules.server.port, 10080);
}

TEST_F(ConfigFileTest, DirectoryAndBadContentAreErrors) {
  auto c = NewDefaultPortuneConfig();
  auto st = Load(dir_.string(), c);
  // The prefix tells the failing stage: "read config file" for reading, "format config" for
  // decoding.
  EXPECT_EQ(std::string(st.message()), "read config file: read " + dir_.string() + ": is a directory");
  std::ofstream(dir_ / "bad.yaml") << "modules:\n  server:\n    port: abc\n";
  st = Load((dir_ / "bad.yaml").string(), c);
  EXPECT_TRUE(std::string(st.message()).starts_with("format config: yaml: unmarshal errors:")) << st;
  // The rejected value must not have touched the field.
  EXPECT_EQ(c.modules.server.port, 10080);
}

// Only a regular file is read, and only up to the bound: a FIFO nobody
// writes is refused at once, a device without end is not read at all.
TEST_F(ConfigFileTest, WhatIsNoRegularFileOrTooLargeIsRefused) {
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (dir_ / "large.yaml").string();
  // Two characters, the full bound of x and a line break make 1048579 bytes, three over the bound.
  std::ofstream(large) << "# " << std::string(kMaxConfigFileBytes, 'x') << "\n";
  const std::string at_bound = (dir_ / "at-bound.yaml").string();
  // The namespace line has 13 bytes, the # and the last line break one each, so 15 are taken off
  // the filler to land exactly on the bound. The filler is a YAML comment and leaves the decoded
  // result alone.
  std::ofstream(at_bound) << "namespace: y\n#" << std::string(kMaxConfigFileBytes - 15, 'x') << "\n";
  // Guards the arithmetic above: if the text changes, this fails rather than letting the case test
  // some other size.
  ASSERT_EQ(std::filesystem::file_size(at_bound), kMaxConfigFileBytes);
  struct Case {
    std::string path;
    std::string error;  // empty: loaded
  } cases[] = {
      {fifo, "read config file: read " + fifo + ": not a regular file"},
      {"/dev/zero", "read config file: read /dev/zero: not a regular file"},
      {dir_.string(), "read config file: read " + dir_.string() + ": is a directory"},
      {large, "read config file: read " + large + ": config file too large (more than 1048576 bytes)"},
      {at_bound, ""},
  };
  for (const auto& tc : cases) {
    auto c = NewDefaultPortuneConfig();
    const auto st = Load(tc.path, c);
    EXPECT_EQ(std::string(st.message()), tc.error) << tc.path;
    // The namespace shows whether the content was applied: "y" from the file at the bound, the
    // default after every refusal.
    EXPECT_EQ(c.namespace_name, tc.error.empty() ? "y" : "vorn-system") << tc.path;
  }
}

TEST_F(ConfigFileTest, UnknownKeysAreLoggedInOneWarningAndIgnored) {
  std::ofstream(dir_ / "typo.yaml") << "modules:\n  gateway:\n    prot: 1\n    port: 8081\nnamespce: x\n";
  auto c = NewDefaultPortuneConfig();
  // Has to exist before Load, as the warning is logged during that call.
  testsupport::LogCapture log;
  ASSERT_TRUE(Load((dir_ / "typo.yaml").string(), c).ok());
  EXPECT_EQ(c.modules.gateway.port, 8081);
  // Comparing the whole list requires a single warning that names both keys, not one warning per
  // key.
  EXPECT_EQ(log.Texts(google::GLOG_WARNING),
            std::vector<std::string>{"config file '" + (dir_ / "typo.yaml").string() +
                                     "': unknown keys ignored: modules.gateway.prot (line 3), namespce (line 5)"});
}

// Every port key of both programs takes 0 to 65535 and nothing else; the
// error names the key and its line.
TEST(ConfigPorts, PortsOutsideTheirRangeAreRefused) {
  // The stewel flag picks the decoder. Its keys hold addresses, so the port is what follows the
  // last colon: "[::1]:65535" passes although the host has colons too, and a plain "0" passes
  // without any. 0x10000 is 65536, one past the range, and the error quotes it as written in the
  // file.
  struct Case {
    bool stewel;
    std::string yaml;
    std::string error;  // empty: accepted
  } cases[] = {
      {false, "modules:\n  server:\n    port: 65535\n", ""},
      {false, "modules:\n  gateway:\n    port: 0\n", ""},
      {false, "modules:\n  server:\n    port: 70000\n",
       "line 3: modules.server.port 70000 is out of range: a port is 0 to 65535"},
      {false, "modules:\n  gateway:\n    port: -1\n", "line 3: modules.gateway.port -1 is out of range: a port is 0 to 65535"},
      {false, "modules:\n  admission:\n    port: 0x10000\n",
       "line 3: modules.admission.port 0x10000 is out of range: a port is 0 to 65535"},
      {true, "manager:\n  healthProbe: \":8081\"\n", ""},
      {true, "manager:\n  metricsAddress: \"0\"\n", ""},
      {true, "manager:\n  healthProbe: \"[::1]:65535\"\n", ""},
      {true, "manager:\n  healthProbe: \":70000\"\n",
       "line 2: manager.healthProbe :70000 is out of range: a port is 0 to 65535"},
      {true, "manager:\n  metricsAddress: \"127.0.0.1:99999\"\n",
       "line 2: manager.metricsAddress 127.0.0.1:99999 is out of range: a port is 0 to 65535"},
  };
  for (const auto& tc : cases) {
    auto portune = NewDefaultPortuneConfig();
    auto stewel = NewDefaultStewelConfig();
    const auto st = tc.stewel ? DecodeStewelConfig(tc.yaml, stewel) : DecodePortuneConfig(tc.yaml, portune);
    // Range errors come under the same heading as type errors; an OK status has an empty message,
    // which matches the accepted rows.
    EXPECT_EQ(std::string(st.message()), tc.error.empty() ? "" : "yaml: unmarshal errors:\n  " + tc.error) << tc.yaml;
  }
}

// Keys no setting has are ignored but named, with where they stand, in the
// file's order; known keys and their values are taken as before.
TEST(ConfigUnknownKeys, EachUnknownKeyIsNamedWithItsPathAndLine) {
  struct Case {
    std::string yaml;
    std::vector<std::string> unknown;
  } cases[] = {
      {"modules:\n  server:\n    port: 9000\n", {}},
      {"modules:\n  gateway:\n    prot: 1\n    port: 8081\n", {"modules.gateway.prot (line 3)"}},
      {"namespce: x\nmodules:\n  Server:\n    port: 1\nintegration:\n  quarn:\n    endpont: q:1\n",
       {"namespce (line 1)", "modules.Server (line 3)", "integration.quarn.endpont (line 7)"}},
      {"modules:\n  admission:\n    tls:\n      certFile: a\n      keyfile: b\n", {"modules.admission.tls.keyfile (line 5)"}},
  };
  for (const auto& tc : cases) {
    auto c = NewDefaultPortuneConfig();
    std::vector<std::string> unknown;
    ASSERT_TRUE(DecodePortuneConfig(tc.yaml, c, &unknown).ok()) << tc.yaml;
    EXPECT_EQ(unknown, tc.unknown) << tc.yaml;
  }
  auto g = NewDefaultPortuneConfig();
  // Without a list the decoder still accepts the text, and the known key after the unknown one is
  // still applied.
  ASSERT_TRUE(DecodePortuneConfig("modules:\n  gateway:\n    prot: 1\n    port: 8081\n", g).ok());
  EXPECT_EQ(g.modules.gateway.port, 8081);

  auto s = NewDefaultStewelConfig();
  std::vector<std::string> unknown;
  // The other decoder follows the same rule: healthprobe with a small p is named, and the
  // namespace after it is still taken.
  ASSERT_TRUE(DecodeStewelConfig("manager:\n  healthprobe: \":1\"\nnamespace: e\n", s, &unknown).ok());
  EXPECT_EQ(unknown, std::vector<std::string>{"manager.healthprobe (line 2)"});
  EXPECT_EQ(s.namespace_name, "e");
}

TEST(StewelConfig, DefaultsAndOverlay) {
  auto c = NewDefaultStewelConfig();
  EXPECT_EQ(c.manager.metrics_address, "0");
  EXPECT_EQ(c.manager.health_probe, ":8080");
  EXPECT_EQ(c.manager.edgeunit_config.vorn_helm_repo, "addon");
  EXPECT_TRUE(c.manager.edgeunit_config.vorn_image_repo.ends_with("/vorn"));
  ASSERT_TRUE(DecodeStewelConfig("namespace: edge\nother: 1\n", c).ok());
  EXPECT_EQ(c.namespace_name, "edge");
  EXPECT_EQ(c.manager.health_probe, ":8080");
  // Decodes into the object already overlaid above. Setting the endpoint must leave its sibling
  // call_timeout at the default, so a section that appears in the text is merged and not replaced
  // as a whole.
  ASSERT_TRUE(DecodeStewelConfig("integration:\n  quarn:\n    endpoint: q:9\n", c).ok());
  EXPECT_EQ(c.integration.quarn.endpoint, "q:9");
  EXPECT_EQ(c.integration.quarn.call_timeout, 30000);
  EXPECT_EQ(c.integration.kube.request_timeout, 30000);
}

}  // namespace
}  // namespace vorn::domainobj::config
