// Walks the process-wide descriptor pool and compares what the generated code
// registered with the tables in testdata: counts-*.tsv hold per-file counts,
// shape-*.tsv services, methods, fields and enum values. Each part of the API
// keeps tables of its own, so that each can grow on its own.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/api/annotations.pb.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"

namespace {

namespace fs = std::filesystem;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

// One fact from a table. The cells include the kind at index 0, so the tests read their data from
// index 1 on.
struct Row {
  std::string source;  // file:line, for failure messages
  std::vector<std::string> cells;
};

// Needs PORTUNE_SOURCE_DIR in the environment: getenv returns null without it, and no path can be
// made from that.
fs::path ApiDir() { return fs::path(std::getenv("PORTUNE_SOURCE_DIR")) / "quarn.io" / "api"; }

std::vector<fs::path> TablesNamed(const std::string& prefix) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(ApiDir() / "testdata")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".tsv") paths.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps rows and failure messages in the same
  // order on every run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Calls fn(source, cells) for every row of a table; '#' starts a comment line.
template <typename Fn>
void ForEachRow(const fs::path& path, Fn fn) {
  std::ifstream in(path);
  std::string line;
  // The number also advances on blank and comment lines, so that the source matches the line in an
  // editor.
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    // The split keeps empty cells, so an empty column does not shift those after it.
    fn(path.filename().string() + ":" + std::to_string(n), std::vector<std::string>(absl::StrSplit(line, '\t')));
  }
}

// One counted proto file. Counts stay text until they are compared, and a column that a table
// leaves out has no entry here.
struct FileCounts {
  std::string source;
  std::map<std::string, std::string> columns;  // "file", "package", "messages", ...
};

struct Tables {
  std::vector<FileCounts> files;
  std::map<std::string, std::vector<Row>> rows;  // by kind: service, method, field, ...
};

// Two layouts are read. A table whose first row is a header ("file" and the
// names of the columns) holds one row per file. Any other table holds one fact
// per row, its kind in the first cell; a "file" row there gives path, package,
// messages, map entries, enums and fields in that order.
Tables LoadTables() {
  // The names given to the cells of a "file" fact row, which carries no header of its own.
  static const std::vector<std::string> file_columns = {"file",        "package", "messages",
                                                        "map_entries", "enums",   "fields"};
  Tables tables;
  std::vector<fs::path> paths = TablesNamed("counts-");
  for (const fs::path& path : TablesNamed("shape-")) paths.push_back(path);
  // The layout is decided by what a table contains, not by its prefix, so either kind of file may
  // use either layout.
  for (const fs::path& path : paths) {
    // Declared inside the loop, so the header of one table never applies to the next.
    std::vector<std::string> header;
    bool first = true;
    ForEachRow(path, [&](std::string source, std::vector<std::string> cells) {
      if (first) {
        first = false;
        // Both layouts can begin with "file", so the second cell decides: a column name such as
        // "package" has no slash, while the path of a proto file does.
        if (cells.at(0) == "file" && cells.size() > 1 && cells[1].find('/') == std::string::npos) {
          header = std::move(cells);
          return;
        }
      }
      if (!header.empty() || cells.at(0) == "file") {
        const auto& names = header.empty() ? file_columns : header;
        // A fact row has its kind in front, so its cells sit one further right: in "file,
        // a/b.proto, p, 3" the path at index 1 becomes column "file" and the 3 at index 3 becomes
        // "messages".
        const size_t skip = header.empty() ? 1 : 0;
        // A wrong width is reported but does not stop the loading; the loop below is bounded by
        // both lengths and keeps the cells that have a name.
        EXPECT_EQ(cells.size() - skip, names.size()) << source;
        FileCounts row{std::move(source), {}};
        for (size_t i = 0; i + skip < cells.size() && i < names.size(); ++i) row.columns[names[i]] = cells[i + skip];
        tables.files.push_back(std::move(row));
        return;
      }
      tables.rows[cells[0]].push_back(Row{std::move(source), std::move(cells)});
    });
  }
  return tables;
}

// The tables load once, on first use. Expectations that fail during loading therefore count
// against whichever test asks first, and later tests in the same run do not repeat them.
const Tables& AllTables() {
  static const Tables tables = LoadTables();
  return tables;
}

const std::vector<FileCounts>& FileRows() { return AllTables().files; }

// A kind without rows gives an empty list, and a test that loops over it passes without checking
// anything.
const std::vector<Row>& RowsOf(const std::string& kind) {
  static const std::vector<Row> none;
  auto it = AllTables().rows.find(kind);
  return it == AllTables().rows.end() ? none : it->second;
}

// Text that is not a number fails the running test at its table position, and the test goes on.
int Int(const std::string& source, const std::string& text) {
  int v = 0;
  EXPECT_TRUE(absl::SimpleAtoi(text, &v)) << source << ": " << text;
  return v;
}

// A missing cell makes at() throw, which ends the test instead of reading past the row.
int Int(const Row& row, size_t i) { return Int(row.source, row.cells.at(i)); }

struct Shape {
  int messages = 0;
  int map_entries = 0;
  int enums = 0;
  int fields = 0;
};

// A map field makes protobuf add a nested entry message with a key and a value. Those entries are
// counted apart and their two fields left out: a message with a string and a map field gives 1
// message, 1 map entry and 2 fields.
void AddMessage(const Descriptor* d, Shape& s) {
  if (d->options().map_entry()) {
    ++s.map_entries;
  } else {
    ++s.messages;
    s.fields += d->field_count();
  }
  s.enums += d->enum_type_count();
  for (int i = 0; i < d->nested_type_count(); ++i) AddMessage(d->nested_type(i), s);
}

Shape ShapeOf(const FileDescriptor* f) {
  Shape s;
  // Only top-level enums are counted here; AddMessage adds those nested in messages.
  s.enums = f->enum_type_count();
  for (int i = 0; i < f->message_type_count(); ++i) AddMessage(f->message_type(i), s);
  return s;
}

// Holds the files whose generated code is linked into this binary, so a proto that was not built
// in is simply not found.
const DescriptorPool& Pool() { return *DescriptorPool::generated_pool(); }

// Guards the table-driven tests below, some of which would pass on empty tables.
TEST(QuarnDescriptors, TablesAreRead) {
  EXPECT_FALSE(FileRows().empty());
  EXPECT_FALSE(RowsOf("service").empty());
}

// Goes from the source tree to the pool and the tables, so a new proto file fails until it is both
// built in and counted. The next test goes the other way, from the tables to the pool.
TEST(QuarnDescriptors, EveryProtoFileBelowTheApiIsRegisteredAndCounted) {
  std::set<std::string> counted;
  for (const FileCounts& row : FileRows()) counted.insert(row.columns.at("file"));
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ApiDir())) {
    if (entry.path().extension() != ".proto") continue;
    // Descriptor names use forward slashes on every platform, hence generic_string.
    const std::string name = "quarn.io/api/" + fs::relative(entry.path(), ApiDir()).generic_string();
    EXPECT_NE(Pool().FindFileByName(name), nullptr) << name;
    EXPECT_TRUE(counted.count(name)) << name << " has no row in a counts table";
    ++files;
  }
  // Without this, a walk that finds no proto files would pass.
  EXPECT_GT(files, 0);
}

TEST(QuarnDescriptors, FilesHaveTheirPackageAndCounts) {
  std::set<std::string> seen;
  for (const FileCounts& row : FileRows()) {
    SCOPED_TRACE(row.source);
    const std::string& name = row.columns.at("file");
    EXPECT_TRUE(seen.insert(name).second) << name << " is listed twice";
    const FileDescriptor* f = Pool().FindFileByName(name);
    // The checks that follow dereference f, so a missing file ends the whole test, not just this
    // row.
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3) << name;
    const Shape s = ShapeOf(f);
    // Compares just the columns the table has; a misspelt column name fails below instead of being
    // ignored.
    for (const auto& [column, want] : row.columns) {
      if (column == "file") continue;
      if (column == "package") {
        EXPECT_EQ(f->package(), want) << name;
      } else if (column == "messages") {
        EXPECT_EQ(s.messages, Int(row.source, want)) << name << " messages";
      } else if (column == "map_entries") {
        EXPECT_EQ(s.map_entries, Int(row.source, want)) << name << " map entries";
      } else if (column == "enums") {
        EXPECT_EQ(s.enums, Int(row.source, want)) << name << " enums";
      } else if (column == "fields") {
        EXPECT_EQ(s.fields, Int(row.source, want)) << name << " fields";
      } else {
        ADD_FAILURE() << "unknown column " << column;
      }
    }
  }
}

// A row gives message, field, number and JSON name. The number fixes the binary format and the
// JSON name the text format, so changing either breaks existing clients.
TEST(QuarnDescriptors, FieldsHaveTheirNumbersAndJsonNames) {
  for (const Row& row : RowsOf("field")) {
    SCOPED_TRACE(row.source);
    const Descriptor* d = Pool().FindMessageTypeByName(row.cells.at(1));
    ASSERT_NE(d, nullptr) << row.cells.at(1);
    const auto* field = d->FindFieldByName(row.cells.at(2));
    ASSERT_NE(field, nullptr) << row.cells.at(1) << "." << row.cells.at(2);
    EXPECT_EQ(field->number(), Int(row, 3)) << field->full_name();
    EXPECT_EQ(field->json_name(), row.cells.at(4)) << field->full_name();
  }
}

TEST(QuarnDescriptors, EnumsHaveTheirValues) {
  std::map<std::string, std::set<int>> listed;
  for (const Row& row : RowsOf("enumvalue")) {
    SCOPED_TRACE(row.source);
    const auto* e = Pool().FindEnumTypeByName(row.cells.at(1));
    ASSERT_NE(e, nullptr) << row.cells.at(1);
    const auto* v = e->FindValueByName(row.cells.at(2));
    ASSERT_NE(v, nullptr) << row.cells.at(1) << " " << row.cells.at(2);
    EXPECT_EQ(v->number(), Int(row, 3)) << v->full_name();
    // A set of numbers, so a value listed twice counts once.
    listed[e->full_name()].insert(v->number());
  }
  // An enum whose zero value alone is listed leaves the other names open.
  for (const auto& [name, numbers] : listed) {
    const auto* e = Pool().FindEnumTypeByName(name);
    if (numbers.size() > 1) {
      // Once two numbers are listed the list has to be complete: three listed values of an enum
      // with four fail here, which catches a value added without a row.
      EXPECT_EQ(e->value_count(), static_cast<int>(numbers.size())) << name;
    }
  }
}

// Holds totals for the one file that declares the services. Adding or removing a method means
// updating the numbers here, and for Core in the next test as well.
TEST(QuarnServices, PackageHoldsEveryServiceAndMethod) {
  const FileDescriptor* f = Pool().FindFileByName("quarn.io/api/v1alpha1/quarn.proto");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->message_type_count(), 0);
  int methods = 0;
  int bindings = 0;
  int whole_bodies = 0;
  for (int i = 0; i < f->service_count(); ++i) {
    const auto* s = f->service(i);
    methods += s->method_count();
    for (int j = 0; j < s->method_count(); ++j) {
      const auto& options = s->method(j)->options();
      if (!options.HasExtension(google::api::http)) continue;
      ++bindings;
      // A body of "*" maps every request field not bound by the path to the HTTP body.
      if (options.GetExtension(google::api::http).body() == "*") ++whole_bodies;
      // With no additional bindings, the number of methods with a rule is also the number of
      // routes.
      EXPECT_TRUE(options.GetExtension(google::api::http).additional_bindings().empty());
    }
  }
  EXPECT_EQ(f->service_count(), 21);
  EXPECT_EQ(methods, 355);
  EXPECT_EQ(bindings, 353);
  EXPECT_EQ(whole_bodies, 121);

  std::set<std::string> listed;
  for (const Row& row : RowsOf("service")) {
    SCOPED_TRACE(row.source);
    const auto* s = Pool().FindServiceByName(row.cells.at(1));
    ASSERT_NE(s, nullptr) << row.cells.at(1);
    EXPECT_EQ(s->file(), f);
    EXPECT_EQ(s->method_count(), Int(row, 2)) << s->full_name();
    listed.insert(s->full_name());
  }
  // Each listed service was found in this file, which has 21, so 21 distinct names mean that none
  // is missing from the tables.
  EXPECT_EQ(listed.size(), 21u);
  EXPECT_EQ(Pool().FindServiceByName("quarn.io.api.v1alpha1.Veyra"), nullptr);
}

TEST(QuarnServices, CoreHasNinetySevenMethods) {
  const auto* core = Pool().FindServiceByName("quarn.io.api.v1alpha1.Core");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->method_count(), 97);
}

TEST(QuarnServices, CalledMethodsTakeAndAnswerTheirMessages) {
  for (const Row& row : RowsOf("method")) {
    SCOPED_TRACE(row.source);
    const std::string& name = row.cells.at(1);
    // Names are written "package.Service/Method"; the part before the slash finds the service, the
    // part after it the method.
    const auto slash = name.find('/');
    const auto* s = Pool().FindServiceByName(name.substr(0, slash));
    ASSERT_NE(s, nullptr) << name;
    const auto* m = s->FindMethodByName(name.substr(slash + 1));
    ASSERT_NE(m, nullptr) << name;
    EXPECT_EQ(m->input_type()->full_name(), row.cells.at(2)) << name;
    EXPECT_EQ(m->output_type()->full_name(), row.cells.at(3)) << name;
    // Rows of this kind must name unary methods; a streaming one would fail here.
    EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << name;
  }
}

TEST(QuarnServices, HttpRulesBindTheirRoutes) {
  for (const Row& row : RowsOf("http")) {
    SCOPED_TRACE(row.source);
    const std::string& name = row.cells.at(1);
    // The pool knows methods by their dotted full name, so "p.S/M" is looked up as "p.S.M".
    const auto* m = Pool().FindMethodByName(name.substr(0, name.find('/')) + "." +
                                            name.substr(name.find('/') + 1));
    ASSERT_NE(m, nullptr) << name;
    // A method without the option yields the default rule, whose path is empty, so a row that
    // expects a route fails on the path comparison.
    const auto& rule = m->options().GetExtension(google::api::http);
    const std::string& verb = row.cells.at(2);
    // The verbs share a oneof, and reading one that is not set gives "". A route bound to another
    // verb than the table says thus shows up as an empty path.
    const std::string path = verb == "get"      ? rule.get()
                             : verb == "post"   ? rule.post()
                             : verb == "put"    ? rule.put()
                             : verb == "patch"  ? rule.patch()
                             : verb == "delete" ? rule.delete_()
                                                : "";
    EXPECT_EQ(path, row.cells.at(3)) << name;
    // The table writes "-" for a rule without a body.
    EXPECT_EQ(rule.body(), row.cells.at(4) == "-" ? "" : row.cells.at(4)) << name;
  }
}

// Names the two methods behind the difference between 355 methods and 353 rules above.
TEST(QuarnServices, OnlyTwoMethodsLackAnHttpRuleAndOneStreams) {
  std::vector<std::string> without, streaming;
  const FileDescriptor* f = Pool().FindFileByName("quarn.io/api/v1alpha1/quarn.proto");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < f->service_count(); ++i) {
    for (int j = 0; j < f->service(i)->method_count(); ++j) {
      const auto* m = f->service(i)->method(j);
      if (!m->options().HasExtension(google::api::http)) without.push_back(m->full_name());
      if (m->server_streaming() || m->client_streaming()) streaming.push_back(m->full_name());
    }
  }
  // The lists follow declaration order, so moving these services within the proto file changes the
  // expected order.
  EXPECT_EQ(without, (std::vector<std::string>{"quarn.io.api.v1alpha1.Cluster.GetClusterAdminKubeConfig",
                                               "quarn.io.api.v1alpha1.StreamService.ClusterUpdateStream"}));
  EXPECT_EQ(streaming, (std::vector<std::string>{"quarn.io.api.v1alpha1.StreamService.ClusterUpdateStream"}));
}

}  // namespace
