/*
 * Serves every gRPC method through one generic callback service, using descriptors in place of
 * generated service classes. Each call gets a reactor that reads one request and then answers at
 * once or waits in the journal until it is let go or cancelled. Answering goes through Dispatch,
 * which finds the method, runs its handler and journals the outcome before the reply is sent.
 * Start registers all handlers before it opens the port, because the method table has no lock and
 * is read by concurrent calls from then on.
 */
#include "sandbox/quarn/server.h"

#include <google/protobuf/message.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "glog/logging.h"
#include "sandbox/quarn/methods.h"
#include "tools/tsan_locks/reactor_order.h"

namespace vorn::sandbox::quarn {

namespace pb = google::protobuf;

namespace {

Metadata CallerMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& md) {
  Metadata out;
  for (const auto& [k, v] : md) {
    std::string key(k.data(), k.size());
    // The transport's own keys say nothing about the caller.
    if (absl::StartsWith(key, ":") || absl::StartsWith(key, "grpc-") || key == "user-agent" || key == "te" ||
        key == "content-type") {
      continue;
    }
    // A key sent several times gives several entries, in the order of the multimap.
    out.emplace_back(std::move(key), std::string(v.data(), v.size()));
  }
  return out;
}

std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  // A message may arrive in several slices; they are joined because the parser is given one
  // contiguous string.
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// The method name without package, for texts.
std::string ShortName(const std::string& full) {
  auto slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

// Answers every call of the server: unary calls read one request, answer one
// response. The handlers run on gRPC's callback threads; they only wait on
// the sandbox Kubernetes API server, never on gRPC.
class Server::Service final : public grpc::CallbackGenericService {
 public:
  Service(const MethodTable& methods, CallJournal& journal) : methods_(methods), journal_(journal) {}

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    // gRPC owns the reactor; it deletes itself in OnDone.
    return new Call(*this, ctx);
  }

  grpc::Status Dispatch(const std::string& method, Metadata metadata, std::string peer, const grpc::ByteBuffer& in,
                        grpc::ByteBuffer& out) {
    const MethodEntry* entry = methods_.Find(method);
    // The record exists before the method is run, so unknown methods and failed calls are
    // journaled too. Its request stays null when the method is unknown or the bytes do not parse.
    CallRecord record{method, nullptr, std::move(metadata), grpc::StatusCode::OK, std::move(peer)};
    grpc::Status status = Run(entry, method, record, in, out);
    record.code = status.error_code();
    VLOG(1) << method << " -> " << status.error_code();
    // Recording comes before the reply, so a client that has its answer can already find the call
    // in the journal.
    journal_.Record(std::move(record));
    return status;
  }

 private:
  grpc::Status Run(const MethodEntry* entry, const std::string& method, CallRecord& record, const grpc::ByteBuffer& in,
                   grpc::ByteBuffer& out) {
    if (!entry) return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, absl::StrCat("unknown method ", method));
    // The generated factory makes instances of the compiled message classes, which the typed
    // handlers need for their casts. The response below is made the same way.
    std::unique_ptr<pb::Message> request(
        pb::MessageFactory::generated_factory()->GetPrototype(entry->descriptor->input_type())->New());
    if (!request->ParseFromString(Flatten(in))) {
      return grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request");
    }
    // The journal shares ownership of the request, which therefore outlives the call.
    record.request = std::shared_ptr<const pb::Message>(request.release());
    // Taken after parsing, so the record still shows the request, and before the handler test, so
    // an error can also be injected for a declared method that has no handler.
    if (auto injected = journal_.TakeError(method)) return *injected;
    if (!entry->handler) {
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, absl::StrCat("method ", ShortName(method), " not implemented"));
    }
    std::unique_ptr<pb::Message> response(
        pb::MessageFactory::generated_factory()->GetPrototype(entry->descriptor->output_type())->New());
    grpc::Status status;
    // An exception must not escape into the gRPC thread that runs the handler, so it becomes an
    // INTERNAL status.
    try {
      status = entry->handler(CallContext{record.metadata}, *record.request, *response);
    } catch (const std::exception& e) {
      // Objects of unexpected shape from the store (JSON type errors).
      status = grpc::Status(grpc::StatusCode::INTERNAL, e.what());
    }
    if (!status.ok()) return status;
    std::string bytes;
    response->SerializeToString(&bytes);
    grpc::Slice slice(bytes);
    out = grpc::ByteBuffer(&slice, 1);
    return grpc::Status::OK;
  }

  class Call final : public grpc::ServerGenericBidiReactor {
   public:
    Call(Service& service, grpc::GenericCallbackServerContext* ctx) : service_(service), ctx_(ctx) {
      tsan::ReactorRelease(this);
      StartRead(&in_);
    }
    void OnReadDone(bool ok) override {
      tsan::Reaction reaction(this);
      // The read fails when the client ends the call without sending a message. Dispatch is not
      // reached, so nothing is journaled.
      if (!ok) {
        tsan::ReactorRelease(this);
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      arrived_ = std::chrono::steady_clock::now();
      // Without a hold the call is answered right here. With one, the callback does it later; the
      // reactor stays alive meanwhile because nothing has finished the call, and in_ keeps the
      // request bytes.
      held_ = service_.journal_.TakeHold(ctx_->method(), [this] { Answer(); });
      if (!held_) Answer();
    }
    // Only a held call is answered here; any other is answered already or
    // its answer is dropped by the library.
    void OnCancel() override {
      tsan::Reaction reaction(this);
      // The result of Unhold decides who finishes the call. If it is false, this reaction leaves
      // the call alone, since finishing it twice is not allowed.
      if (!held_ || !service_.journal_.Unhold(*held_)) return;
      // The request is null because a held call is parsed only once it is answered. Dispatch never
      // ran for it, so the record is written here.
      CallRecord record{ctx_->method(), nullptr, CallerMetadata(ctx_->client_metadata()), grpc::StatusCode::CANCELLED,
                        ctx_->peer()};
      record.held_for =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived_);
      service_.journal_.Record(std::move(record));
      tsan::ReactorRelease(this);
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "held call cancelled"));
    }
    void OnDone() override {
      tsan::ReactorAcquire(this);
      delete this;
    }

   private:
    void Answer() {
      grpc::Status status = service_.Dispatch(ctx_->method(), CallerMetadata(ctx_->client_metadata()), ctx_->peer(), in_, out_);
      // A held call can be answered outside any gRPC reaction, so OnDone may delete this object on
      // another thread as soon as the reply is started. The release therefore comes first, and
      // nothing may touch a member afterwards.
      tsan::ReactorRelease(this);
      if (status.ok()) {
        StartWriteAndFinish(&out_, grpc::WriteOptions(), status);
      } else {
        Finish(status);
      }
    }

    Service& service_;
    grpc::GenericCallbackServerContext* ctx_;
    // gRPC fills and reads these buffers after the starting call has returned, so they have to
    // live as long as the reactor.
    grpc::ByteBuffer in_, out_;
    std::chrono::steady_clock::time_point arrived_;
    std::optional<uint64_t> held_;
  };

  const MethodTable& methods_;
  CallJournal& journal_;
};

Server::Server(ServerOptions options)
    : options_(std::move(options)), clusters_(options_.kube_url), helm_(clusters_) {}

absl::StatusOr<std::unique_ptr<Server>> Server::Start(ServerOptions options) {
  // The handlers and the service keep references to members of the Server. It is built on the heap
  // so that returning the pointer does not move them.
  auto s = std::make_unique<Server>(std::move(options));
  s->helm_.SetAutoReady(s->options_.auto_ready);
  RegisterClusterMethods(s->methods_, s->clusters_);
  RegisterCoreMethods(s->methods_, s->clusters_);
  RegisterAppsMethods(s->methods_, s->clusters_);
  RegisterBatchMethods(s->methods_, s->clusters_);
  RegisterApiextensionsMethods(s->methods_, s->clusters_);
  RegisterAddonMethods(s->methods_, s->helm_);
  RegisterCannedMethods(s->methods_, s->canned_, s->shells_);

  s->service_ = std::make_unique<Service>(s->methods_, s->journal_);
  grpc::ServerBuilder builder;
  // The bound port is written to port_ during BuildAndStart. Asking for port 0 lets the system
  // choose one, which Address then reports; a port_ still at 0 means that the bind failed.
  builder.AddListeningPort(absl::StrCat(s->options_.host, ":", s->options_.port), grpc::InsecureServerCredentials(),
                           &s->port_);
  // A taken port must fail here rather than be shared with another process.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterCallbackGenericService(s->service_.get());
  s->grpc_ = builder.BuildAndStart();
  if (!s->grpc_ || s->port_ == 0) {
    return absl::UnavailableError(absl::StrCat("cannot listen on ", s->options_.host, ":", s->options_.port));
  }
  return s;
}

// Runs before the members are destroyed, so no handler is left using them.
Server::~Server() { Stop(); }

std::string Server::Address() const { return absl::StrCat(options_.host, ":", port_); }

void Server::Stop() {
  if (grpc_) {
    // Without a deadline this waits for the calls in progress, held ones included. The reset below
    // makes a second Stop, such as the destructor's, do nothing.
    grpc_->Shutdown();
    grpc_.reset();
  }
}

}  // namespace vorn::sandbox::quarn
