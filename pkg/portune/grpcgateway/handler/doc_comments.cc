/*
 * Turns a serialized set of proto files into a lookup from full name to comment text. Each source
 * location with a leading comment is resolved from its numeric path to a name, its text is
 * reflowed, and the pair is stored if both are non-empty. The set built from the embedded API
 * files is made once and shared; lookups only read it.
 */
#include "pkg/portune/grpcgateway/handler/doc_comments.h"

#include <vector>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "google/protobuf/descriptor.pb.h"
#include "pkg/portune/grpcgateway/handler/embedded_files.h"

namespace vorn::portune::grpcgateway::handler {
namespace {

using google::protobuf::DescriptorProto;
using google::protobuf::EnumDescriptorProto;
using google::protobuf::FileDescriptorProto;

// Field numbers of descriptor.proto that make up a location's path.
constexpr int kFileMessage = 4, kFileEnum = 5, kFileService = 6;
constexpr int kMessageField = 2, kMessageNested = 3, kMessageEnum = 4;
constexpr int kEnumValue = 2, kServiceMethod = 2;

// For example, " One.\n two\n\n Next\n" becomes "One. two", a blank line, then "Next". Only one
// leading space is dropped per line, so deeper indentation survives.
std::string Tidy(const std::string& comment) {
  std::vector<std::string> lines = absl::StrSplit(comment, '\n');
  for (auto& line : lines) {
    absl::string_view l = line;
    absl::ConsumePrefix(&l, " ");
    line = std::string(absl::StripTrailingAsciiWhitespace(l));
  }
  // Lines of a paragraph join with a space, paragraphs with a blank line.
  std::string text;
  bool gap = false;
  for (const auto& line : lines) {
    if (line.empty()) {
      // Blank lines before the first text are ignored, and a run of them gives a single break. A
      // gap left at the end is not written, as no line follows it.
      gap = !text.empty();
      continue;
    }
    if (!text.empty()) text += gap ? "\n\n" : " ";
    text += line;
    gap = false;
  }
  return text;
}

// The full name a location's path points at, or empty for parts the
// documents do not describe (options, imports, oneofs).
std::string NameOf(const FileDescriptorProto& file, const google::protobuf::RepeatedField<int>& path) {
  const std::string prefix = file.package().empty() ? "" : file.package() + ".";
  // Here i is where the path goes on below the enum. A value is named under its enum, unlike
  // protobuf's own full names, which make it the enum's sibling.
  auto in_enum = [&](const EnumDescriptorProto& e, const std::string& name, int i) -> std::string {
    if (i == path.size()) return name;
    if (path[i] == kEnumValue && i + 2 == path.size() && path[i + 1] < e.value_size())
      return name + "." + e.value(path[i + 1]).name();
    return "";
  };
  // Shorter paths belong to the file itself or to a statement such as its package, and path[0] and
  // path[1] are read next.
  if (path.size() < 2) return "";
  const int kind = path[0], index = path[1];
  if (kind == kFileEnum && index < file.enum_type_size())
    return in_enum(file.enum_type(index), prefix + file.enum_type(index).name(), 2);
  if (kind == kFileService && index < file.service_size()) {
    const auto& s = file.service(index);
    if (path.size() == 2) return prefix + s.name();
    if (path.size() == 4 && path[2] == kServiceMethod && path[3] < s.method_size())
      return prefix + s.name() + "." + s.method(path[3]).name();
    return "";
  }
  if (kind != kFileMessage || index >= file.message_type_size()) return "";
  const DescriptorProto* m = &file.message_type(index);
  std::string name = prefix + m->name();
  // The path is read in pairs of field number and index. With package "p", 4,0,3,1,2,0 is message
  // 0, its nested type 1 and that type's field 0: "p.Outer.Inner.field". A field must be the last
  // pair, or a comment on part of a field would pass for the field's own.
  for (int i = 2; i < path.size(); i += 2) {
    if (i + 1 >= path.size()) return "";
    const int at = path[i + 1];
    if (path[i] == kMessageNested && at < m->nested_type_size()) {
      m = &m->nested_type(at);
      name += "." + m->name();
    } else if (path[i] == kMessageField && at < m->field_size() && i + 2 == path.size()) {
      return name + "." + m->field(at).name();
    } else if (path[i] == kMessageEnum && at < m->enum_type_size()) {
      return in_enum(m->enum_type(at), name + "." + m->enum_type(at).name(), i + 2);
    } else {
      return "";
    }
  }
  return name;
}

}  // namespace

const DocComments& DocComments::API() {
  // Built on the first call; the language makes concurrent first calls wait for it.
  static const DocComments docs = FromDescriptorSet(APIDescriptorSet());
  return docs;
}

DocComments DocComments::FromDescriptorSet(std::string_view serialized) {
  DocComments docs;
  google::protobuf::FileDescriptorSet set;
  // Unreadable input gives an empty lookup, not an error.
  if (!set.ParseFromArray(serialized.data(), static_cast<int>(serialized.size()))) return docs;
  for (const FileDescriptorProto& file : set.file()) {
    for (const auto& loc : file.source_code_info().location()) {
      if (!loc.has_leading_comments()) continue;
      std::string name = NameOf(file, loc.path());
      std::string text = Tidy(loc.leading_comments());
      // If a name comes up twice, the later comment wins.
      if (!name.empty() && !text.empty()) docs.by_name_[name] = std::move(text);
    }
  }
  return docs;
}

const std::string& DocComments::Of(const std::string& full_name) const {
  // Static, so the reference returned for an unknown name stays valid.
  static const std::string none;
  auto it = by_name_.find(full_name);
  return it == by_name_.end() ? none : it->second;
}

}  // namespace vorn::portune::grpcgateway::handler
