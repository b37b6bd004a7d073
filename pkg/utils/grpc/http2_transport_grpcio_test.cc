// The client transport against a gRPC server of another make: python's
// grpcio, run as a peer that serves every method by its name.
#include <signal.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include "pkg/utils/grpc/http2_transport.h"
#include "test/support/bounded_wait.h"
#include "test/support/subprocess.h"

namespace vorn::utils::grpc {
// Apart from the other tests of the binary, which share a unit with these.
namespace grpcio_peer {
namespace {

using google::protobuf::StringValue;

constexpr char kPython[] = "/usr/bin/python3";

// Methods, by name: "Echo" answers the request (after --echo-ms); "Raw"
// answers the request's value as the answer's bytes; "Fail" ends
// INVALID_ARGUMENT with the request's value as its message, "Cancel"
// CANCELLED likewise; "Hold" answers once "Release" is called (or its caller
// leaves); "Held" counts the calls holding; "Peers" counts the connections
// seen; "Cut" sends its headers and then, through the proxy in front
// (--proxy), cuts every connection. On SIGTERM the server stops as grpcio's
// do, within --grace seconds.
constexpr char kPeer[] = R"(
import socket, sys, threading, signal, time
from concurrent import futures
import grpc

# Taken by sigwait below; blocked before any thread starts.
signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
args = sys.argv[1:]
def opt(name, default=0):
    return int(args[args.index(name) + 1]) if name in args else default

def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7f
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)

def value_of(msg):
    # A StringValue: field 1, length-delimited.
    if not msg or msg[0] != 0x0a:
        return b''
    n, shift, i = 0, 0, 1
    while True:
        b = msg[i]; i += 1
        n |= (b & 0x7f) << shift; shift += 7
        if not b & 0x80:
            break
    return msg[i:i + n]

def string_value(v):
    return b'\x0a' + varint(len(v)) + v if v else b''

lock = threading.Condition()
peers, state = set(), {'held': 0, 'generation': 0}
cut_all = []

def handle(method, request, context):
    with lock:
        peers.add(context.peer())
    v = value_of(request)
    if method == 'Echo':
        if opt('--echo-ms'):
            time.sleep(opt('--echo-ms') / 1000)
        return request
    if method == 'Raw':
        return v
    if method == 'Peers':
        with lock:
            return string_value(str(len(peers)).encode())
    if method == 'Held':
        with lock:
            return string_value(str(state['held']).encode())
    if method == 'Fail':
        context.abort(grpc.StatusCode.INVALID_ARGUMENT, v.decode())
    if method == 'Cancel':
        context.abort(grpc.StatusCode.CANCELLED, v.decode())
    if method == 'Release':
        with lock:
            state['generation'] += 1
            lock.notify_all()
        return b''
    if method in ('Hold', 'Cut'):
        with lock:
            generation = state['generation']
            state['held'] += 1
        if method == 'Cut':
            context.send_initial_metadata((('cut', 'now'),))
            for cut in cut_all:
                cut()
        with lock:
            while state['generation'] == generation and context.is_active():
                lock.wait(0.05)
            state['held'] -= 1
        return b''
    context.abort(grpc.StatusCode.UNIMPLEMENTED, 'unknown method ' + method)

class Handler(grpc.GenericRpcHandler):
    def service(self, details):
        method = details.method.rsplit('/', 1)[1]
        return grpc.unary_unary_rpc_method_handler(lambda request, context: handle(method, request, context))

options = [('grpc.so_reuseport', 1)]
if opt('--age-ms'):
    options += [('grpc.max_connection_age_ms', opt('--age-ms')), ('grpc.max_connection_age_grace_ms', 60000)]
if opt('--streams'):
    options.append(('grpc.max_concurrent_streams', opt('--streams')))
server = grpc.server(futures.ThreadPoolExecutor(max_workers=128), options=options, handlers=[Handler()])
proxied = '--proxy' in args
port = server.add_insecure_port('127.0.0.1:%d' % (0 if proxied else opt('--port')))
server.start()

if proxied:
    backend_port = port
    # Bytes both ways between each caller and the server, until cut.
    listener = socket.socket()
    listener.bind(('127.0.0.1', opt('--port')))
    listener.listen(64)
    pairs, pairs_lock = [], threading.Lock()
    def pump(a, b):
        try:
            while True:
                data = a.recv(65536)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    def cut():
        with pairs_lock:
            for caller, backend in pairs:
                for s in (caller, backend):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
            pairs.clear()
    cut_all.append(cut)
    def accept():
        while True:
            caller, _ = listener.accept()
            backend = socket.create_connection(('127.0.0.1', backend_port))
            with pairs_lock:
                pairs.append((caller, backend))
            threading.Thread(target=pump, args=(caller, backend), daemon=True).start()
            threading.Thread(target=pump, args=(backend, caller), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    port = listener.getsockname()[1]

print('ready %d' % port, flush=True)
signal.sigwait([signal.SIGTERM])
server.stop(opt('--grace', 1)).wait()
)";

// A peer of raw HTTP/2 frames (python's h2) that answers each method, by
// name, with the message bytes of its row, well framed or not, and status 0;
// "Cancel" ends CANCELLED, and "CancelThenGoAway" too, with a GOAWAY just
// before its answer to the next PING.
constexpr char kFramingPeer[] = R"(
import socket, threading, signal
import h2.config, h2.connection, h2.events
import hyperframe.frame

signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
def prefix(n):
    return b'\x00' + n.to_bytes(4, 'big')
ok = b'\x0a\x02ok'  # a StringValue of "ok"
BODIES = {'Empty': b'', 'CutPrefix': b'\x00\x00\x00', 'CutMessage': prefix(10) + b'abc',
          'Two': (prefix(len(ok)) + ok) * 2, 'TwoCut': prefix(len(ok)) + ok + b'\x00\x00', 'One': prefix(len(ok)) + ok}

def serve(sock):
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding='utf-8'))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    paths = {}
    goaway_at_ping, last = False, 0
    while True:
        data = sock.recv(65536)
        if not data:
            return
        farewell = b''
        for ev in conn.receive_data(data):
            if isinstance(ev, h2.events.RequestReceived):
                paths[ev.stream_id] = dict(ev.headers)[':path']
                last = ev.stream_id
            elif isinstance(ev, h2.events.DataReceived):
                conn.acknowledge_received_data(ev.flow_controlled_length, ev.stream_id)
            elif isinstance(ev, h2.events.PingReceived) and goaway_at_ping:
                farewell = hyperframe.frame.GoAwayFrame(0, last_stream_id=last, error_code=0).serialize()
            elif isinstance(ev, h2.events.StreamEnded):
                method = paths.pop(ev.stream_id).rsplit('/', 1)[1]
                if method in ('Cancel', 'CancelThenGoAway'):
                    goaway_at_ping = goaway_at_ping or method == 'CancelThenGoAway'
                    conn.send_headers(ev.stream_id, [(':status', '200'), ('content-type', 'application/grpc'),
                                                     ('grpc-status', '1'), ('grpc-message', 'CANCELLED')], end_stream=True)
                    continue
                body = BODIES[method]
                conn.send_headers(ev.stream_id, [(':status', '200'), ('content-type', 'application/grpc')])
                if body:
                    conn.send_data(ev.stream_id, body)
                conn.send_headers(ev.stream_id, [('grpc-status', '0')], end_stream=True)
        # The GOAWAY goes ahead of the PING's answer.
        sock.sendall(farewell + conn.data_to_send())

listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen()
def accept():
    while True:
        s, _ = listener.accept()
        threading.Thread(target=serve, args=(s,), daemon=True).start()
threading.Thread(target=accept, daemon=True).start()
print('ready %d' % listener.getsockname()[1], flush=True)
signal.sigwait([signal.SIGTERM])
)";

class GrpcioPeer {
 public:
  explicit GrpcioPeer(std::vector<std::string> args, const char* script = kPeer)
      : process_(Argv(std::move(args), script)) {
    if (!process_.WaitFor("ready ", std::chrono::seconds(60))) return;
    const std::string out = process_.Stdout();
    port_ = std::stoi(out.substr(out.find("ready ") + 6));
  }
  ~GrpcioPeer() { Stop(); }

  bool ok() const { return port_ > 0; }
  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Stderr() { return process_.Stderr(); }
  // SIGTERM: the server stops as it should, with a GOAWAY on each
  // connection; SIGKILL: the connections just end.
  void Stop(int signal = SIGTERM) {
    if (stopped_) return;
    stopped_ = true;
    process_.Signal(signal);
    EXPECT_EQ(process_.Wait(std::chrono::seconds(60)), signal == SIGTERM ? 0 : 128 + signal) << process_.Stderr();
  }

 private:
  static std::vector<std::string> Argv(std::vector<std::string> args, const char* script) {
    std::vector<std::string> argv = {kPython, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  testsupport::Subprocess process_;
  int port_ = 0;
  bool stopped_ = false;
};

struct Answer {
  absl::Status status;
  std::string value;
};

Answer Call(UnaryTransport& transport, const std::string& method, const std::string& value = "",
            const std::stop_token& cancel = {}) {
  ClientCall call;
  call.set_cancel(cancel);
  call.set_deadline(std::chrono::system_clock::now() + testsupport::WaitBound());
  StringValue req;
  req.set_value(value);
  StringValue resp;
  // One the transport holds past its deadline cannot be let go of: the test
  // binary ends.
  absl::Status st;
  testsupport::EndWithin("a call of " + method, [&] { st = transport.Call("/test.Peer/" + method, call, req, &resp); },
                         2 * testsupport::kWaitBound);
  return {st, resp.value()};
}

int Count(UnaryTransport& transport, const std::string& method) {
  const Answer a = Call(transport, method);
  return a.status.ok() ? std::stoi(a.value) : -1;
}

using testsupport::WaitUntil;

std::shared_ptr<UnaryTransport> Dial(const std::string& target, int max_connections) {
  auto transport = NewHttp2Transport(target, {.max_connections = max_connections});
  EXPECT_TRUE(transport.ok()) << transport.status();
  return transport.ok() ? *transport : nullptr;
}

// A status message the HTTP/2 library would not take whole ends its own
// call with the whole text; a call held on the same connection meanwhile,
// and the calls after, are answered there.
TEST(Http2TransportGrpcio, LongStatusMessagesEndTheirOwnCallOnly) {
  GrpcioPeer peer({});
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  auto transport = Dial(peer.Address(), 1);
  ASSERT_TRUE(transport);
  for (const size_t length : {size_t{1000}, size_t{70000}, size_t{200000}, size_t{1} << 20}) {
    // Joined however the test leaves: its call ends within the bound.
    std::jthread held([&] { EXPECT_TRUE(Call(*transport, "Hold").status.ok()) << length; });
    ASSERT_TRUE(WaitUntil([&] { return Count(*transport, "Held") == 1; }));
    // Quoting a long name twice, as a refusal may.
    const std::string name(length / 2, 'b');
    const std::string message = "name \"" + name + "\" is invalid: \"" + name + "\"";
    EXPECT_EQ(Call(*transport, "Fail", message).status, absl::InvalidArgumentError(message)) << length;
    EXPECT_EQ(Call(*transport, "Echo", "after").value, "after") << length;
    EXPECT_TRUE(Call(*transport, "Release").status.ok());
    held.join();
  }
  EXPECT_EQ(Count(*transport, "Peers"), 1);
}

// An answer that does not decode ends its call Internal, whether a known
// field comes in another wire type at the top or inside a map entry, or a
// string is not UTF-8 (bytes hold anything); the connection carries the
// next call.
TEST(Http2TransportGrpcio, AnAnswerThatDoesNotDecodeFailsItsCall) {
  GrpcioPeer peer({});
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  auto transport = Dial(peer.Address(), 1);
  ASSERT_TRUE(transport);
  const std::string bad_wire =
      "grpc: failed to unmarshal the received message: proto: cannot parse invalid wire-format data";
  const std::string bad_utf8 = "grpc: failed to unmarshal the received message: string field contains invalid UTF-8";
  enum class As { kString, kBytes, kStruct };
  struct Case {
    std::string what;
    std::string bytes;
    As as;
    std::string failure;  // "": decodes
  };
  for (const Case& c : std::vector<Case>{
           {"a string as a number", std::string("\x08\x05", 2), As::kString, bad_wire},
           {"a string as fixed32", std::string("\x0d\x01\x02\x03\x04", 5), As::kString, bad_wire},
           {"an unknown field", std::string("\x10\x05\x0a\x01x", 5), As::kString, ""},
           {"a cut message", std::string("\x0a\x05x", 3), As::kString, bad_wire},
           // fields {"a": <value as a number>}
           {"a map value as a number", std::string("\x0a\x05\x0a\x01" "a\x10\x01", 7), As::kStruct, bad_wire},
           {"a map entry", std::string("\x0a\x07\x0a\x01" "a\x12\x02\x20\x01", 9), As::kStruct, ""},
           {"a string not UTF-8", std::string("\x0a\x02" "a\xff", 4), As::kString, bad_utf8},
           {"the same bytes as bytes", std::string("\x0a\x02" "a\xff", 4), As::kBytes, ""},
           {"an empty string", std::string("\x0a\x00", 2), As::kString, ""},
           // fields {"\xff": {}}
           {"a map key not UTF-8", std::string("\x0a\x05\x0a\x01\xff\x12\x00", 7), As::kStruct, bad_utf8},
       }) {
    ClientCall call;
    call.set_deadline(std::chrono::system_clock::now() + testsupport::WaitBound());
    StringValue req;
    req.set_value(c.bytes);
    google::protobuf::Struct as_struct;
    StringValue as_string;
    google::protobuf::BytesValue as_bytes;
    google::protobuf::MessageLite* into = &as_string;
    if (c.as == As::kBytes) into = &as_bytes;
    if (c.as == As::kStruct) into = &as_struct;
    const absl::Status st = transport->Call("/test.Peer/Raw", call, req, into);
    if (c.failure.empty()) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st;
    } else {
      EXPECT_EQ(st, absl::InternalError(c.failure)) << c.what;
    }
    EXPECT_EQ(Call(*transport, "Echo", "next").value, "next") << c.what;
  }
}

// A unary answer of no message, of one cut short, or of a second message
// ends its call as the peers' library reads it; the connection carries the
// next call.
TEST(Http2TransportGrpcio, AnAnswerFramedWronglyEndsItsCallAsThePeersLibraryReadsIt) {
  GrpcioPeer peer({}, kFramingPeer);
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  auto transport = Dial(peer.Address(), 1);
  ASSERT_TRUE(transport);
  struct Case {
    std::string method;
    absl::Status want;
  };
  for (const Case& c : std::vector<Case>{
           {"Empty", absl::UnknownError("EOF")},
           {"CutPrefix", absl::InternalError("unexpected EOF")},
           {"CutMessage", absl::InternalError("unexpected EOF")},
           {"Two", absl::UnknownError("grpc: client streaming protocol violation: get <nil>, want <EOF>")},
           {"TwoCut", absl::InternalError("unexpected EOF")},
       }) {
    EXPECT_EQ(Call(*transport, c.method).status, c.want) << c.method;
    const Answer next = Call(*transport, "One");
    EXPECT_TRUE(next.status.ok()) << c.method << ": " << next.status;
    EXPECT_EQ(next.value, "ok") << c.method;
  }
}

// A peer may end a call CANCELLED before the GOAWAY that says it stops: a
// PING's answer tells which. With the GOAWAY before it, the call reads as
// the connection closing, and the next goes on a new one; without, the
// cancel is the peer's own.
TEST(Http2TransportGrpcio, ACancelAheadOfThePeersGoAwayReadsAsTheConnectionClosing) {
  GrpcioPeer peer({}, kFramingPeer);
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  auto transport = Dial(peer.Address(), 1);
  ASSERT_TRUE(transport);
  EXPECT_EQ(Call(*transport, "Cancel").status, absl::CancelledError("CANCELLED"));
  EXPECT_EQ(Call(*transport, "One").value, "ok");
  EXPECT_EQ(Call(*transport, "CancelThenGoAway").status, absl::UnavailableError("transport is closing"));
  const Answer next = Call(*transport, "One");
  EXPECT_TRUE(next.status.ok()) << next.status;
  EXPECT_EQ(next.value, "ok");
}

// A peer that retires its connections (GOAWAY at an age), or takes one
// stream at a time on each: no call fails for it.
TEST(Http2TransportGrpcio, RetiredConnectionsAndOneStreamEachFailNoCall) {
  struct Case {
    std::vector<std::string> args;
    int min_peers;
  };
  for (const Case& c : std::vector<Case>{{{"--age-ms", "300"}, 4}, {{"--streams", "1"}, 1}}) {
    GrpcioPeer peer(c.args);
    ASSERT_TRUE(peer.ok()) << peer.Stderr();
    auto transport = Dial(peer.Address(), 2);
    ASSERT_TRUE(transport);
    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; !done.load() && i < 100000; ++i) {
          const std::string value = std::to_string(t) + ":" + std::to_string(i);
          const Answer a = Call(*transport, "Echo", value);
          if (a.value != value) {
            failed.fetch_add(1);
            ADD_FAILURE() << c.args[0] << ": " << a.status;
          }
          if (c.min_peers == 1 && i >= 200) break;
        }
      });
    }
    if (c.min_peers > 1) {
      EXPECT_TRUE(WaitUntil([&] { return Count(*transport, "Peers") >= c.min_peers; }));
    }
    done.store(true);
    for (auto& t : callers) t.join();
    EXPECT_EQ(failed.load(), 0) << c.args[0];
  }
}

// A peer started anew on the same address, the old one stopped or gone:
// the connections to the old one are gone or going, and calls go on over
// new ones; none reads a broken pipe.
TEST(Http2TransportGrpcio, CallsGoOnAfterThePeerRestartsOnTheSameAddress) {
  constexpr int kConnections = 8;
  for (const int stop : {SIGTERM, SIGKILL}) {
    auto old_peer = std::make_unique<GrpcioPeer>(std::vector<std::string>{});
    ASSERT_TRUE(old_peer->ok()) << old_peer->Stderr();
    auto transport = Dial(old_peer->Address(), kConnections);
    ASSERT_TRUE(transport);
    {
      // Each call held on a connection of its own.
      std::vector<std::jthread> holders;
      for (int i = 0; i < kConnections; ++i) {
        holders.emplace_back([&] { EXPECT_TRUE(Call(*transport, "Hold").status.ok()); });
      }
      ASSERT_TRUE(WaitUntil([&] { return Count(*transport, "Held") == kConnections; }));
      EXPECT_TRUE(Call(*transport, "Release").status.ok());
      for (auto& h : holders) h.join();
    }
    GrpcioPeer new_peer({"--port", std::to_string(old_peer->Port())});
    ASSERT_TRUE(new_peer.ok()) << new_peer.Stderr();
    old_peer->Stop(stop);
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 40; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 5; ++i) {
          const std::string value = std::to_string(t) + ":" + std::to_string(i);
          const Answer a = Call(*transport, "Echo", value);
          if (a.value != value) {
            failed.fetch_add(1);
            ADD_FAILURE() << strsignal(stop) << ": " << a.status;
          }
        }
      });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failed.load(), 0) << strsignal(stop);
  }
}

// A peer that stops as grpcio's do (a GOAWAY, the calls it has not begun
// ended CANCELLED, the others answered) and starts again on the same
// address, while 64 callers call and leave: a call is answered, or fails
// Unavailable as the peers' clients word it; none reads as cancelled but
// those whose callers left.
TEST(Http2TransportGrpcio, APeerThatStopsAndStartsAgainWhileCalledCancelsNoCall) {
  const std::vector<std::string> args = {"--grace", "5", "--echo-ms", "5"};
  auto peer = std::make_unique<GrpcioPeer>(args);
  ASSERT_TRUE(peer->ok()) << peer->Stderr();
  const int port = peer->Port();
  auto transport = Dial(peer->Address(), 4);
  ASSERT_TRUE(transport);
  const std::string refused = "connection error: desc = \"transport: Error while dialing: dial tcp 127.0.0.1:" +
                              std::to_string(port) + ": connect: connection refused\"";
  const std::vector<std::string> unavailable = {refused, "transport is closing", "error reading from server: EOF",
                                                "the stream is rejected because server is draining the connection"};
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, failed{0}, left{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 64; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; !done.load(); ++i) {
        const std::string value = std::to_string(t) + ":" + std::to_string(i);
        // One call in eight is left by its caller a little after it starts.
        std::stop_source leave;
        std::optional<std::jthread> leaver;
        if (i % 8 == 0) {
          leaver.emplace([&leave, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
            leave.request_stop();
          });
        }
        const Answer a = Call(*transport, "Echo", value, leave.get_token());
        leaver.reset();
        if (a.status.ok() && a.value == value) {
          answered.fetch_add(1);
          continue;
        }
        if (leave.stop_requested() && a.status == absl::CancelledError("context canceled")) {
          left.fetch_add(1);
          continue;
        }
        if (a.status.code() != absl::StatusCode::kUnavailable ||
            std::find(unavailable.begin(), unavailable.end(), a.status.message()) == unavailable.end()) {
          failed.fetch_add(1);
          ADD_FAILURE() << value << ": " << a.status;
        }
        // Not there: a while before the next try.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  std::vector<std::string> again = args;
  again.insert(again.end(), {"--port", std::to_string(port)});
  // The callers are joined whatever happens.
  for (int round = 0; round < 3 && peer->ok(); ++round) {
    const int before = answered.load();
    EXPECT_TRUE(WaitUntil([&] { return answered.load() >= before + 500; })) << round;
    peer->Stop();
    peer = std::make_unique<GrpcioPeer>(again);
    EXPECT_TRUE(peer->ok()) << round << ": " << peer->Stderr();
  }
  const int before = answered.load();
  EXPECT_TRUE(WaitUntil([&] { return answered.load() >= before + 500; }));
  done.store(true);
  for (auto& c : callers) c.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(left.load(), 0);
}

// A peer that cancels calls of its own accord, while it keeps serving, ends
// them CANCELLED with its own text, "CANCELLED" too: none reads as our
// caller's "context canceled". Many at once cost the connection nothing.
TEST(Http2TransportGrpcio, APeersOwnCancelKeepsItsText) {
  GrpcioPeer peer({});
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  auto transport = Dial(peer.Address(), 1);
  ASSERT_TRUE(transport);
  for (const std::string text : {"CANCELLED", "the upstream call was cancelled"}) {
    EXPECT_EQ(Call(*transport, "Cancel", text).status, absl::CancelledError(text));
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> callers;
    for (int t = 0; t < 20; ++t) {
      callers.emplace_back([&] { EXPECT_EQ(Call(*transport, "Cancel", "own").status, absl::CancelledError("own")); });
    }
    for (auto& c : callers) c.join();
  }
  EXPECT_EQ(Call(*transport, "Echo", "after").value, "after");
  EXPECT_EQ(Count(*transport, "Peers"), 1);
}

// Each address of a list is tried in turn; when none takes the call, the
// failure names the last one as the peers' clients write it.
TEST(Http2TransportGrpcio, EveryListedAddressIsTriedInTurn) {
  GrpcioPeer peer({});
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  const int dead = testsupport::FreePort();
  const int also_dead = testsupport::FreePort();
  auto transport =
      Dial("ipv4:127.0.0.1:" + std::to_string(dead) + ",127.0.0.1:" + std::to_string(peer.Port()), 1);
  ASSERT_TRUE(transport);
  EXPECT_EQ(Call(*transport, "Echo", "second").value, "second");

  auto nobody = Dial("ipv4:127.0.0.1:" + std::to_string(dead) + ",127.0.0.1:" + std::to_string(also_dead), 1);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(Call(*nobody, "Echo", "x").status,
            absl::UnavailableError("connection error: desc = \"transport: Error while dialing: dial tcp 127.0.0.1:" +
                                   std::to_string(also_dead) + ": connect: connection refused\""));
}

// A connection cut while answers are due ends the calls on it as the peers'
// clients word it; the next call goes over a new connection.
TEST(Http2TransportGrpcio, AConnectionCutMidAnswerEndsItsCallsAsLost) {
  GrpcioPeer peer({"--proxy"});
  ASSERT_TRUE(peer.ok()) << peer.Stderr();
  auto transport = Dial(peer.Address(), 1);
  ASSERT_TRUE(transport);
  const absl::Status lost = absl::UnavailableError("error reading from server: EOF");
  std::jthread held([&] { EXPECT_EQ(Call(*transport, "Hold").status, lost); });
  ASSERT_TRUE(WaitUntil([&] { return Count(*transport, "Held") == 1; }));
  EXPECT_EQ(Call(*transport, "Cut").status, lost);
  held.join();
  EXPECT_EQ(Call(*transport, "Echo", "again").value, "again");
  EXPECT_TRUE(Call(*transport, "Release").status.ok());
}

}  // namespace
}  // namespace grpcio_peer
}  // namespace vorn::utils::grpc
