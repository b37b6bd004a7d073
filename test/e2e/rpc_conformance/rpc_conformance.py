"""The RPC port as a client of another make sees it: python's gRPC library
(and raw HTTP/2 frames where that library would not send them) against the
real portune. Prints one JSON object, each case's outcome under its name.

Usage: rpc_conformance.py <grpc host:port> <kube url> <rest url> <token>
"""
import concurrent.futures
import json
import socket
import sys
import threading
import time
import urllib.error
import urllib.request

import grpc
import h2.config
import h2.connection
import h2.events
import h2.settings
import hpack
import hyperframe.frame

ADDRESS, KUBE, REST, TOKEN = sys.argv[1:5]
UNITS = 1000
AUTH = [("authorization", "Bearer " + TOKEN)]
LIST = "/vorn.io.api.core.v1beta1.EdgeUnits/ListEdgeUnit"
GET = "/vorn.io.api.core.v1beta1.EdgeUnits/GetEdgeUnit"
CONSTS = "/vorn.io.api.system.v1alpha1.Constants/Get"
ALL_UNITS = b"\x08" + b"\xff" * 9 + b"\x01"  # {page: -1}
BOUND = 60


def name_request(name):
    data = name.encode()
    length, n = b"", len(data)
    while True:
        byte, n = n & 0x7F, n >> 7
        length += bytes([byte | (0x80 if n else 0)])
        if not n:
            break
    return b"\x0a" + length + data


def outcome(error):
    return {"code": error.code().name, "message": error.details()}


def channel(**options):
    opts = [("grpc.use_local_subchannel_pool", 1), ("grpc.max_receive_message_length", 64 << 20)]
    opts += list(options.items())
    return grpc.insecure_channel(ADDRESS, options=opts)


def seed():
    """A thousand units of about a kilobyte each; the admission hook, which
    would want a cluster for each, is taken away first."""
    hook = KUBE + "/apis/admissionregistration.k8s.io/v1/validatingwebhookconfigurations/"
    hook += "vorn-global-validate-webhook-configuration"
    try:
        urllib.request.urlopen(urllib.request.Request(hook, method="DELETE"))
    except urllib.error.HTTPError as e:
        if e.code != 404:
            raise

    def make(i):
        unit = {"apiVersion": "core.vorn.io/v1beta1", "kind": "EdgeUnit",
                "metadata": {"name": "bulk-%04d" % i, "annotations": {"note": "n" * 800}},
                "spec": {"clusterRef": "bulk-%04d" % i, "kubeedgeVersion": "v1.17.0", "manageType": "internal"}}
        req = urllib.request.Request(KUBE + "/apis/core.vorn.io/v1beta1/edgeunits", data=json.dumps(unit).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        try:
            urllib.request.urlopen(req)
        except urllib.error.HTTPError as e:
            if e.code != 409:
                raise

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(make, range(UNITS)))
    # Served once portune's cache holds them all.
    until = time.time() + BOUND
    while time.time() < until:
        req = urllib.request.Request(REST + "/apis/core.vorn.io/v1beta1/edgeunits?page=-1",
                                     headers={"Authorization": "Bearer " + TOKEN})
        items = json.load(urllib.request.urlopen(req)).get("items") or []
        if len(items) >= UNITS:
            return
        time.sleep(0.2)
    raise SystemExit("the units never reached portune")


def metadata_both_ways():
    call = channel().unary_unary(CONSTS)
    _, rpc = call.with_call(b"", metadata=AUTH + [("x-note", "sent"), ("x-blob-bin", b"\x00\xff")], timeout=BOUND)
    return {"code": rpc.code().name,
            "header": sorted(k for k, _ in rpc.initial_metadata()),
            "trailer": sorted(k for k, _ in rpc.trailing_metadata())}


def deadline():
    try:
        channel().unary_unary(LIST)(ALL_UNITS, metadata=AUTH, timeout=0.001)
        return {"code": "OK"}
    except grpc.RpcError as e:
        return outcome(e)


def cancel():
    future = channel().unary_unary(LIST).future(ALL_UNITS, metadata=AUTH, timeout=BOUND)
    future.cancel()
    try:
        future.result(timeout=BOUND)
        return {"code": "OK"}
    except grpc.FutureCancelledError:
        return {"code": "CANCELLED"}
    except grpc.RpcError as e:
        return outcome(e)


def over_the_bound():
    # An unknown field of 4 MiB: one byte of tag, four of length, 4 MiB.
    request = b"\x7a\x80\x80\x80\x02" + b"x" * (4 << 20)
    ch = channel()
    result = {}
    try:
        ch.unary_unary(LIST)(request, metadata=AUTH, timeout=BOUND)
        result = {"code": "OK"}
    except grpc.RpcError as e:
        result = outcome(e)
    result["next"] = len(ch.unary_unary(LIST)(ALL_UNITS, metadata=AUTH, timeout=BOUND)) > 0
    return result


def compressed():
    ch = channel()
    try:
        ch.unary_unary(CONSTS)(b"", metadata=AUTH, timeout=BOUND, compression=grpc.Compression.Gzip)
        return {"code": "OK"}
    except grpc.RpcError as e:
        result = outcome(e)
    result["next"] = ch.unary_unary(CONSTS).with_call(b"", metadata=AUTH, timeout=BOUND)[1].code().name
    return result


def many_streams():
    call = channel().unary_unary(CONSTS)
    futures = [call.future(b"", metadata=AUTH, timeout=BOUND) for _ in range(500)]
    codes = {}
    for f in futures:
        try:
            f.result()
            code = "OK"
        except grpc.RpcError as e:
            code = e.code().name
        codes[code] = codes.get(code, 0) + 1
    return codes


def large_answers():
    channels = [channel() for _ in range(4)]
    codes, sizes, lock = {}, set(), threading.Lock()

    def caller(i):
        call = channels[i % 4].unary_unary(LIST)
        for _ in range(3):
            try:
                sizes_seen = len(call(ALL_UNITS, metadata=AUTH, timeout=BOUND))
                code = "OK"
            except grpc.RpcError as e:
                sizes_seen, code = 0, "%s %s" % (e.code().name, e.details())
            with lock:
                codes[code] = codes.get(code, 0) + 1
                if sizes_seen:
                    sizes.add(sizes_seen)

    run_threads(caller, 64)
    return {"codes": codes, "sizes": len(sizes), "size": max(sizes) if sizes else 0}


class RawConnection:
    """HTTP/2 frames of the test's choosing, on one connection."""

    def __init__(self, settings, pace=None):
        """`pace`: seconds to wait after each read, taking window for what
        came, as a reader at a steady rate does; None takes no window."""
        self.pace = pace
        host, port = ADDRESS.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=BOUND)
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.conn.local_settings = h2.settings.Settings(client=True, initial_values=settings)
        self.conn.initiate_connection()
        self.streams = {}
        self.goaway = None
        self.flush()

    def flush(self):
        self.sock.sendall(self.conn.data_to_send())

    def open(self, path):
        """A request whose message is still to come."""
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, [(":method", "POST"), (":scheme", "http"), (":path", path),
                                     (":authority", ADDRESS), ("content-type", "application/grpc"),
                                     ("te", "trailers"), AUTH[0]])
        self.streams[sid] = {"fields": {}, "data": 0, "body": bytearray(), "reset": None, "ended": False}
        self.flush()
        return sid

    def call(self, path, message):
        sid = self.open(path)
        self.conn.send_data(sid, b"\x00" + len(message).to_bytes(4, "big") + message, end_stream=True)
        self.flush()
        return sid

    def ignore_stream_bound(self):
        """Opens streams past what the server announced, as a faulty peer would."""
        self.conn.remote_settings[h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS] = 2 ** 31 - 1
        self.conn.remote_settings.acknowledge()

    def read_until(self, done):
        until = time.time() + BOUND
        while not done() and time.time() < until:
            chunk = self.sock.recv(65536)
            if not chunk:
                return False
            for event in self.conn.receive_data(chunk):
                s = self.streams.get(getattr(event, "stream_id", None))
                if isinstance(event, (h2.events.ResponseReceived, h2.events.TrailersReceived)) and s:
                    s["fields"].update(dict(event.headers))
                elif isinstance(event, h2.events.DataReceived) and s:
                    s["data"] += len(event.data)
                    s["body"] += event.data
                    if self.pace is not None:
                        self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamReset) and s:
                    s["reset"] = int(event.error_code)
                elif isinstance(event, h2.events.StreamEnded) and s:
                    s["ended"] = True
                elif isinstance(event, h2.events.ConnectionTerminated):
                    self.goaway = int(event.error_code)
            self.flush()
            if self.pace:
                time.sleep(self.pace)
        return done()

    def close(self):
        self.sock.close()


def zero_window_reader():
    """Takes no window for its answers: the port holds only so much for it,
    and ends the oldest of them; a call it opens the window for is served."""
    raw = RawConnection({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
    raw.read_until(lambda: raw.conn.remote_settings.max_concurrent_streams < 2 ** 31 - 1)
    announced = raw.conn.remote_settings.max_concurrent_streams
    held = [raw.call(LIST, ALL_UNITS) for _ in range(announced - 1)]
    raw.read_until(lambda: any(raw.streams[s]["reset"] is not None for s in held))
    other = raw.call(CONSTS, b"")
    raw.conn.increment_flow_control_window(1 << 20, stream_id=other)
    raw.flush()
    served = raw.read_until(lambda: raw.streams[other]["ended"])
    resets = {}
    for s in held:
        code = raw.streams[s]["reset"]
        resets[str(code)] = resets.get(str(code), 0) + 1
    return {"announced": announced, "resets": resets,
            "other": raw.streams[other]["fields"].get("grpc-status") if served else "no answer"}


def streams_past_the_bound():
    """Opens one stream more than the port announced, after acknowledging the
    bound: that stream alone is refused, and once one of the others is given
    up the connection serves a call."""
    raw = RawConnection({})
    raw.read_until(lambda: raw.conn.remote_settings.max_concurrent_streams < 2 ** 31 - 1)
    announced = raw.conn.remote_settings.max_concurrent_streams
    raw.ignore_stream_bound()
    held = [raw.open(CONSTS) for _ in range(announced)]
    past = raw.open(CONSTS)
    raw.read_until(lambda: raw.streams[past]["reset"] is not None or raw.goaway is not None)
    raw.conn.reset_stream(held[0])
    raw.flush()
    other = raw.call(CONSTS, b"")
    served = raw.read_until(lambda: raw.streams[other]["ended"] or raw.goaway is not None)
    return {"announced": announced, "past": raw.streams[past]["reset"],
            "held reset": sum(raw.streams[s]["reset"] is not None for s in held[1:]), "goaway": raw.goaway,
            "other": raw.streams[other]["fields"].get("grpc-status") if served else "no answer"}


def shared_bound():
    """Connections that take no window ask for more lists than the port holds
    over all its connections: the oldest lists are reset once their readers
    have taken nothing for a while, a call on a fresh connection is answered
    meanwhile, and a reader at a steady rate loses none of its lists."""
    stalled = []
    for _ in range(8):
        raw = RawConnection({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
        ids = [raw.call(LIST, ALL_UNITS) for _ in range(12)]
        raw.read_until(lambda: ":status" in raw.streams[ids[0]]["fields"])
        stalled.append((raw, ids))
    probe = channel()
    try:
        probe.unary_unary(CONSTS)(b"", metadata=AUTH, timeout=BOUND)
        probed = "OK"
    except grpc.RpcError as e:
        probed = e.code().name
    # About 6 MB/s in reads of at most 64 KiB: its 20 lists take seconds.
    drained = RawConnection({}, pace=0.01)
    ids = [drained.call(LIST, ALL_UNITS) for _ in range(20)]
    drained.read_until(lambda: all(drained.streams[s]["ended"] or drained.streams[s]["reset"] is not None
                                   for s in ids))
    ends = {}
    for s in ids:
        st = drained.streams[s]
        end = "reset %s" % st["reset"] if st["reset"] is not None else st["fields"].get("grpc-status")
        if end == "0" and st["data"] < 900000:
            end = "short"
        ends[end] = ends.get(end, 0) + 1
    oldest, oldest_ids = stalled[0]
    oldest.read_until(lambda: oldest.streams[oldest_ids[0]]["reset"] is not None)
    result = {"probe": probed, "drained": ends, "oldest": oldest.streams[oldest_ids[0]]["reset"],
              "goaway": drained.goaway}
    for raw, _ in stalled:
        raw.close()
    drained.close()
    return result


def tiny_windows():
    """Answers that start in a window shorter than their five-byte message
    prefix, a stream's of 1 to 4 bytes or a connection's raised by 3 bytes
    after a large answer used it up: once the window opens each comes whole,
    as it does in a wide window, on the same connection."""
    wide = RawConnection({})
    sid = wide.call(CONSTS, b"")
    wide.read_until(lambda: wide.streams[sid]["ended"])
    want = bytes(wide.streams[sid]["body"])
    wide.close()

    def answered(raw, sid, window, opened):
        """Reads until the window held `window` bytes of the answer, opens
        `opened` (a stream, or 0 for the connection) and reads to its end."""
        s = raw.streams[sid]
        raw.read_until(lambda: s["data"] >= window or s["ended"] or s["reset"] is not None)
        first = s["data"]
        raw.conn.increment_flow_control_window(1 << 20, stream_id=opened or None)
        raw.flush()
        if not raw.read_until(lambda: s["ended"] or s["reset"] is not None):
            return "connection ended after %d bytes" % s["data"]
        if s["reset"] is not None:
            return "reset %d" % s["reset"]
        if s["fields"].get("grpc-status") != "0" or bytes(s["body"]) != want or first != window:
            return "status %s, %d bytes of %d, %d at first" % (s["fields"].get("grpc-status"), len(s["body"]),
                                                                len(want), first)
        return "whole" if raw.goaway is None else "whole, then GOAWAY %d" % raw.goaway

    result = {"wide": len(want)}
    for window in (1, 2, 3, 4):
        raw = RawConnection({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: window})
        sid = raw.call(CONSTS, b"")
        result["stream window %d" % window] = answered(raw, sid, window, sid)
        raw.close()
    raw = RawConnection({})
    listed = raw.call(LIST, ALL_UNITS)
    raw.read_until(lambda: raw.streams[listed]["data"] >= 65535)
    raw.conn.reset_stream(listed)
    raw.conn.increment_flow_control_window(3)
    sid = raw.call(CONSTS, b"")
    result["connection window 3"] = answered(raw, sid, 3, 0)
    raw.close()
    return result


def long_headers():
    """Header lists as long as the REST door takes are served, one long
    field among them; past 1 MiB the call alone is refused."""
    ch = channel()
    cases = {"near 1 MiB": [("x-filler-%d" % i, "f" * 50000) for i in range(20)],
             "one long field": [("x-long", "l" * 200000)],
             "past 1 MiB": [("x-filler-%d" % i, "f" * 50000) for i in range(22)]}
    result = {}
    for name, fields in cases.items():
        try:
            ch.unary_unary(CONSTS)(b"", metadata=AUTH + fields, timeout=BOUND)
            result[name] = "OK"
        except grpc.RpcError as e:
            result[name] = "%s %s" % (e.code().name, e.details())
    result["next"] = ch.unary_unary(CONSTS).with_call(b"", metadata=AUTH, timeout=BOUND)[1].code().name
    # A header block far past what the port announced ends the connection.
    # Its frames are written here (h2 would take long to compress them).
    raw = RawConnection({})
    block = hpack.Encoder().encode([(":method", "POST"), (":scheme", "http"), (":path", CONSTS),
                                    (":authority", ADDRESS), ("content-type", "application/grpc"), AUTH[0]] +
                                   [("x-filler-%d" % i, "f" * 60000) for i in range(50)], huffman=False)
    pieces = [block[i:i + 16384] for i in range(0, len(block), 16384)]
    frames = [hyperframe.frame.HeadersFrame(1, data=pieces[0], flags=["END_STREAM"])]
    frames += [hyperframe.frame.ContinuationFrame(1, data=p) for p in pieces[1:]]
    frames[-1].flags.add("END_HEADERS")
    try:
        raw.sock.sendall(b"".join(f.serialize() for f in frames))
        raw.read_until(lambda: raw.goaway is not None)
    except OSError:
        pass
    result["far past"] = raw.goaway
    raw.close()
    return result


def long_status_message():
    ch = channel()
    started = time.time()
    try:
        ch.unary_unary(GET)(name_request("b" * 70000), metadata=AUTH, timeout=BOUND)
        result = {"code": "OK"}
    except grpc.RpcError as e:
        result = {"code": e.code().name, "length": len(e.details()), "ends": e.details()[-1:],
                  "starts": e.details()[:40]}
    result["prompt"] = time.time() - started < BOUND / 2
    result["next"] = ch.unary_unary(CONSTS).with_call(b"", metadata=AUTH, timeout=BOUND)[1].code().name
    return result


def run_threads(target, count):
    """Runs target(0) .. target(count - 1) each on its own thread, and waits for them all."""
    threads = [threading.Thread(target=target, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def run_cases(cases):
    """Prints each case's outcome as one JSON object; a case's own fault is its outcome."""
    results = {}
    for name, case in cases.items():
        try:
            results[name] = case()
        except Exception as e:
            results[name] = {"error": repr(e)}
    print(json.dumps(results))


def main():
    seed()
    cases = {"metadata both ways": metadata_both_ways, "deadline": deadline, "cancel": cancel,
             "over the 4 MiB bound": over_the_bound, "compressed request": compressed,
             "many streams on one channel": many_streams, "64 callers of large answers over 4 connections":
             large_answers, "zero-window reader": zero_window_reader, "streams past the bound": streams_past_the_bound,
             "long status message": long_status_message, "shared bound": shared_bound,
             "long headers": long_headers, "tiny windows": tiny_windows}
    run_cases(cases)


if __name__ == "__main__":
    main()
