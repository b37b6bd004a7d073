/*
 * Maps full gRPC paths to the method's descriptor and handler. The constructor enters every method
 * of the linked service file with an empty handler, and registration then fills those entries in,
 * never adding new ones. A lookup can therefore tell an undeclared name (null) from a declared
 * method without a handler, while registering an undeclared name aborts the process.
 */
#include "sandbox/quarn/method_table.h"

#include "absl/strings/str_cat.h"
#include "glog/logging.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;

std::string FullMethodName(const std::string& service, const std::string& method) {
  // ("Foo", "Bar") becomes "/quarn.io.api.v1alpha1.Foo/Bar", which has to equal the key the
  // constructor builds from the service's full name.
  return absl::StrCat("/", kQuarnPackage, ".", service, "/", method);
}

MethodTable::MethodTable() {
  const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName("quarn.io/api/v1alpha1/quarn.proto");
  CHECK(file) << "the quarn service file is not linked";
  for (int s = 0; s < file->service_count(); ++s) {
    const pb::ServiceDescriptor* svc = file->service(s);
    for (int m = 0; m < svc->method_count(); ++m) {
      const pb::MethodDescriptor* md = svc->method(m);
      methods_[absl::StrCat("/", svc->full_name(), "/", md->name())] = MethodEntry{md, nullptr};
    }
  }
}

void MethodTable::AddHandler(const std::string& service, const std::string& method, const pb::Descriptor* request,
                             const pb::Descriptor* response, Handler handler) {
  std::string name = FullMethodName(service, method);
  auto it = methods_.find(name);
  CHECK(it != methods_.end()) << name << " is not a method of the service file";
  // Comparing pointers is enough because both sides come from the generated pool. This check is
  // what makes the static_casts in Add valid.
  CHECK(it->second.descriptor->input_type() == request) << name << " takes " << it->second.descriptor->input_type()->full_name();
  CHECK(it->second.descriptor->output_type() == response)
      << name << " answers " << it->second.descriptor->output_type()->full_name();
  it->second.handler = std::move(handler);
}

void MethodTable::AddUntyped(const std::string& service, const std::string& method, Handler handler) {
  std::string name = FullMethodName(service, method);
  auto it = methods_.find(name);
  CHECK(it != methods_.end()) << name << " is not a method of the service file";
  // A later registration of the same name replaces the earlier handler.
  it->second.handler = std::move(handler);
}

const MethodEntry* MethodTable::Find(const std::string& full_method) const {
  auto it = methods_.find(full_method);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> MethodTable::Served() const {
  std::vector<std::string> out;
  for (const auto& [name, e] : methods_) {
    if (e.handler) out.push_back(name);
  }
  return out;
}

}  // namespace vorn::sandbox::quarn
