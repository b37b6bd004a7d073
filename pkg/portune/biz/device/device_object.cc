/*
 * Converts the JSON text of a Device into structs and back again. ReadDevice parses the text and
 * walks down through the spec and status readers, which rely on small helpers that each look up
 * one member by key and check its type. A mismatch throws ReadError through the whole walk, and
 * ReadDevice catches it. The path string grows by one key per level and serves error messages
 * alone. The ToJSON overloads go the other way and drop many empty fields while writing some in
 * every case, so text that is read and written again can differ from the original.
 */
#include "pkg/portune/biz/device/device_object.h"

#include <limits>

#include "pkg/kubeclient/machinery/json.h"

namespace vorn::portune::biz::device {
namespace {

// Thrown inside this file only; ReadDevice turns it into a status.
struct ReadError {
  std::string message;
};

// The three number kinds share one word, so a fraction and an out-of-range integer are both
// reported as "number".
std::string TypeWord(const ObjectJson& j) {
  switch (j.type()) {
    case ObjectJson::value_t::boolean:
      return "bool";
    case ObjectJson::value_t::number_integer:
    case ObjectJson::value_t::number_unsigned:
    case ObjectJson::value_t::number_float:
      return "number";
    case ObjectJson::value_t::string:
      return "string";
    case ObjectJson::value_t::array:
      return "array";
    case ObjectJson::value_t::object:
      return "object";
    default:
      return "null";
  }
}

[[noreturn]] void Fail(const std::string& path, const ObjectJson& got, std::string_view want) {
  throw ReadError{"cannot unmarshal " + TypeWord(got) + " into field " + path + " of type " + std::string(want)};
}

// An empty path stands for the top level and adds no dot: "" and "kind" give "kind", while "spec"
// and "nodeName" give "spec.nodeName".
std::string Join(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// The member, or null when it is absent or JSON null (both leave the field
// at its zero value).
const ObjectJson* Member(const ObjectJson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  // The pointer refers into obj, so it holds only as long as obj is alive and unchanged.
  return &*it;
}

// Leaves out untouched when the member is absent or null, so callers pass a field that already
// holds its default.
void ReadString(const ObjectJson& obj, const char* key, const std::string& path, std::string& out) {
  const ObjectJson* m = Member(obj, key);
  if (m == nullptr) return;
  if (!m->is_string()) Fail(Join(path, key), *m, "string");
  out = m->get<std::string>();
}

// Returns the integer if it lies within lo to hi, both included, and fails otherwise. Floats match
// neither branch, so 1.0 is refused even though it is whole. The range check for unsigned values
// relies on lo being no greater than zero and hi not being negative.
int64_t Int(const ObjectJson& m, const std::string& path, std::string_view type, int64_t lo, int64_t hi) {
  // is_number_integer is also true for unsigned values, so they are excluded here and take the
  // branch below.
  if (m.is_number_integer() && !m.is_number_unsigned()) {
    const int64_t v = m.get<int64_t>();
    if (v >= lo && v <= hi) return v;
  } else if (m.is_number_unsigned()) {
    const uint64_t v = m.get<uint64_t>();
    // The comparison is made unsigned, before the cast, so a large value cannot wrap to a negative
    // one: 9223372036854775808 is one above the int64 maximum and falls through to Fail.
    if (v <= static_cast<uint64_t>(hi)) return static_cast<int64_t>(v);
  }
  Fail(path, m, type);
}

void ReadInt64(const ObjectJson& obj, const char* key, const std::string& path, int64_t& out) {
  const ObjectJson* m = Member(obj, key);
  if (m == nullptr) return;
  out = Int(*m, Join(path, key), "int64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

void ReadBool(const ObjectJson& obj, const char* key, const std::string& path, bool& out) {
  const ObjectJson* m = Member(obj, key);
  if (m == nullptr) return;
  if (!m->is_boolean()) Fail(Join(path, key), *m, "bool");
  out = m->get<bool>();
}

// A null result means absent or JSON null; a non-null result is sure to be an object. The type
// argument is used for the message alone.
const ObjectJson* Object(const ObjectJson& obj, const char* key, const std::string& path, std::string_view type) {
  const ObjectJson* m = Member(obj, key);
  if (m != nullptr && !m->is_object()) Fail(Join(path, key), *m, type);
  return m;
}

// Checks only that the member is an array; the elements are left for the caller to check.
const ObjectJson* Array(const ObjectJson& obj, const char* key, const std::string& path, std::string_view type) {
  const ObjectJson* m = Member(obj, key);
  if (m != nullptr && !m->is_array()) Fail(Join(path, key), *m, type);
  return m;
}

void ReadStringMap(const ObjectJson& obj, const char* key, const std::string& path,
                   std::map<std::string, std::string>& out) {
  const ObjectJson* m = Object(obj, key, path, "map[string]string");
  if (m == nullptr) return;
  for (auto it = m->begin(); it != m->end(); ++it) {
    // A null entry keeps its key, unlike a null member of a record, which counts as absent: {"a":
    // null} reads as "a" mapped to the empty string.
    if (it->is_null()) {
      out[it.key()] = "";
    } else if (!it->is_string()) {
      Fail(Join(Join(path, key), it.key()), *it, "string");
    } else {
      out[it.key()] = it->get<std::string>();
    }
  }
}

// The push-method records are only type-checked: the system keeps what it
// read and shows none of it.
enum class Kind { kString, kInt64, kInt32, kBool, kStringMap, kRecord };
struct Schema;
// record must be set when kind is kRecord, since Check dereferences it without a test; the other
// kinds leave it null.
struct Field {
  const char* key;
  Kind kind;
  const Schema* record = nullptr;
};
// The type name appears in the message when the member holding this record is not an object.
struct Schema {
  const char* type;
  std::vector<Field> fields;
};

// Inner tables are declared before the ones that point to them. Keys are matched exactly, case
// included, so "TDEngine" and "mysql" must stay spelled as they are in the JSON.
const Schema kHTTP{
    "PushMethodHTTP",
    {{"hostName", Kind::kString}, {"port", Kind::kInt64}, {"requestPath", Kind::kString}, {"timeout", Kind::kInt64}}};
const Schema kMQTT{
    "PushMethodMQTT",
    {{"address", Kind::kString}, {"topic", Kind::kString}, {"qos", Kind::kInt32}, {"retained", Kind::kBool}}};
const Schema kInfluxClient{"Influxdb2ClientConfig",
                           {{"url", Kind::kString}, {"org", Kind::kString}, {"bucket", Kind::kString}}};
const Schema kInfluxData{"Influxdb2DataConfig",
                         {{"measurement", Kind::kString}, {"tag", Kind::kStringMap}, {"fieldKey", Kind::kString}}};
const Schema kInflux{
    "DBMethodInfluxdb2",
    {{"influxdb2ClientConfig", Kind::kRecord, &kInfluxClient}, {"influxdb2DataConfig", Kind::kRecord, &kInfluxData}}};
const Schema kRedisClient{
    "RedisClientConfig",
    {{"addr", Kind::kString}, {"db", Kind::kInt64}, {"poolsize", Kind::kInt64}, {"minIdleConns", Kind::kInt64}}};
const Schema kRedis{"DBMethodRedis", {{"redisClientConfig", Kind::kRecord, &kRedisClient}}};
const Schema kTDEngineClient{"TDEngineClientConfig", {{"addr", Kind::kString}, {"dbName", Kind::kString}}};
const Schema kTDEngine{"DBMethodTDEngine", {{"TDEngineClientConfig", Kind::kRecord, &kTDEngineClient}}};
const Schema kMySQLClient{"MySQLClientConfig",
                          {{"addr", Kind::kString}, {"database", Kind::kString}, {"userName", Kind::kString}}};
const Schema kMySQL{"DBMethodMySQL", {{"mysqlClientConfig", Kind::kRecord, &kMySQLClient}}};
const Schema kDBMethod{"DBMethodConfig",
                       {{"influxdb2", Kind::kRecord, &kInflux},
                        {"redis", Kind::kRecord, &kRedis},
                        {"TDEngine", Kind::kRecord, &kTDEngine},
                        {"mysql", Kind::kRecord, &kMySQL}}};
// Root of the tables; ReadProperty starts Check here.
const Schema kPushMethod{
    "PushMethod",
    {{"http", Kind::kRecord, &kHTTP}, {"mqtt", Kind::kRecord, &kMQTT}, {"dbMethod", Kind::kRecord, &kDBMethod}}};

// Walks the table rather than the object, so members that the table does not list are passed over,
// and absent or null ones are accepted. It returns nothing: a mismatch leaves by exception.
void Check(const ObjectJson& obj, const Schema& schema, const std::string& path) {
  for (const Field& f : schema.fields) {
    const ObjectJson* m = Member(obj, f.key);
    if (m == nullptr) continue;
    const std::string at = Join(path, f.key);
    switch (f.kind) {
      case Kind::kString:
        if (!m->is_string()) Fail(at, *m, "string");
        break;
      case Kind::kInt64:
        // The number itself is dropped; the call is made for the exception it throws on a misfit.
        Int(*m, at, "int64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        break;
      case Kind::kInt32:
        // The narrower range matters here: a qos of 2147483648 would pass as int64 but fails as
        // int32.
        Int(*m, at, "int32", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        break;
      case Kind::kBool:
        if (!m->is_boolean()) Fail(at, *m, "bool");
        break;
      case Kind::kStringMap: {
        std::map<std::string, std::string> ignored;
        // ReadStringMap looks the member up and extends the path itself, so it gets obj and path,
        // not m and at.
        ReadStringMap(obj, f.key, path, ignored);
        break;
      }
      case Kind::kRecord:
        if (!m->is_object()) Fail(at, *m, f.record->type);
        // The recursion ends because no table refers back to one that contains it. The longest
        // chain runs through pushMethod, dbMethod, influxdb2 and influxdb2DataConfig.
        Check(*m, *f.record, at);
        break;
    }
  }
}

// An absent or null member gives nullopt, while {} gives a value holding an empty object, so the
// two stay distinct when written back.
std::optional<CustomizedValue> ReadCustomizedValue(const ObjectJson& obj, const char* key, const std::string& path) {
  const ObjectJson* m = Object(obj, key, path, "map[string]interface {}");
  if (m == nullptr) return std::nullopt;
  CustomizedValue v{DataJson(*m)};
  // Keeps the rule stated on CustomizedValue that its numbers are doubles.
  NumbersToDoubles(v.data);
  return v;
}

ProtocolConfig ReadProtocolConfig(const ObjectJson& obj, const std::string& path) {
  ProtocolConfig c;
  ReadString(obj, "protocolName", path, c.protocol_name);
  c.config_data = ReadCustomizedValue(obj, "configData", path);
  return c;
}

// An absent twin property cannot be told from an empty one afterwards; both come back as the
// default value.
TwinProperty ReadTwinProperty(const ObjectJson& obj, const char* key, const std::string& path) {
  TwinProperty t;
  const ObjectJson* m = Object(obj, key, path, "TwinProperty");
  if (m == nullptr) return t;
  const std::string at = Join(path, key);
  ReadString(*m, "value", at, t.value);
  ReadStringMap(*m, "metadata", at, t.metadata);
  return t;
}

DeviceProperty ReadProperty(const ObjectJson& obj, const std::string& path) {
  DeviceProperty p;
  ReadString(obj, "name", path, p.name);
  p.desired = ReadTwinProperty(obj, "desired", path);
  if (const ObjectJson* v = Object(obj, "visitors", path, "VisitorConfig")) {
    p.visitors = ReadProtocolConfig(*v, Join(path, "visitors"));
  }
  ReadInt64(obj, "reportCycle", path, p.report_cycle);
  ReadInt64(obj, "collectCycle", path, p.collect_cycle);
  ReadBool(obj, "reportToCloud", path, p.report_to_cloud);
  if (const ObjectJson* m = Object(obj, "pushMethod", path, "PushMethod")) {
    // The check runs before the copy, so a stored push method has passed it. The object is copied
    // whole, so members that the tables do not list survive a read and a write.
    Check(*m, kPushMethod, Join(path, "pushMethod"));
    p.push_method = *m;
  }
  return p;
}

DeviceSpec ReadSpec(const ObjectJson& obj, const std::string& path) {
  DeviceSpec s;
  if (const ObjectJson* ref = Object(obj, "deviceModelRef", path, "DeviceModelReference")) {
    // Created before its name is read, so a reference of {} stays present and is written back as
    // {} instead of vanishing.
    s.device_model_ref.emplace();
    ReadString(*ref, "name", Join(path, "deviceModelRef"), s.device_model_ref->name);
  }
  ReadString(obj, "nodeName", path, s.node_name);
  if (const ObjectJson* props = Array(obj, "properties", path, "[]DeviceProperty")) {
    const std::string at = Join(path, "properties");
    for (const auto& p : *props) {
      // A null element becomes a default property instead of being dropped, so the later ones keep
      // their positions.
      if (p.is_null()) {
        s.properties.emplace_back();
        continue;
      }
      // The path has no index, so an error in any element is reported under "spec.properties".
      if (!p.is_object()) Fail(at, p, "DeviceProperty");
      s.properties.push_back(ReadProperty(p, at));
    }
  }
  if (const ObjectJson* proto = Object(obj, "protocol", path, "ProtocolConfig")) {
    s.protocol = ReadProtocolConfig(*proto, Join(path, "protocol"));
  }
  return s;
}

DeviceStatus ReadStatus(const ObjectJson& obj, const std::string& path) {
  DeviceStatus s;
  if (const ObjectJson* twins = Array(obj, "twins", path, "[]Twin")) {
    const std::string at = Join(path, "twins");
    for (const auto& t : *twins) {
      Twin twin;
      // A null element still adds a default twin, which keeps the array's length and order.
      if (!t.is_null()) {
        if (!t.is_object()) Fail(at, t, "Twin");
        ReadString(t, "propertyName", at, twin.property_name);
        twin.reported = ReadTwinProperty(t, "reported", at);
        twin.observed_desired = ReadTwinProperty(t, "observedDesired", at);
      }
      s.twins.push_back(std::move(twin));
    }
  }
  ReadString(obj, "state", path, s.state);
  ReadString(obj, "lastOnlineTime", path, s.last_online_time);
  ReadBool(obj, "reportToCloud", path, s.report_to_cloud);
  ReadInt64(obj, "reportCycle", path, s.report_cycle);
  return s;
}

// The value is written even when empty, whereas empty metadata is left out.
ObjectJson ToJSON(const TwinProperty& t) {
  ObjectJson j = ObjectJson::object();
  j["value"] = t.value;
  if (!t.metadata.empty()) j["metadata"] = t.metadata;
  return j;
}

// False, zero and empty fields are left out, so a default status becomes {}. Each twin still gets
// both of its sides, even when they are empty.
ObjectJson ToJSON(const DeviceStatus& s) {
  ObjectJson j = ObjectJson::object();
  if (!s.twins.empty()) {
    ObjectJson twins = ObjectJson::array();
    for (const Twin& t : s.twins) {
      ObjectJson tj = ObjectJson::object();
      if (!t.property_name.empty()) tj["propertyName"] = t.property_name;
      tj["reported"] = ToJSON(t.reported);
      tj["observedDesired"] = ToJSON(t.observed_desired);
      twins.push_back(std::move(tj));
    }
    j["twins"] = std::move(twins);
  }
  if (!s.state.empty()) j["state"] = s.state;
  if (!s.last_online_time.empty()) j["lastOnlineTime"] = s.last_online_time;
  if (s.report_to_cloud) j["reportToCloud"] = true;
  if (s.report_cycle != 0) j["reportCycle"] = s.report_cycle;
  return j;
}

}  // namespace

// Anything other than an object, such as the null of a default value, is written as null.
ObjectJson ToJSON(const CustomizedValue& value) {
  return value.data.is_object() ? ObjectJson(value.data) : ObjectJson(nullptr);
}

ObjectJson ToJSON(const ProtocolConfig& config) {
  ObjectJson j = ObjectJson::object();
  if (!config.protocol_name.empty()) j["protocolName"] = config.protocol_name;
  // Tests whether the optional is set, not what it holds: a set value with null data is written as
  // "configData": null.
  if (config.config_data) j["configData"] = ToJSON(*config.config_data);
  return j;
}

// The desired value and the visitor are written in every case. A property with just the name "t"
// becomes {"name": "t", "desired": {"value": ""}, "visitors": {}}.
ObjectJson ToJSON(const DeviceProperty& p) {
  ObjectJson j = ObjectJson::object();
  if (!p.name.empty()) j["name"] = p.name;
  j["desired"] = ToJSON(p.desired);
  j["visitors"] = ToJSON(p.visitors);
  if (p.report_cycle != 0) j["reportCycle"] = p.report_cycle;
  if (p.collect_cycle != 0) j["collectCycle"] = p.collect_cycle;
  if (p.report_to_cloud) j["reportToCloud"] = true;
  if (p.push_method) j["pushMethod"] = *p.push_method;
  return j;
}

// nodeName and protocol are present even when empty, while an empty property list is left out.
ObjectJson ToJSON(const DeviceSpec& s) {
  ObjectJson j = ObjectJson::object();
  if (s.device_model_ref) {
    ObjectJson ref = ObjectJson::object();
    if (!s.device_model_ref->name.empty()) ref["name"] = s.device_model_ref->name;
    j["deviceModelRef"] = std::move(ref);
  }
  j["nodeName"] = s.node_name;
  if (!s.properties.empty()) {
    ObjectJson props = ObjectJson::array();
    for (const auto& p : s.properties) props.push_back(ToJSON(p));
    j["properties"] = std::move(props);
  }
  j["protocol"] = ToJSON(s.protocol);
  return j;
}

ObjectJson ToJSON(const Device& d) {
  ObjectJson j = ObjectJson::object();
  if (!d.kind.empty()) j["kind"] = d.kind;
  if (!d.api_version.empty()) j["apiVersion"] = d.api_version;
  j["metadata"] = d.metadata;
  j["spec"] = ToJSON(d.spec);
  j["status"] = ToJSON(d.status);
  return j;
}

// On failure the partly filled device is dropped and the caller gets a status alone. Parse errors
// are returned as they came; errors from the walk become InvalidArgument.
absl::StatusOr<Device> ReadDevice(std::string_view text) {
  auto parsed = kubeclient::ParseJson(text);
  if (!parsed.ok()) return parsed.status();
  const ObjectJson& j = *parsed;
  Device d;
  // The text "null" is accepted and gives a default device, so this test must come before the
  // object check below.
  if (j.is_null()) return d;
  try {
    if (!j.is_object()) Fail("", j, "Device");
    ReadString(j, "kind", "", d.kind);
    ReadString(j, "apiVersion", "", d.api_version);
    if (const ObjectJson* meta = Object(j, "metadata", "", "ObjectMeta")) {
      absl::Status st = kubeclient::FromJson(*meta, d.metadata);
      // Rethrown as a ReadError so that a metadata failure leaves by the same catch as the others,
      // with its message kept and its status code replaced.
      if (!st.ok()) throw ReadError{std::string(st.message())};
    }
    if (const ObjectJson* spec = Object(j, "spec", "", "DeviceSpec")) d.spec = ReadSpec(*spec, "spec");
    if (const ObjectJson* status = Object(j, "status", "", "DeviceStatus")) d.status = ReadStatus(*status, "status");
  } catch (const ReadError& e) {
    return absl::InvalidArgumentError(e.message);
  }
  return d;
}

}  // namespace vorn::portune::biz::device
