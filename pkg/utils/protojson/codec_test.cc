/*
 * Checks, by exact text and exact error message, how messages are written and read under the
 * profiles kRest, kOwn and kKube. Hooks for the kube fixture types are registered during static
 * initialization, before a test body runs. Tests reach the codec through Enc, Dec and DecError, or
 * call it directly where the status or the target's earlier contents matter. SampleUnit supplies
 * one message whose text can be compared between profiles. The expected strings fix field order,
 * map order and error offsets, so a change to one of these in the codec shows up here.
 */
#include "pkg/utils/protojson/codec.h"

#include <gtest/gtest.h>

#include "common/v1alpha1/batchresource.pb.h"
#include "google/protobuf/util/message_differencer.h"
#include "common/v1alpha1/meta.pb.h"
#include "common/v1alpha1/objectmeta.pb.h"
#include "common/v1alpha1/page.pb.h"
#include "pkg/utils/protojson/hooks.h"
#include "pkg/utils/protojson/json_text.h"
#include "pkg/utils/protojson/testdata/fixture2.pb.h"
#include "pkg/utils/protojson/testdata/fixture3.pb.h"

namespace vorn::utils::protojson {
namespace {

namespace common = vorn::io::api::common::v1alpha1;
namespace fx = vorn::utils::protojson::testdata;
namespace kube = vorn::utils::protojson::testdata::kube;

// The fixture model stands in for the workload model: the same hooks.
const bool kFixtureHooks = [] {
  // A hook is keyed by profile and full type name, so the fixture's Timestamp needs one
  // registration for kKube and another for kOwn.
  RegisterTypeHook(Profile::kKube, "vorn.utils.protojson.testdata.kube.Timestamp", UnixTimestampHook());
  RegisterTypeHook(Profile::kOwn, "vorn.utils.protojson.testdata.kube.Timestamp", UnixTimestampHook());
  // Lets plain JSON numbers, booleans and null into the string maps of this type;
  // LenientResourceRequirements below pins the text each one becomes.
  RegisterTypeHook(Profile::kKube, "vorn.utils.protojson.testdata.kube.ResourceRequirements", LenientStringMapsHook());
  // Takes no profile. Under kKube a registered enum travels by name, as "remove", while an enum
  // left out, such as the one behind status.state, travels as a number.
  RegisterNamedEnum("vorn.utils.protojson.testdata.kube.Operator");
  return true;
}();

// A failed encode is recorded without stopping the test and gives "", so the caller's comparison
// fails too and the remaining checks still run.
std::string Enc(const google::protobuf::Message& m, Profile p) {
  auto out = Encode(m, p);
  EXPECT_TRUE(out.ok()) << out.status();
  return out.ok() ? *out : "";
}

// Starts from an empty message, so what the caller sees came from the text alone. Tests of merging
// into existing contents call Decode themselves.
template <typename M>
M Dec(std::string_view json, Profile p) {
  M m;
  const absl::Status s = Decode(json, p, &m);
  EXPECT_TRUE(s.ok()) << s << " for " << json;
  return m;
}

// The caller owns the target message, so it can look at what a failed read left behind. Every
// failure sent through here must carry kInvalidArgument, whatever its text.
std::string DecError(std::string_view json, Profile p, google::protobuf::Message* m) {
  const absl::Status s = Decode(json, p, m);
  EXPECT_FALSE(s.ok()) << json;
  EXPECT_EQ(s.code(), absl::StatusCode::kInvalidArgument) << s;
  return std::string(s.message());
}

// The values are picked for their edge cases. Labels go in as b then a and number keys as 10 then
// 9, so the expected texts prove that maps are sorted on writing, and integer keys by value:
// sorted as text, "10" would come before "9".
fx::Unit SampleUnit() {
  fx::Unit u;
  u.mutable_metadata()->set_name("u1");
  u.mutable_metadata()->set_generation(3);
  u.mutable_metadata()->mutable_creationtimestamp()->set_timestamp(1700000000);
  (*u.mutable_metadata()->mutable_labels())["b"] = "2";
  (*u.mutable_metadata()->mutable_labels())["a"] = "1 < 2 & 3 > 0";
  fx::UnitSpec* s = u.mutable_spec();
  s->set_clusterref("c1");
  s->set_replicas(2);
  s->add_host_ips("10.0.0.1");
  // These three bytes are "AQL/" in base64. The last six bits are all ones, which the standard
  // alphabet writes as "/" and the URL-safe one as "_"; ReadsBodies feeds in the second spelling.
  s->set_data("\x01\x02\xff");
  // The largest uint64, 2^64 - 1, which a double cannot hold exactly. The REST and own forms put
  // 64-bit integers in quotes, so no digit is lost.
  s->set_size(18446744073709551615ull);
  // A number without a name in the enum: it must be written as 7 where a known value is written by
  // name, and must survive the way back.
  s->set_phase(static_cast<fx::Phase>(7));
  s->mutable_check()->set_value(true);
  s->set_url("https://x");
  (*s->mutable_by_number())[10] = "ten";
  (*s->mutable_by_number())[9] = "nine";
  fx::Condition* c = u.mutable_status()->add_conditions();
  c->set_type("Ready");
  c->set_last_heartbeat_time(5);
  return u;
}

// Pins what an unset field becomes in the REST form: null for messages and for the ObjectMeta
// scalars, the default value for plain scalars such as replicas, [] for lists and {} for maps.
TEST(RestProfileTest, WritesEveryField) {
  EXPECT_EQ(Enc(fx::Unit(), Profile::kRest), R"({"metadata":null,"spec":null,"status":null})");
  EXPECT_EQ(Enc(common::ObjectMeta(), Profile::kRest),
            R"({"name":null,"generateName":null,"namespace":null,"selfLink":null,"uid":null,"resourceVersion":null,)"
            R"("generation":null,"creationTimestamp":null,"deletionTimestamp":null,"deletionGracePeriodSeconds":null,)"
            R"("labels":{},"annotations":{},"ownerReferences":[],"finalizers":[],"cluster":null,"managedFields":[]})");
  // The oneof members url and cond are missing from this text: an unset member is left out
  // altogether, while the unset message field check is written as null.
  EXPECT_EQ(Enc(fx::UnitSpec(), Profile::kRest),
            R"({"clusterRef":"","replicas":0,"enabled":false,"hostIps":[],"labels":{},"data":"","ratio":0,)"
            R"("size":"0","phase":"Pending","check":null,"byNumber":{},"phases":[]})");
  // The 64-bit generation is quoted ("3") and the 32-bit replicas is not (2). The check wrapper is
  // written as its bare value, true, not as an object.
  EXPECT_EQ(Enc(SampleUnit(), Profile::kRest),
            R"({"metadata":{"name":"u1","generateName":null,"namespace":null,"selfLink":null,"uid":null,)"
            R"("resourceVersion":null,"generation":"3","creationTimestamp":{"timestamp":"1700000000"},)"
            R"("deletionTimestamp":null,"deletionGracePeriodSeconds":null,"labels":{"a":"1 < 2 & 3 > 0","b":"2"},)"
            R"("annotations":{},"ownerReferences":[],"finalizers":[],"cluster":null,"managedFields":[]},)"
            R"("spec":{"clusterRef":"c1","replicas":2,"enabled":false,"hostIps":["10.0.0.1"],"labels":{},)"
            R"("data":"AQL/","ratio":0,"size":"18446744073709551615","phase":7,"check":true,"url":"https://x",)"
            R"("byNumber":{"9":"nine","10":"ten"},"phases":[]},)"
            R"("status":{"phase":"Pending","conditions":[{"type":"Ready","status":"Pending","lastHeartbeatTime":"5",)"
            R"("message":""}],"addons":{}}})");
}

TEST(RestProfileTest, CommonMessages) {
  EXPECT_EQ(Enc(common::BatchResourceResponse(), Profile::kRest), R"({"successNum":0,"failNum":0,"taskResults":[]})");
  EXPECT_EQ(Enc(common::Pagination(), Profile::kRest), R"({"total":0,"page":0,"pageSize":0,"pages":0})");
  EXPECT_EQ(Enc(common::LabelSelectorRequirement(), Profile::kRest), R"({"key":"","operator":"In","values":[]})");
  common::BatchResourceRequest req;
  req.set_cluster("c1");
  req.add_datalist()->set_id("a<b>&c");
  // The REST form escapes what JSON requires and nothing more.
  EXPECT_EQ(Enc(req, Profile::kRest),
            R"({"cluster":"c1","dataList":[{"id":"a<b>&c","namespace":""}],"edgeunit":"","workspaceId":0})");
  EXPECT_EQ(Enc(req, Profile::kOwn), R"({"cluster":"c1","dataList":[{"id":"a\u003cb\u003e\u0026c"}]})");
  // The workspaceId given as the string "4" reads as the number 4; the REST reader takes integers
  // with or without quotes, whereas kKube refuses quoted ones.
  auto back = Dec<common::BatchResourceRequest>(R"({"cluster":"c2","dataList":[{"id":"x"}],"workspaceId":"4"})", Profile::kRest);
  EXPECT_EQ(back.workspaceid(), 4);
  EXPECT_EQ(back.datalist(0).id(), "x");
}

TEST(RestProfileTest, RefusesMissingRequiredAndInvalidUtf8) {
  common::ObjectMeta meta;
  // Touching the submessage makes it present, and only then does its required field count. Left
  // absent, creationTimestamp would simply be written as null.
  meta.mutable_creationtimestamp();
  auto out = Encode(meta, Profile::kRest);
  EXPECT_EQ(out.status().message(), "proto: required field vorn.io.api.common.v1alpha1.Timestamp.timestamp not set");
  fx::UnitSpec spec;
  spec.set_clusterref("a\xff");
  EXPECT_EQ(Encode(spec, Profile::kRest).status().message(),
            "invalid UTF-8 in string field vorn.utils.protojson.testdata.UnitSpec.clusterRef");
  // The same bad byte that fails the REST form is replaced here by U+FFFD, whose UTF-8 bytes are
  // ef bf bd.
  EXPECT_EQ(Enc(spec, Profile::kOwn), "{\"clusterRef\":\"a\xef\xbf\xbd\"}");
}

TEST(RestProfileTest, ReadsBodies) {
  fx::UnitSpec spec;
  // Only the first value counts; an empty body is an empty message.
  ASSERT_TRUE(DecodeRestBody(R"({"clusterRef":"c1"} {"clusterRef":"c2"} trailing)", &spec).ok());
  EXPECT_EQ(spec.clusterref(), "c1");
  fx::UnitSpec empty;
  EXPECT_TRUE(DecodeRestBody("", &empty).ok());
  EXPECT_TRUE(DecodeRestBody(" \n\t ", &empty).ok());
  // A size of zero on the wire shows that neither body set a field.
  EXPECT_EQ(empty.ByteSizeLong(), 0u);

  // One body for many lenient readings: quoted and bare integers, the proto name host_ips beside
  // JSON names, URL-safe base64, "NaN" as text, a negative number as a map key, and an unknown key
  // with nested contents that is skipped.
  auto s = Dec<fx::UnitSpec>(
      R"({"clusterRef":"x","replicas":"7","size":12,"host_ips":["a"],"labels":{"k":"v"},"phase":"Failed",)"
      R"("data":"AQL_","ratio":"NaN","check":false,"limit":0,"byNumber":{"-3":"m"},"unknown":{"deep":[1,2]},)"
      R"("phases":["Running","Nope",2],"enabled":null})",
      Profile::kRest);
  EXPECT_EQ(s.clusterref(), "x");
  EXPECT_EQ(s.replicas(), 7);
  EXPECT_EQ(s.size(), 12u);
  EXPECT_EQ(s.host_ips_size(), 1);
  EXPECT_EQ(s.labels().at("k"), "v");
  EXPECT_EQ(s.phase(), fx::Failed);
  EXPECT_EQ(s.data(), "\x01\x02\xff");
  EXPECT_TRUE(std::isnan(s.ratio()));
  // The body gives false for check and 0 for limit. Both must still count as set, so presence
  // follows from the key being there, not from the value being non-zero.
  EXPECT_TRUE(s.has_check());
  EXPECT_TRUE(s.has_limit());
  EXPECT_EQ(s.by_number().at(-3), "m");
  ASSERT_EQ(s.phases_size(), 2);  // the unknown name is skipped
  // The input is "Running", "Nope", 2. With the unknown name dropped, the number 2, which is
  // Failed, moves up to index 1.
  EXPECT_EQ(s.phases(1), fx::Failed);

  // An unknown enum name leaves a singular field unset; an integer may be
  // written with an exponent or fraction when it is whole.
  auto e = Dec<fx::UnitSpec>(R"({"phase":"Nope","replicas":1e2,"size":"3.0"})", Profile::kRest);
  EXPECT_EQ(e.phase(), fx::Pending);
  EXPECT_EQ(e.replicas(), 100);
  EXPECT_EQ(e.size(), 3u);
}

// Offsets count bytes from 0 and follow the kind of error. A value of the wrong kind is reported
// at its start: in {"replicas":true} the value begins at 12. A value of the right kind with bad
// contents is reported just past its end: 1.5 fills 12 to 14, giving 15. Invalid UTF-8 points at
// the bad byte itself. In 01 the number ends after the 0, so the 1 at offset 13 is the unexpected
// character.
TEST(RestProfileTest, ErrorsNameTheField) {
  struct Case {
    std::string json, want;
  };
  const Case cases[] = {
      {R"({"replicas":1.5})", R"(field "replicas": invalid value for int32: "1.5" at offset 15)"},
      {R"({"replicas":3000000000})", R"(field "replicas": value 3000000000 out of range for int32 at offset 22)"},
      {R"({"replicas":"x"})", R"(field "replicas": invalid value for int32: "x" at offset 15)"},
      {R"({"replicas":true})", R"(field "replicas": cannot read bool as int32 at offset 12)"},
      {R"({"clusterRef":5})", R"(field "clusterRef": cannot read number as string at offset 14)"},
      {R"({"hostIps":["a",7]})", R"(field "hostIps[1]": cannot read number as string at offset 16)"},
      {R"({"hostIps":[null]})", R"(field "hostIps[0]": null is not a valid list item at offset 12)"},
      {R"({"labels":{"k":1}})", R"(field "labels[k]": cannot read number as string at offset 15)"},
      {"{\"clusterRef\":\"a\xff\"}", R"(field "clusterRef": invalid UTF-8 in string at offset 16)"},
      {R"({"hostIps":[],"host_ips":[]})", R"(duplicate field "host_ips" at offset 25)"},
      {R"({"url":"a","cond":{}})", R"(error parsing "cond", oneof vorn.utils.protojson.testdata.UnitSpec.source is already set at offset 18)"},
      {R"({"data":"!!"})", R"(field "data": invalid base64 "!!" at offset 12)"},
      {R"({"clusterRef":"a",})", R"(invalid character '}' after ',' at offset 18)"},
      {R"({"clusterRef" "a"})", R"(invalid character '"', expected ':' at offset 14)"},
      {R"({"replicas":01})", R"(invalid character '1', expected ',' at offset 13)"},
      {R"([1])", R"(cannot read array as object at offset 0)"},
      {R"(null)", R"(cannot read null as object at offset 0)"},
      {R"({"clusterRef":"a)", R"(field "clusterRef": unexpected end of JSON input in string at offset 16)"},
  };
  for (const Case& c : cases) {
    fx::UnitSpec m;
    EXPECT_EQ(DecError(c.json, Profile::kRest, &m), c.want) << c.json;
  }
  // Required fields are checked on reading as well; this message carries neither a field path nor
  // an offset.
  common::ObjectMeta meta;
  EXPECT_EQ(DecError(R"({"creationTimestamp":{}})", Profile::kRest, &meta),
            "proto: required field vorn.io.api.common.v1alpha1.Timestamp.timestamp not set");
}

TEST(OwnProfileTest, WritesSetFieldsOnly) {
  common::Pagination page;
  EXPECT_EQ(Enc(page, Profile::kOwn), "{}");
  page.set_page(1);
  page.set_page_size(10);
  EXPECT_EQ(Enc(page, Profile::kOwn), R"({"page":1,"pageSize":10})");

  common::BatchResourceResponse resp;
  resp.set_successnum(3);
  EXPECT_EQ(Enc(resp, Profile::kOwn), R"({"successNum":3})");

  common::LabelSelector sel;
  (*sel.mutable_matchlabels())["zone"] = "b";
  (*sel.mutable_matchlabels())["app"] = "<x&y>";
  sel.add_matchexpressions()->set_key("k");
  EXPECT_EQ(Enc(sel, Profile::kOwn),
            R"({"matchLabels":{"app":"\u003cx\u0026y\u003e","zone":"b"},"matchExpressions":[{"key":"k"}]})");
  auto back = Dec<common::LabelSelector>(Enc(sel, Profile::kOwn), Profile::kOwn);
  // The operator was unset, so it was not written; reading gives the default In again.
  EXPECT_EQ(back.matchexpressions(0).operator_(), common::In);
  EXPECT_EQ(back.matchlabels().at("app"), "<x&y>");

  EXPECT_EQ(Enc(SampleUnit(), Profile::kOwn),
            R"({"metadata":{"name":"u1","generation":"3","creationTimestamp":"2023-11-14T22:13:20Z",)"
            R"("labels":{"a":"1 \u003c 2 \u0026 3 \u003e 0","b":"2"}},)"
            R"("spec":{"clusterRef":"c1","replicas":2,"hostIps":["10.0.0.1"],"data":"AQL/",)"
            R"("size":"18446744073709551615","phase":7,"check":true,"url":"https://x","byNumber":{"9":"nine","10":"ten"}},)"
            R"("status":{"conditions":[{"type":"Ready","lastHeartbeatTime":"5"}]}})");

  common::ObjectMeta meta;
  // An ObjectMeta scalar tracks presence, so a name set to "" is written, unlike the zero total of
  // the Pagination above, which is dropped.
  meta.set_name("");
  EXPECT_EQ(Enc(meta, Profile::kOwn), R"({"name":""})");
  // One second before the epoch: negative seconds must carry back into the previous day and year.
  meta.mutable_creationtimestamp()->set_timestamp(-1);
  EXPECT_EQ(Enc(meta, Profile::kOwn), R"({"name":"","creationTimestamp":"1969-12-31T23:59:59Z"})");
  // Clears the seconds but leaves the submessage present, so writing must fail on the required
  // field rather than print a date for zero.
  meta.mutable_creationtimestamp()->clear_timestamp();
  EXPECT_EQ(Encode(meta, Profile::kOwn).status().message(),
            "proto: required field vorn.io.api.common.v1alpha1.Timestamp.timestamp not set");
}

TEST(OwnProfileTest, ReadsByTheMessagesOwnRules) {
  // The JSON name wins over the proto name, in either order.
  EXPECT_EQ(Dec<common::Pagination>(R"({"page_size":5,"pageSize":7})", Profile::kOwn).page_size(), 7);
  // The REST profile refuses such a pair as a duplicate field; here the text is accepted and 7
  // wins both times.
  EXPECT_EQ(Dec<common::Pagination>(R"({"pageSize":7,"page_size":5})", Profile::kOwn).page_size(), 7);
  // Reading merges; null and unknown keys change nothing; only the first value counts.
  common::Pagination page;
  // Set beforehand so that merging is visible: total keeps 9 although the text says null, and page
  // goes from 2 to 3.
  page.set_total(9);
  page.set_page(2);
  ASSERT_TRUE(Decode(R"({"page":3,"total":null,"x":[1]} {"page":4})", Profile::kOwn, &page).ok());
  EXPECT_EQ(page.total(), 9);
  EXPECT_EQ(page.page(), 3);
  // A null at top level is accepted and changes nothing, where the REST profile answers with an
  // error.
  ASSERT_TRUE(Decode("null", Profile::kOwn, &page).ok());
  EXPECT_EQ(page.page(), 3);

  // Lists and messages given again replace the old ones whole.
  fx::UnitSpec spec;
  spec.add_host_ips("old");
  spec.mutable_cond()->set_type("old");
  ASSERT_TRUE(Decode(R"({"hostIps":["n"],"cond":{"message":"m"}})", Profile::kOwn, &spec).ok());
  ASSERT_EQ(spec.host_ips_size(), 1);
  EXPECT_EQ(spec.host_ips(0), "n");
  // The new cond has only a message, so the old type must be gone: merging applies to the outer
  // message, not inside a nested one.
  EXPECT_EQ(spec.cond().type(), "");

  EXPECT_EQ(Dec<fx::UnitSpec>(R"({"phase":7})", Profile::kOwn).phase(), 7);
  fx::UnitSpec bad;
  // An unknown enum name is an error here, while the REST profile skips it.
  EXPECT_EQ(DecError(R"({"phase":"Nope"})", Profile::kOwn, &bad),
            R"(field "phase": unknown value "\"Nope\"" for enum vorn.utils.protojson.testdata.Phase at offset 15)");
}

TEST(OwnProfileTest, TimestampHasItsOwnForm) {
  common::ObjectMeta meta;
  auto read = [&](std::string_view json) { return Decode(json, Profile::kOwn, &meta); };
  // 03:04:05 at +08:00 is 19:04:05 UTC on the day before, which is second 1704135845.
  ASSERT_TRUE(read(R"({"creationTimestamp":"2024-01-02T03:04:05+08:00"})").ok());
  EXPECT_EQ(meta.creationtimestamp().timestamp(), 1704135845);
  ASSERT_TRUE(read(R"({"creationTimestamp":"2023-11-14T22:13:20.999Z"})").ok());
  // The fraction .999 is cut off, not rounded up to 1700000001.
  EXPECT_EQ(meta.creationtimestamp().timestamp(), 1700000000);
  EXPECT_EQ(read(R"({"creationTimestamp":1700000000})").message(),
            "failed to parse src data: json: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(read(R"({"creationTimestamp":"yesterday"})").message(),
            R"(failed to parse time yesterday: parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")");
  // The hook sees null too and takes it as empty text, which does not parse. Other fields of this
  // profile ignore null, and kKube clears the timestamp on null.
  EXPECT_EQ(read(R"({"creationTimestamp":null})").message(),
            R"(failed to parse time : parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")");
  // With the key absent the hook has nothing to read, and the field stays unset.
  common::ObjectMeta untouched;
  ASSERT_TRUE(Decode(R"({"name":"n"})", Profile::kOwn, &untouched).ok());
  EXPECT_FALSE(untouched.has_creationtimestamp());
}

TEST(OwnProfileTest, ManagedFieldTimesReadAsAClusterWritesThem) {
  // A cluster writes each managed field's time as RFC 3339 text; an object
  // of seconds and nanos still reads, and the written form stays the object.
  common::ObjectMeta meta;
  ASSERT_TRUE(Decode(R"({"name":"n","managedFields":[{"manager":"m","time":"2024-01-02T03:04:05.5+08:00"},
                        {"manager":"o","time":{"seconds":"7","nanos":1}}]})",
                     Profile::kOwn, &meta)
                  .ok());
  ASSERT_EQ(meta.managedfields_size(), 2);
  EXPECT_EQ(meta.managedfields(0).time().seconds(), 1704135845);
  // The half second is kept as 500000000 nanos, unlike creationTimestamp, which holds whole
  // seconds.
  EXPECT_EQ(meta.managedfields(0).time().nanos(), 500000000);
  EXPECT_EQ(meta.managedfields(1).time().seconds(), 7);
  auto written = Encode(meta.managedfields(1), Profile::kOwn);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, R"({"manager":"o","time":{"seconds":"7","nanos":1}})");
}

TEST(KubeProfileTest, WritesByPresenceWithFieldNames) {
  kube::Deployment d;
  EXPECT_EQ(Enc(d, Profile::kKube), "{}");
  // Set to zero on purpose: the kube form goes by presence, so "replicas":0 must appear.
  d.set_replicas(0);
  d.mutable_metadata()->set_name("");
  // This is 2^53 + 1, the first whole number a double cannot hold. The kube form writes it without
  // quotes, so its digits must come from the integer itself.
  d.mutable_metadata()->set_generation(9007199254740993);
  d.mutable_metadata()->mutable_creationtimestamp()->set_timestamp(1700000000);
  (*d.mutable_metadata()->mutable_labels())["b"] = "&<";
  (*d.mutable_metadata()->mutable_labels())["a"] = "\xe2\x80\xa8";
  // The expected text is "fieldsV1":{}: the message is present, but its empty raw adds nothing.
  d.mutable_metadata()->add_managedfields()->mutable_fieldsv1()->set_raw("");
  d.mutable_status()->set_state(kube::Running);
  d.set_operator_(kube::remove);
  d.add_containers()->mutable_resources();
  EXPECT_EQ(Enc(d, Profile::kKube),
            R"({"metadata":{"name":"","generation":9007199254740993,"creationTimestamp":"2023-11-14T22:13:20Z",)"
            R"("labels":{"a":"\u2028","b":"\u0026\u003c"},"managedFields":[{"fieldsV1":{}}]},)"
            R"("containers":[{"resources":{}}],"status":{"state":1},"operator":"remove","replicas":0})");
}

TEST(KubeProfileTest, ReadsLikeAPlainJsonDecoder) {
  // Keys match without regard to case, so "KIND" and "kind" name one field, and "Replicas" fills
  // replicas.
  auto d = Dec<kube::Deployment>(
      R"({"KIND":"Deployment","kind":"D2","metadata":{"name":"n","creationTimestamp":"2023-11-15T00:13:20+02:00",)"
      R"("managedFields":[{"time":{"seconds":1}}]},"Replicas":3,"operator":"replace","extra":{"a":[]}})",
      Profile::kKube);
  EXPECT_EQ(d.kind(), "D2");  // the later key wins
  EXPECT_EQ(d.metadata().creationtimestamp().timestamp(), 1700000000);
  EXPECT_EQ(d.replicas(), 3);
  EXPECT_EQ(d.operator_(), kube::replace);

  kube::Deployment n;
  // Given a value first, so that the null below is seen to clear it; under kOwn a null would leave
  // the 1 in place.
  n.set_replicas(1);
  ASSERT_TRUE(Decode(R"({"replicas":null,"metadata":{"creationTimestamp":null}})", Profile::kKube, &n).ok());
  EXPECT_FALSE(n.has_replicas());
  EXPECT_FALSE(n.metadata().has_creationtimestamp());

  struct Case {
    std::string json, want;
  };
  // This profile is stricter than kRest: no quoted integers, no 1.0 for an integer, enum names
  // matched with their case, and nothing but white space after the first value.
  const Case errors[] = {
      {R"({"replicas":"3"})", R"(field "replicas": cannot read string as int32 at offset 12)"},
      {R"({"replicas":1.0})", R"(field "replicas": invalid value for int32: "1.0" at offset 15)"},
      {R"({"operator":"Replace"})", R"(field "operator": proto: invalid value for enum vorn.utils.protojson.testdata.kube.Operator: Replace at offset 21)"},
      {R"({"operator":1.5})", R"(field "operator": proto: invalid input for enum vorn.utils.protojson.testdata.kube.Operator: 1.5 at offset 15)"},
      {R"({"status":{"state":"Running"}})", R"(field "status.state": cannot read string as enum at offset 19)"},
      {R"({"metadata":{"managedFields":[{"time":"2023-11-14T22:13:20Z"}]}})",
       R"(field "metadata.managedFields[0].time": cannot read string as object at offset 38)"},
      {R"({"kind":"a"} x)", "invalid character after top-level value at offset 13"},
  };
  for (const Case& c : errors) {
    kube::Deployment m;
    EXPECT_EQ(DecError(c.json, Profile::kKube, &m), c.want) << c.json;
  }
  // A wrong kind is reported after the rest was read; a hook error at once.
  kube::Deployment m;
  // The wrong kind in replicas comes first in the text but is held back until the end, so the
  // timestamp hook's error, returned at once, is the one reported.
  EXPECT_EQ(DecError(R"({"replicas":"3","metadata":{"creationTimestamp":5}})", Profile::kKube, &m),
            "failed to parse src data: json: cannot unmarshal number into Go value of type string");
  EXPECT_EQ(m.replicas(), 0);
}

TEST(KubeProfileTest, LenientResourceRequirements) {
  auto c = Dec<kube::Container>(
      R"({"resources":{"LIMITS":{"cpu":2,"memory":"1Gi","a":0.5,"b":1e3,"c":2.5e-4,"d":true,"e":null,)"
      R"("f":9007199254740993}}})",
      Profile::kKube);
  const auto& limits = c.resources().limits();
  EXPECT_EQ(limits.at("cpu"), "2");
  EXPECT_EQ(limits.at("memory"), "1Gi");
  EXPECT_EQ(limits.at("a"), "0.5");
  EXPECT_EQ(limits.at("b"), "1000");
  EXPECT_EQ(limits.at("c"), "0.00025");
  EXPECT_EQ(limits.at("d"), "true");
  EXPECT_EQ(limits.at("e"), "<nil>");
  // Numbers here pass through a double: 9007199254740993 is not representable and rounds to the
  // even neighbour ending in 992.
  EXPECT_EQ(limits.at("f"), "9007199254740992");
  EXPECT_TRUE(c.resources().requests().empty());
  kube::Container bad;
  EXPECT_EQ(DecError(R"({"resources":[]})", Profile::kKube, &bad),
            "json: cannot unmarshal array into Go value of type struct");
  EXPECT_EQ(DecError(R"({"resources":{"limits":[]}})", Profile::kKube, &bad),
            "json: cannot unmarshal array into Go value of type map[string]interface {}");
}

// Equals also compares presence, so the REST round trip works only if each null written for an
// unset field reads back as unset.
TEST(CodecTest, RoundTripsEveryProfile) {
  const fx::Unit u = SampleUnit();
  for (Profile p : {Profile::kRest, Profile::kOwn, Profile::kKube}) {
    fx::Unit back;
    const std::string json = Enc(u, p);
    ASSERT_TRUE(Decode(json, p, &back).ok()) << json;
    if (p == Profile::kKube) {
      EXPECT_EQ(back.spec().phase(), 7);  // numbers both ways
    }
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, u)) << json;
  }
}

// Invalid UTF-8 fails, becomes U+FFFD, or is kept as it came, by option.
TEST(JsonStringTest, InvalidUtf8ByOption) {
  // Two kinds of bad byte: ff can never occur in UTF-8, and c3 opens a two-byte character that the
  // end of the string cuts short. The quote between them must be escaped in each successful case.
  const std::string bad = "a\xff\"b\xc3";
  struct Case {
    EscapeOptions options;
    bool ok;
    std::string literal;
  };
  // The last case sets both options and shows that keep_invalid wins over replace_invalid.
  const Case cases[] = {
      {{}, false, ""},
      {{.replace_invalid = true}, true, "\"a\xef\xbf\xbd\\\"b\xef\xbf\xbd\""},
      {{.keep_invalid = true}, true, "\"a\xff\\\"b\xc3\""},
      {{.replace_invalid = true, .keep_invalid = true}, true, "\"a\xff\\\"b\xc3\""},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(AppendJsonString(&out, bad, c.options), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.literal);
    }
  }
}

}  // namespace
}  // namespace vorn::utils::protojson

namespace vorn::utils::protojson {
namespace {

// A list written from its items' own texts reads as the list itself.
TEST(CodecTest, ItemsWrittenIntoTheGapGiveTheWholeText) {
  namespace fx = vorn::utils::protojson::testdata;
  fx::UnitList list;
  auto* first = list.add_items();
  first->mutable_metadata()->set_name("a<b>");
  first->mutable_spec()->set_replicas(2);
  (*first->mutable_spec()->mutable_labels())["z"] = "1";
  (*first->mutable_spec()->mutable_labels())["a"] = "2";
  list.add_items();  // all unset
  list.mutable_pagination()->set_total(2);
  const google::protobuf::FieldDescriptor* items = fx::UnitList::descriptor()->FindFieldByName("items");
  // No items, one and two: an empty list, an item without a comma, and the comma between two.
  for (int n : {0, 1, 2}) {
    fx::UnitList rest = list;
    rest.clear_items();
    fx::UnitList whole = rest;
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
      *whole.add_items() = list.items(i);
      texts.push_back(*Encode(list.items(i), Profile::kRest));
    }
    // The views are made only after texts is complete. Taken inside the loop, they could dangle
    // when push_back reallocates the vector. The strings must also outlive the call.
    auto got = EncodeRestWithItems(rest, items, std::vector<std::string_view>(texts.begin(), texts.end()));
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(*got, *Encode(whole, Profile::kRest)) << n;
  }
  // The message passed in must have its items field empty, since the texts are to fill it; this
  // list still holds two.
  EXPECT_EQ(EncodeRestWithItems(list, items, {}).status().code(), absl::StatusCode::kInvalidArgument) << "not empty";
  // The field must also fit: pagination is not a list, and metadata in the next check belongs to
  // Unit, not to UnitList.
  EXPECT_EQ(EncodeRestWithItems(fx::UnitList(), fx::UnitList::descriptor()->FindFieldByName("pagination"), {})
                .status()
                .code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(EncodeRestWithItems(fx::UnitList(), fx::Unit::descriptor()->FindFieldByName("metadata"), {}).status().code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace vorn::utils::protojson
