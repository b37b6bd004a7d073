// The tree served under "/swagger/": the Swagger UI files unchanged, its
// start-up script naming the API's documents, and one OpenAPI 2.0 document
// per API version ("swagger/core/v1alpha1/rpc.swagger.json"), generated from
// the same descriptors the gateway's routes come from when the tree is first
// asked for.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "pkg/utils/httpserver/server.h"

namespace vorn::portune::grpcgateway::handler {

class SwaggerTree {
 public:
  struct File {
    std::string content_type;
    std::string_view data;  // into `owned` or the program's embedded files
  };

  static SwaggerTree Build(const std::vector<const google::protobuf::ServiceDescriptor*>& services);

  // Serves a GET or HEAD of a path under "/swagger/" as a file server does:
  // a folder answers its index.html (or a listing), "index.html" redirects
  // to its folder, a folder without its slash redirects to it.
  void Serve(const utils::httpserver::Request& request, utils::httpserver::ResponseWriter& w) const;

  // Names relative to the tree's root: "swagger/index.html", ...
  const std::map<std::string, File>& Files() const { return files_; }

 private:
  std::map<std::string, File> files_;
  std::vector<std::unique_ptr<std::string>> owned_;
};

// The tree of `services`, built on its first use: a gateway that is never
// asked for it holds none of its documents.
class LazySwaggerTree {
 public:
  explicit LazySwaggerTree(std::vector<const google::protobuf::ServiceDescriptor*> services)
      : services_(std::move(services)) {}
  const SwaggerTree& Get();

 private:
  std::once_flag built_;
  std::vector<const google::protobuf::ServiceDescriptor*> services_;
  std::optional<SwaggerTree> tree_;
};

}  // namespace vorn::portune::grpcgateway::handler
