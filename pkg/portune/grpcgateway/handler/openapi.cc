/*
 * Turns service descriptors into Swagger 2.0 JSON, one text per folder. GenerateOpenAPI groups the
 * services by DocumentFolder and gives each group its own Generator, so naming and bookkeeping
 * start afresh with each document. Document writes the routes first; on the way, Ref hands out
 * definition names and queues the types it names. A loop then turns the queue into definitions,
 * whose fields may queue more, until none is left. That order matters: definitions are written
 * only for types that something has already referred to.
 */
#include "pkg/portune/grpcgateway/handler/openapi.h"

#include <cctype>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "absl/strings/str_replace.h"
#include "pkg/portune/grpcgateway/handler/doc_comments.h"
#include "pkg/portune/grpcgateway/mux/route_table.h"
#include "re2/re2.h"
#include "vorn.io/api/validate/validate.pb.h"

namespace vorn::portune::grpcgateway::handler {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using Json = nlohmann::ordered_json;

// A field whose rules refuse its empty value: a request cannot leave it out.
bool Required(const FieldDescriptor& f) {
  if (!f.options().HasExtension(::vorn::io::api::validate::rules)) return false;
  const auto& rules = f.options().GetExtension(::vorn::io::api::validate::rules);
  if (rules.has_message() && rules.message().required()) return true;
  if (rules.has_repeated() && rules.repeated().min_items() > 0) return true;
  if (!rules.has_string() || f.is_repeated()) return false;
  const auto& r = rules.string();
  // With ignore_empty the validator skips the other rules for an empty text, so even a min_len of
  // 3 leaves the field optional.
  if (r.ignore_empty()) return false;
  if (r.min_len() > 0 || r.len() > 0 || r.min_bytes() > 0 || r.len_bytes() > 0) return true;
  // The pattern is tried on the empty text, unanchored: "^v[0-9]+$" finds nothing there, so the
  // field is required, while "^[a-z]*$" matches and leaves it optional. A pattern RE2 cannot
  // compile decides nothing and counts as optional.
  if (r.has_pattern()) {
    const RE2 pattern(r.pattern());
    return pattern.ok() && !RE2::PartialMatch("", pattern);
  }
  return false;
}

// The content type of the raw bytes a route answers (google.api.HttpBody):
// the service sets it with each answer, the document names it up front so
// the Swagger UI treats the answer as a file.
std::string BinaryAnswerType(const google::protobuf::MethodDescriptor& method) {
  static const std::map<std::string, std::string> kTypes = {
      {"vorn.io.api.batch.v1alpha1.BatchNodes.DownloadCert", "application/x-tar"},
      {"vorn.io.api.batch.v1alpha2.BatchNodes.DownloadCert", "application/x-tar"},
  };
  auto it = kTypes.find(method.full_name());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Sets the key only where the API's files say something.
void Describe(Json& object, const char* key, const std::string& text) {
  if (!text.empty()) object[key] = text;
}

// The cast matters: isupper and islower are undefined for most negative values, which a plain char
// can hold.
bool Upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool Lower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }

// The words of a declared name, acronyms whole: "ListCloudCoreHostIPs" gives
// "List", "Cloud", "Core", "Host", "IPs".
std::vector<std::string> WordsOf(const std::string& name) {
  std::vector<std::string> words;
  for (size_t i = 0; i < name.size(); ++i) {
    // A word starts at a capital after a non-capital, or at the last capital of a run when a small
    // letter follows: "JSONFile" splits before "F". The final "s" of an acronym is the exception:
    // in "HostIPs" the "P" has a small letter after it but stands next to last, so "IPs" stays
    // whole.
    const bool next_lower = i + 1 < name.size() && Lower(name[i + 1]);
    const bool plural = i + 2 == name.size() && name[i + 1] == 's';
    if (i == 0 || (Upper(name[i]) && (!Upper(name[i - 1]) || (next_lower && !plural)))) words.emplace_back();
    words.back() += name[i];
  }
  return words;
}

// A method without a comment is summed up by its name ("GetNodeJSON" reads
// "Get node JSON."); a one-word name takes its service's words after it
// ("List" of "BatchNodes" reads "List batch nodes.").
std::string SummaryOfName(const google::protobuf::MethodDescriptor& method) {
  std::vector<std::string> words = WordsOf(method.name());
  if (words.size() == 1) {
    for (const std::string& w : WordsOf(method.service()->name())) words.push_back(w);
  }
  std::string text = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    std::string word = words[i];
    // A capital second letter marks an acronym: "JSON" and "IPs" stay as they are, "Node" becomes
    // "node".
    const bool acronym = word.size() > 1 && Upper(word[1]);
    if (!acronym) word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    text += " " + word;
  }
  return text + ".";
}

// Definition names: the package's last part and the message's own (nested)
// name, "v1alpha1Node"; the full name where two types would share one.
class Names {
 public:
  // Gives the same full name the same answer on every call, which lets a $ref and the key of its
  // definition meet. The first type to ask for a short name keeps it; a later one gets its full
  // name without dots, so "vorn.io.api.core.v1alpha1.Container" becomes
  // "vornioapicorev1alpha1Container".
  std::string Of(const std::string& full_name, const std::string& package) {
    // Without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole package is taken.
    std::string last = package.substr(package.rfind('.') + 1);
    std::string nested = package.empty() ? full_name : full_name.substr(package.size() + 1);
    nested = absl::StrReplaceAll(nested, {{".", ""}});
    std::string name = last + nested;
    auto [it, inserted] = owner_.emplace(name, full_name);
    if (!inserted && it->second != full_name) return absl::StrReplaceAll(full_name, {{".", ""}});
    return name;
  }

 private:
  std::map<std::string, std::string> owner_;
};

// Builds one document and is then spent: done_ keeps what that document defined, so a second call
// of Document would leave those definitions out.
class Generator {
 public:
  explicit Generator(const DocComments& docs) : docs_(docs) {}

  // Needs at least one service, as the title is taken from the first one's file.
  Json Document(const std::vector<const google::protobuf::ServiceDescriptor*>& services) {
    Json doc;
    doc["swagger"] = "2.0";
    doc["info"] = {{"title", services.front()->file()->name()}, {"version", "version not set"}};
    Json tags = Json::array();
    for (const auto* s : services) tags.push_back({{"name", s->name()}});
    doc["tags"] = tags;
    doc["consumes"] = {"application/json"};
    doc["produces"] = {"application/json"};
    // The gateway reads the caller from this header; declaring it lets the
    // Swagger UI ask for the token once and send it with every call. The UI
    // reads descriptions as Markdown: unquoted, "<token>" would be a tag.
    doc["securityDefinitions"] = {{"Bearer",
                                   {{"type", "apiKey"},
                                    {"name", "Authorization"},
                                    {"in", "header"},
                                    {"description", "Enter `Bearer <token>`: the word Bearer, a blank and the token."}}}};
    doc["security"] = Json::array({{{"Bearer", Json::array()}}});
    Json paths = Json::object();
    for (const auto* s : services) {
      auto routes = mux::RoutesOfService(*s);
      if (!routes.ok()) continue;
      for (const mux::Route& r : *routes) AddOperation(paths, *s, r);
    }
    doc["paths"] = paths;
    // Called only to queue the type: the error schema is defined even when no route refers to it.
    Ref("google.rpc.Status");
    Json defs = Json::object();
    while (!pending_.empty()) {
      const std::string full = *pending_.begin();
      pending_.erase(pending_.begin());
      if (done_.contains(full)) continue;
      // Marked before its schema is built, so a message that contains itself finds its name in
      // done_ and is not queued again; this is what ends the loop on recursive types.
      done_.insert(full);
      const auto* pool = google::protobuf::DescriptorPool::generated_pool();
      // Tested before the pool is asked, which would find Any as a plain message with its declared
      // fields. Its key comes out as "protobufAny".
      if (full == "google.protobuf.Any") {
        defs[NameOf(full, "google.protobuf")] = AnySchema();
      } else if (const Descriptor* d = pool->FindMessageTypeByName(full)) {
        // No skip set here: a shared definition keeps the fields that some route takes from its
        // path.
        defs[NameOf(d->full_name(), d->file()->package())] = MessageSchema(*d, nullptr);
      } else if (const EnumDescriptor* e = pool->FindEnumTypeByName(full)) {
        defs[NameOf(e->full_name(), e->file()->package())] = EnumSchema(*e);
      }
    }
    doc["definitions"] = defs;
    return doc;
  }

 private:
  std::string NameOf(const std::string& full, const std::string& package) { return names_.Of(full, package); }

  // Returns a $ref and queues the type, so that Document's loop writes its definition. The
  // definition's name is claimed here, at the first reference, not when the schema is written.
  Json Ref(const std::string& full_name) {
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    std::string package;
    if (const Descriptor* d = pool->FindMessageTypeByName(full_name)) package = d->file()->package();
    if (const EnumDescriptor* e = pool->FindEnumTypeByName(full_name)) package = e->file()->package();
    if (!done_.contains(full_name)) pending_.insert(full_name);
    return {{"$ref", "#/definitions/" + NameOf(full_name, package)}};
  }

  // An Any is written as its type URL under "@type" beside the fields of
  // the message it holds, not as the URL and bytes it is declared with.
  static Json AnySchema() {
    return {{"type", "object"},
            {"properties", {{"@type", {{"type", "string"}}}}},
            {"additionalProperties", Json::object()}};
  }

  Json EnumSchema(const EnumDescriptor& e) {
    Json values = Json::array();
    for (int i = 0; i < e.value_count(); ++i) values.push_back(e.value(i)->name());
    // The names are listed, not the numbers, as protobuf's JSON writes enums by name. value(0)
    // exists because protobuf refuses an enum without values.
    Json schema = {{"type", "string"}, {"enum", values}, {"default", e.value(0)->name()}};
    Describe(schema, "description", docs_.Of(e.full_name()));
    return schema;
  }

  // Describes one value and ignores a repeated label; FieldSchema and QueryParams put the array
  // around it. 64-bit integers are strings, as protobuf's JSON mapping writes them: a reader that
  // uses doubles loses precision beyond 2^53.
  Json Scalar(const FieldDescriptor& f) {
    switch (f.type()) {
      case FieldDescriptor::TYPE_DOUBLE: return {{"type", "number"}, {"format", "double"}};
      case FieldDescriptor::TYPE_FLOAT: return {{"type", "number"}, {"format", "float"}};
      case FieldDescriptor::TYPE_INT64: case FieldDescriptor::TYPE_SINT64: case FieldDescriptor::TYPE_SFIXED64:
        return {{"type", "string"}, {"format", "int64"}};
      case FieldDescriptor::TYPE_UINT64: case FieldDescriptor::TYPE_FIXED64:
        return {{"type", "string"}, {"format", "uint64"}};
      case FieldDescriptor::TYPE_INT32: case FieldDescriptor::TYPE_SINT32: case FieldDescriptor::TYPE_SFIXED32:
        return {{"type", "integer"}, {"format", "int32"}};
      case FieldDescriptor::TYPE_UINT32: case FieldDescriptor::TYPE_FIXED32:
        // An unsigned 32-bit value reaches 4294967295, above the int32 limit of 2147483647, so the
        // wider format is named.
        return {{"type", "integer"}, {"format", "int64"}};
      case FieldDescriptor::TYPE_BOOL: return {{"type", "boolean"}};
      case FieldDescriptor::TYPE_BYTES: return {{"type", "string"}, {"format", "byte"}};
      case FieldDescriptor::TYPE_ENUM: return Ref(f.enum_type()->full_name());
      case FieldDescriptor::TYPE_MESSAGE: case FieldDescriptor::TYPE_GROUP: return MessageRef(*f.message_type());
      default: return {{"type", "string"}};
    }
  }

  // Messages with a JSON form of their own are written in place; the others become a $ref.
  // QueryParams relies on that difference to tell a single value from a message it must flatten.
  Json MessageRef(const Descriptor& d) {
    const std::string& n = d.full_name();
    if (n == "google.protobuf.Timestamp") return {{"type", "string"}, {"format", "date-time"}};
    if (n == "google.protobuf.Duration" || n == "google.protobuf.FieldMask") return {{"type", "string"}};
    if (n == "google.protobuf.Struct") return {{"type", "object"}};
    if (n == "google.protobuf.Value") return Json::object();
    // The wrapper types stand for the one field they hold: Int64Value gives the string schema of
    // an int64. The field count keeps out EnumValue, whose name ends alike but which has several
    // fields.
    if (n.starts_with("google.protobuf.") && n.ends_with("Value") && d.field_count() == 1) return Scalar(*d.field(0));
    return Ref(n);
  }

  Json FieldSchema(const FieldDescriptor& f) {
    // Asked before is_repeated, because protobuf declares a map as a repeated entry message: the
    // other order would describe an array of key-value pairs.
    if (f.is_map()) return {{"type", "object"}, {"additionalProperties", Scalar(*f.message_type()->map_value())}};
    if (f.is_repeated()) return {{"type", "array"}, {"items", Scalar(f)}};
    return Scalar(f);
  }

  // The message's properties, leaving out the fields in `skip`.
  Json MessageSchema(const Descriptor& d, const std::set<const FieldDescriptor*>* skip) {
    Json props = Json::object();
    Json required = Json::array();
    for (int i = 0; i < d.field_count(); ++i) {
      const FieldDescriptor* f = d.field(i);
      if (skip != nullptr && skip->contains(f)) continue;
      Json field = FieldSchema(*f);
      Describe(field, "description", docs_.Of(f->full_name()));
      props[f->json_name()] = field;
      if (Required(*f)) required.push_back(f->json_name());
    }
    Json schema = {{"type", "object"}};
    Describe(schema, "description", docs_.Of(d.full_name()));
    if (!props.empty()) schema["properties"] = props;
    // Left out when empty: OpenAPI 2.0 wants at least one name in the list.
    if (!required.empty()) schema["required"] = required;
    return schema;
  }

  // Query parameters: the scalar fields the path and body leave, dotted for nested messages.
  void QueryParams(const Descriptor& d, const std::string& prefix, const mux::Route& r, int depth, Json& params) {
    // Depth starts at 0, so names have four parts at most, "a.b.c.d". Without the limit a message
    // that contains itself would recurse without end.
    if (depth > 3) return;
    for (int i = 0; i < d.field_count(); ++i) {
      const FieldDescriptor* f = d.field(i);
      const std::string name = prefix + f->json_name();
      std::vector<std::string> proto_path;
      bool bound = false;
      // A filter is a list of names: {"spec", "name"} joins to "spec.name". The field's own name
      // may be the declared one or the JSON one. A bound message drops out with all its nested
      // fields, as the loop moves on before descending.
      for (const auto& filter : r.query_filter) {
        std::string joined;
        for (const auto& s : filter) joined += (joined.empty() ? "" : ".") + s;
        if (joined == prefix + f->name() || joined == name) bound = true;
      }
      if (bound) continue;
      if (f->is_map()) continue;
      if (f->type() == FieldDescriptor::TYPE_MESSAGE && !f->is_repeated()) {
        // MessageRef queues the type as a side effect, so a flattened message gets a definition
        // too. A Timestamp comes back without a $ref and stays a single parameter.
        Json s = MessageRef(*f->message_type());
        if (s.contains("$ref")) {
          QueryParams(*f->message_type(), name + ".", r, depth + 1, params);
          continue;
        }
      } else if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
        continue;
      }
      Json p = {{"name", name}};
      Describe(p, "description", docs_.Of(f->full_name()));
      p["in"] = "query";
      p["required"] = false;
      Json s = f->is_repeated() ? Json{{"type", "array"}, {"items", Scalar(*f)}} : Scalar(*f);
      // Only a body parameter may hold a schema reference in OpenAPI 2.0, so the $ref from Scalar
      // is replaced by the enum's names.
      if (f->type() == FieldDescriptor::TYPE_ENUM) {
        Json values = Json::array();
        for (int k = 0; k < f->enum_type()->value_count(); ++k) values.push_back(f->enum_type()->value(k)->name());
        s = f->is_repeated() ? Json{{"type", "array"}, {"items", {{"type", "string"}, {"enum", values}}}}
                             : Json{{"type", "string"}, {"enum", values}, {"default", values[0]}};
      }
      for (auto& [k, v] : s.items()) p[k] = v;
      if (f->is_repeated()) p["collectionFormat"] = "multi";
      params.push_back(p);
    }
  }

  // The first paragraph of the method's comment sums it up, what follows
  // describes it; a method without a comment is summed up by its name.
  void DescribeOperation(Json& op, const google::protobuf::MethodDescriptor& method) {
    const std::string& doc = docs_.Of(method.full_name());
    if (doc.empty()) {
      op["summary"] = SummaryOfName(method);
      return;
    }
    // Without a blank line gap is npos and substr takes the whole text; with one, the two newlines
    // are skipped.
    const size_t gap = doc.find("\n\n");
    op["summary"] = doc.substr(0, gap);
    if (gap != std::string::npos) op["description"] = doc.substr(gap + 2);
  }

  void AddOperation(Json& paths, const google::protobuf::ServiceDescriptor& s, const mux::Route& r) {
    std::string path;
    size_t seg = 0;
    // Rebuilds the path from its segments, folding those of a variable, [begin, end), into one
    // "{name}". With a variable at segment 3 of "/apis/v1/clusters/{cluster}/items", segments 0 to
    // 2 are copied, 3 becomes "{cluster}" and the tail loop adds "items". The variables must come
    // in path order; a deep one swallows the rest.
    for (const auto& var : r.path.variables) {
      for (; seg < var.begin; ++seg) path += "/" + (r.path.segments[seg].kind == mux::TemplateSegment::Kind::kLiteral
                                                        ? r.path.segments[seg].literal
                                                        : std::string("*"));
      path += "/{" + var.name + "}";
      seg = var.deep ? r.path.segments.size() : var.end;
    }
    for (; seg < r.path.segments.size(); ++seg) path += "/" + r.path.segments[seg].literal;
    if (!r.path.verb.empty()) path += ":" + r.path.verb;

    Json op;
    DescribeOperation(op, *r.method);
    // Operation ids must be unique in a document: binding 0 gives "BatchNodes_List", binding 1
    // "BatchNodes_List2".
    op["operationId"] = s.name() + "_" + r.method->name() + (r.binding > 0 ? std::to_string(r.binding + 1) : "");
    Json ok = {{"description", "A successful response."}};
    if (r.response_is_http_body) {
      op["produces"] = {BinaryAnswerType(*r.method)};
      ok["schema"] = {{"type", "file"}};
    } else {
      ok["schema"] = MessageRef(*r.method->output_type());
    }
    op["responses"] = {{"200", ok},
                       {"default", {{"description", "An unexpected error response."}, {"schema", Ref("google.rpc.Status")}}}};
    Json params = Json::array();
    std::set<const FieldDescriptor*> in_path;
    for (const mux::PathParam& p : r.params) {
      Json param = {{"name", p.name}};
      Describe(param, "description", docs_.Of(p.fields.back()->full_name()));
      param["in"] = "path";
      param["required"] = true;
      Json schema = p.fields.back()->is_repeated() ? Json{{"type", "string"}} : Scalar(*p.fields.back());
      // A path parameter cannot hold a $ref, so an enum or a message is declared as plain text.
      if (schema.contains("$ref")) schema = {{"type", "string"}};
      for (auto& [k, v] : schema.items()) param[k] = v;
      params.push_back(param);
      // Only a top-level field is left out of the body; for a nested one, such as "metadata.name",
      // the outer message stays, as it may have other fields to send.
      if (p.fields.size() == 1) in_path.insert(p.fields[0]);
    }
    // Written in place instead of as a $ref, since the fields left out depend on this route's
    // path.
    if (r.body == mux::BodyKind::kWhole) {
      params.push_back({{"name", "body"}, {"in", "body"}, {"required", true},
                        {"schema", MessageSchema(*r.method->input_type(), &in_path)}});
    } else if (r.body == mux::BodyKind::kField) {
      params.push_back({{"name", r.body_field.back()->json_name()}, {"in", "body"}, {"required", true},
                        {"schema", FieldSchema(*r.body_field.back())}});
    }
    if (r.reads_query) QueryParams(*r.method->input_type(), "", r, 0, params);
    if (!params.empty()) op["parameters"] = params;
    op["tags"] = {s.name()};
    std::string verb = r.http_method;
    for (auto& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Routes that share a path meet in one entry; the same path and method again would replace the
    // operation.
    paths[path][verb] = op;
  }

  const DocComments& docs_;
  Names names_;
  // Types named but not yet defined. The sorted set drops repeats and makes the order of the
  // definitions repeatable.
  std::set<std::string> pending_;
  std::set<std::string> done_;
};

}  // namespace

std::string DocumentFolder(const google::protobuf::ServiceDescriptor& service) {
  std::string package = service.file()->package();
  // 12 is the length of "vorn.io.api." and must change with it.
  if (package.starts_with("vorn.io.api.")) package = package.substr(12);
  return absl::StrReplaceAll(package, {{".", "/"}});
}

std::map<std::string, std::string> GenerateOpenAPI(const std::vector<const google::protobuf::ServiceDescriptor*>& services,
                                                   const DocComments& docs) {
  // Groups keep the caller's order of services and are never empty, which Document relies on for
  // its title.
  std::map<std::string, std::vector<const google::protobuf::ServiceDescriptor*>> by_folder;
  for (const auto* s : services) by_folder[DocumentFolder(*s)].push_back(s);
  std::map<std::string, std::string> out;
  for (const auto& [folder, group] : by_folder) out[folder] = Generator(docs).Document(group).dump(2);
  return out;
}

}  // namespace vorn::portune::grpcgateway::handler
