/*
 * Builds an in-memory file tree for the Swagger UI and answers requests from it. Build joins the
 * embedded UI files with the documents generated from the service descriptors, then adds a
 * start-up script written from those same documents. Serve looks the request path up in the sorted
 * file map; folders are not stored, but read off the names that share a prefix. LazySwaggerTree
 * puts the build off until the first Get and hands out the same tree afterwards.
 */
#include "pkg/portune/grpcgateway/handler/swagger.h"

#include <set>

#include <nlohmann/json.hpp>

#include "pkg/portune/grpcgateway/handler/embedded_files.h"
#include "pkg/portune/grpcgateway/handler/openapi.h"

namespace vorn::portune::grpcgateway::handler {
namespace {

// Goes by the end of the name, case included: "rpc.swagger.json" matches ".json" and not ".js",
// and a name with none of these endings goes out as plain text.
std::string ContentType(std::string_view name) {
  auto ext = [&](std::string_view e) { return name.ends_with(e); };
  if (ext(".html")) return "text/html; charset=utf-8";
  if (ext(".js")) return "text/javascript; charset=utf-8";
  if (ext(".css")) return "text/css; charset=utf-8";
  if (ext(".json")) return "application/json";
  if (ext(".png")) return "image/png";
  return "text/plain; charset=utf-8";
}

// The content types the documents' routes answer as files ("produces"
// other than JSON), as a JavaScript array.
std::string FileAnswerTypes(const std::map<std::string, std::string>& docs) {
  std::set<std::string> types;
  for (const auto& [folder, text] : docs) {
    // With exceptions turned off, bad text gives a discarded value, which is not an object, so the
    // document is passed over.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("paths")) continue;
    for (const auto& [path, operations] : doc["paths"].items()) {
      for (const auto& [verb, op] : operations.items()) {
        // A missing "produces" counts as an empty list. value() throws on anything but an object,
        // so what stands under a path has to be operation objects.
        for (const auto& type : op.value("produces", nlohmann::json::array())) {
          if (type.is_string() && type != "application/json") types.insert(type.get<std::string>());
        }
      }
    }
  }
  // The set drops repeats and sorts, so equal documents give an equal script; without any file
  // type the result is [].
  return nlohmann::json(types).dump();
}

// The UI's start-up script: the API's documents, core/v1alpha1 first. The
// authorization is kept in the browser, so a switch of document or a reload
// keeps the token. An answer of a type the documents name as a file is
// offered for download: the UI does so only for answers marked as
// attachments, which the API's answers are not.
std::string Initializer(const std::map<std::string, std::string>& docs) {
  std::vector<std::string> folders;
  if (docs.contains("core/v1alpha1")) folders.push_back("core/v1alpha1");
  for (const auto& [folder, _] : docs) {
    if (folder != "core/v1alpha1") folders.push_back(folder);
  }
  std::string urls;
  for (const auto& f : folders) {
    if (!urls.empty()) urls += ",\n";
    // Relative to the UI's page in "swagger/": folder core/v1alpha1 gives
    // ./core/v1alpha1/rpc.swagger.json, which is the name Build stores that document under.
    urls += "      {url: \"./" + f + "/rpc.swagger.json\", name: \"" + f + "\"}";
  }
  // The interceptor compares the bare type, so "Text/CSV; charset=utf-8" is looked up as
  // "text/csv". A content-disposition the answer already has is kept.
  return "window.onload = function() {\n"
         "  window.ui = SwaggerUIBundle({\n"
         "    urls: [\n" + urls + "\n    ],\n"
         "    dom_id: '#swagger-ui',\n"
         "    deepLinking: true,\n"
         "    presets: [\n"
         "      SwaggerUIBundle.presets.apis,\n"
         "      SwaggerUIStandalonePreset\n"
         "    ],\n"
         "    plugins: [\n"
         "      SwaggerUIBundle.plugins.DownloadUrl\n"
         "    ],\n"
         "    layout: \"StandaloneLayout\",\n"
         "    persistAuthorization: true,\n"
         "    responseInterceptor: function(response) {\n"
         "      var fileTypes = " + FileAnswerTypes(docs) + ";\n"
         "      var headers = response.headers || {};\n"
         "      var type = String(headers[\"content-type\"] || \"\").split(\";\")[0].trim().toLowerCase();\n"
         "      if (fileTypes.indexOf(type) >= 0 && !headers[\"content-disposition\"]) {\n"
         "        headers[\"content-disposition\"] = \"attachment\";\n"
         "      }\n"
         "      return response;\n"
         "    }\n"
         "  });\n"
         "};\n";
}

}  // namespace

SwaggerTree SwaggerTree::Build(const std::vector<const google::protobuf::ServiceDescriptor*>& services) {
  SwaggerTree tree;
  for (const EmbeddedFile& f : SwaggerUIFiles()) {
    tree.files_["swagger/" + std::string(f.name)] = {ContentType(f.name), f.data};
  }
  const auto docs = GenerateOpenAPI(services);
  auto own = [&](const std::string& name, std::string data) {
    // The string lives behind a unique_ptr, so its address holds when the vector grows or the tree
    // is moved. The view stored on the next line relies on that, and on owned_ keeping the string
    // as long as the tree.
    tree.owned_.push_back(std::make_unique<std::string>(std::move(data)));
    tree.files_[name] = {ContentType(name), *tree.owned_.back()};
  };
  for (const auto& [folder, doc] : docs) own("swagger/" + folder + "/rpc.swagger.json", doc);
  // Added after the embedded files, so it replaces an embedded file of the same name.
  own("swagger/swagger-initializer.js", Initializer(docs));
  return tree;
}

void SwaggerTree::Serve(const utils::httpserver::Request& request, utils::httpserver::ResponseWriter& w) const {
  auto not_found = [&] {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetStatus(404);
    w.Write("404 page not found\n");
  };
  auto redirect = [&](const std::string& to) {
    // The query survives the redirect: "/swagger/vorn?x=1" is sent to "vorn/?x=1", which the
    // client resolves against "/swagger/".
    w.SetHeader("Location", request.query.empty() ? to : to + "?" + request.query);
    w.SetStatus(301);
  };
  std::string name = request.path.substr(1);
  // Comes before the file lookup, which would otherwise serve the page under a second address. It
  // does not check that the folder exists; the redirected request finds that out.
  if (name.ends_with("/index.html")) return redirect("./");
  if (auto it = files_.find(name); it != files_.end()) {
    w.SetHeader("Content-Type", it->second.content_type);
    w.SetStatus(200);
    w.Write(it->second.data);
    return;
  }
  std::string folder = name.ends_with('/') ? name : name + "/";
  // Names with a common prefix are neighbours in the sorted map, so the first name not below
  // "swagger/vorn/" tells whether the folder holds anything. The added slash keeps "swagger/vor"
  // from matching.
  auto first = files_.lower_bound(folder);
  if (first == files_.end() || !first->first.starts_with(folder)) return not_found();
  // Only a folder known to exist is redirected. "swagger/vorn" gives "vorn/"; for a name without a
  // slash rfind returns npos, npos + 1 wraps to 0, and the whole name is used.
  if (!name.ends_with('/')) return redirect(name.substr(name.rfind('/') + 1) + "/");
  if (auto index = files_.find(folder + "index.html"); index != files_.end()) {
    w.SetHeader("Content-Type", index->second.content_type);
    w.SetStatus(200);
    w.Write(index->second.data);
    return;
  }
  std::set<std::string> entries;
  for (auto it = first; it != files_.end() && it->first.starts_with(folder); ++it) {
    std::string rest = it->first.substr(folder.size());
    // Cuts a deeper name after its first folder: under "swagger/vorn/",
    // "io/test/gateway/v1/rpc.swagger.json" becomes "io/", and the set keeps one entry however
    // many files lie below it.
    if (auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash + 1);
    entries.insert(rest);
  }
  std::string listing = "<pre>\n";
  for (const auto& e : entries) listing += "<a href=\"" + e + "\">" + e + "</a>\n";
  listing += "</pre>\n";
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.SetStatus(200);
  w.Write(listing);
}

const SwaggerTree& LazySwaggerTree::Get() {
  // Concurrent first callers wait for one build. If Build throws, the flag stays unset and the
  // next call tries again. The reference returned is good only while this object lives.
  std::call_once(built_, [this] { tree_.emplace(SwaggerTree::Build(services_)); });
  return *tree_;
}

}  // namespace vorn::portune::grpcgateway::handler
