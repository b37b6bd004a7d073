"""Resets and cancels against the real portune's RPC port, as clients of
another make send them: raw HTTP/2 frames through python's h2, and python's
gRPC library with calls whose deadlines pass. Prints one JSON object, each
case's outcome under its name.

Usage: rpc_resets.py <grpc host:port> <kube url> <rest url> <token> [seconds]

`seconds` (default 15) is how long the steady cases run. The soak, by hand:
  rpc_resets.py ... <seconds> --soak
runs only the watchdog case for that long: many large answers in flight on
each of four connections, some reset by the caller, some on deadlines the
server must end, each stream watched until it ends; with --soak-grpc, 64
callers of python's gRPC library with no deadline of their own, each call
watched.
"""
import json
import random
import socket
import sys
import threading
import time

import grpc
import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions
import h2.settings

import rpc_conformance as rc

SECONDS = float(sys.argv[5]) if len(sys.argv) > 5 else 15.0
HOST, PORT = rc.ADDRESS.rsplit(":", 1)
CANCEL = h2.errors.ErrorCodes.CANCEL


def framed(message):
    return b"\x00" + len(message).to_bytes(4, "big") + message


class Raw:
    """One HTTP/2 connection whose frames the case chooses; it reads when
    asked, takes window for what it reads, and notes how each stream and
    the connection ended."""

    def __init__(self, settings=None):
        self.sock = socket.create_connection((HOST, int(PORT)), timeout=rc.BOUND)
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        if settings:
            self.conn.local_settings = h2.settings.Settings(client=True, initial_values=settings)
        self.conn.initiate_connection()
        self.streams = {}
        self.goaway = None
        self.ended = False
        self.flush()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.sock.sendall(data)

    def start(self, path, message, timeout=None, end=True):
        sid = self.conn.get_next_available_stream_id()
        headers = [(":method", "POST"), (":scheme", "http"), (":path", path), (":authority", rc.ADDRESS),
                   ("content-type", "application/grpc"), ("te", "trailers"), rc.AUTH[0]]
        if timeout is not None:
            headers.append(("grpc-timeout", "%dm" % max(1, int(timeout * 1000))))
        self.conn.send_headers(sid, headers, end_stream=message is None and end)
        if message is not None:
            self.conn.send_data(sid, framed(message), end_stream=end)
        self.streams[sid] = {"status": None, "reset": None, "data": 0, "started": time.time(),
                             "moved": time.time(), "ended": False, "timeout": timeout}
        return sid

    def reset(self, sid):
        try:
            self.conn.reset_stream(sid, CANCEL)
        except h2.exceptions.StreamClosedError:
            pass

    def read(self, wait):
        """Reads what comes within `wait` seconds; False once the connection ended."""
        if self.ended:
            return False
        self.sock.settimeout(wait)
        try:
            chunk = self.sock.recv(1 << 20)
        except socket.timeout:
            return True
        except OSError:
            chunk = b""
        finally:
            self.sock.settimeout(rc.BOUND)
        if not chunk:
            self.ended = True
            return False
        now = time.time()
        for event in self.conn.receive_data(chunk):
            s = self.streams.get(getattr(event, "stream_id", None))
            if isinstance(event, h2.events.DataReceived):
                self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                if s:
                    s["data"] += len(event.data)
                    s["moved"] = now
            elif isinstance(event, (h2.events.ResponseReceived, h2.events.TrailersReceived)) and s:
                s["moved"] = now
                for k, v in event.headers:
                    if k == "grpc-status":
                        s["status"] = v
            elif isinstance(event, h2.events.StreamEnded) and s:
                s["ended"] = True
            elif isinstance(event, h2.events.StreamReset) and s:
                s["reset"] = int(event.error_code)
                s["ended"] = True
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.goaway = int(event.error_code)
        self.flush()
        return True

    def read_until(self, done, bound=rc.BOUND):
        until = time.time() + bound
        while not done() and time.time() < until:
            if not self.read(0.2):
                break
        return done()

    def close(self):
        self.sock.close()


def steady_cancels():
    """200 calls a second on one connection, each reset a few milliseconds
    after it is sent, as a client whose deadlines pass does; meanwhile a call
    each second must be answered. The list answers are held for want of
    window, so every reset finds its stream open."""
    raw = Raw({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 0})
    raw.read_until(lambda: raw.conn.remote_settings.max_concurrent_streams < 2 ** 31 - 1)
    cancels, answered, unanswered = 0, 0, 0
    pending = []  # (when to reset, stream)
    started = time.time()
    next_call, next_probe = started, started
    while time.time() - started < SECONDS and raw.goaway is None and not raw.ended:
        now = time.time()
        # A slow turn does not make a burst: the rate is kept, not made up.
        next_call = max(next_call, now - 0.05)
        while next_call <= now:
            sid = raw.start(rc.LIST, rc.ALL_UNITS)
            pending.append((now + random.uniform(0.001, 0.010), sid))
            next_call += 1 / 200
        due = [p for p in pending if p[0] <= now]
        pending = [p for p in pending if p[0] > now]
        for _, sid in due:
            raw.reset(sid)
            cancels += 1
        if next_probe <= now:
            probe = raw.start(rc.CONSTS, b"")
            raw.conn.increment_flow_control_window(1 << 20, stream_id=probe)
            next_probe += 1
            raw.flush()
            if raw.read_until(lambda: raw.streams[probe]["ended"], bound=10) and raw.streams[probe]["status"] == "0":
                answered += 1
            else:
                unanswered += 1
        raw.flush()
        raw.read(0.001)
    result = {"cancels": cancels, "seconds": round(time.time() - started, 1), "goaway": raw.goaway,
              "ended": raw.ended, "probes answered": answered, "probes unanswered": unanswered}
    last = raw.start(rc.CONSTS, b"")
    raw.conn.increment_flow_control_window(1 << 20, stream_id=last)
    raw.flush()
    result["last"] = raw.streams[last]["status"] if raw.read_until(lambda: raw.streams[last]["ended"]) else "no answer"
    raw.close()
    return result


def rapid_reset():
    """The flood: bursts of a thousand requests, each reset as soon as it is
    sent, with nothing read between; the port ends the connection."""
    raw = Raw()
    sent = 0
    try:
        for burst in range(20):
            for i in range(1000):
                sid = raw.start(rc.LIST, rc.ALL_UNITS if i % 2 else None, end=i % 2 == 1)
                raw.reset(sid)
                sent += 1
            raw.flush()
    except OSError:
        pass  # the port closed the connection mid-flood
    raw.read_until(lambda: raw.ended or raw.goaway is not None)
    raw.read_until(lambda: raw.ended, bound=10)
    return {"goaway": raw.goaway, "ended": raw.ended, "sent before the end": sent < 20000}


def short_deadlines():
    """64 callers over 4 channels; about a third of the calls on deadlines of
    1-20 ms, which pass while the answer is made or sent, and the library
    resets those streams. The calls on long deadlines all succeed."""
    channels = [rc.channel() for _ in range(4)]
    codes = {"short": {}, "long": {}}
    lock = threading.Lock()
    until = time.time() + SECONDS

    def caller(i):
        call = channels[i % 4].unary_unary(rc.LIST)
        rnd = random.Random(i)
        while time.time() < until:
            short = rnd.random() < 0.3
            timeout = rnd.uniform(0.001, 0.020) if short else 30
            try:
                call(rc.ALL_UNITS, metadata=rc.AUTH, timeout=timeout)
                code = "OK"
            except grpc.RpcError as e:
                code = e.code().name if short else "%s %s" % (e.code().name, e.details())
            with lock:
                kind = codes["short" if short else "long"]
                kind[code] = kind.get(code, 0) + 1

    rc.run_threads(caller, 64)
    for ch in channels:
        ch.close()
    return codes


def watched_streams(seconds, connections=4, in_flight=24, slack=15.0):
    """Many large answers in flight on each connection, read at full speed:
    some reset by the caller at a random moment, some on deadlines of
    0.05-2 s that the port must end, the rest on 30 s deadlines. A watchdog
    reports every stream that has not ended `slack` seconds past its
    deadline, and every one left with no frame for `slack` seconds."""
    stuck, totals, lock = [], {}, threading.Lock()
    until = time.time() + seconds

    def count(key):
        with lock:
            totals[key] = totals.get(key, 0) + 1

    def connection(index):
        rnd = random.Random(index)
        raw = Raw({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 1 << 20})
        raw.conn.increment_flow_control_window(16 << 20)
        raw.flush()
        raw.read_until(lambda: raw.conn.remote_settings.max_concurrent_streams < 2 ** 31 - 1)
        open_ = {}  # stream -> when the caller resets it, or None
        while not raw.ended and raw.goaway is None:
            now = time.time()
            while now < until and len(open_) < in_flight:
                roll = rnd.random()
                timeout = rnd.uniform(0.05, 2.0) if roll < 0.3 else 30.0
                sid = raw.start(rc.LIST, rc.ALL_UNITS, timeout=timeout)
                open_[sid] = now + rnd.uniform(0.0, 0.5) if roll > 0.8 else None
            if now >= until and not open_:
                break
            for sid, reset_at in list(open_.items()):
                s = raw.streams[sid]
                if s["ended"]:
                    count("reset %s" % s["reset"] if s["reset"] is not None else "status %s" % s["status"])
                    del open_[sid]
                    del raw.streams[sid]
                elif reset_at is not None and now >= reset_at:
                    raw.reset(sid)
                    count("cancelled")
                    del open_[sid]
                    del raw.streams[sid]
                elif now > s["started"] + s["timeout"] + slack or now > s["moved"] + slack:
                    with lock:
                        stuck.append({"connection": index, "stream": sid, "timeout": s["timeout"],
                                      "open for": round(now - s["started"], 1), "bytes": s["data"],
                                      "quiet for": round(now - s["moved"], 1)})
                    raw.reset(sid)
                    del open_[sid]
                    del raw.streams[sid]
            raw.flush()
            raw.read(0.05)
        if raw.goaway is not None or raw.ended:
            count("connection ended (goaway %s)" % raw.goaway)
        raw.close()

    rc.run_threads(connection, connections)
    return {"stuck": stuck, "ends": totals, "seconds": seconds}


def callers_without_deadline(seconds, callers=64, watch=60.0):
    """64 callers of the large list over 4 channels, as a client with no
    deadline of its own: a fifth of the calls cancelled by the caller at a
    random moment. A watchdog reports every call still open `watch` seconds
    after it started."""
    channels = [rc.channel() for _ in range(4)]
    stuck, codes, lock = [], {}, threading.Lock()
    until = time.time() + seconds

    def caller(i):
        call = channels[i % 4].unary_unary(rc.LIST)
        rnd = random.Random(1000 + i)
        while time.time() < until:
            started = time.time()
            future = call.future(rc.ALL_UNITS, metadata=rc.AUTH)
            cancel_at = started + rnd.uniform(0.0, 0.3) if rnd.random() < 0.2 else None
            reported = False
            while not future.done():
                now = time.time()
                if cancel_at is not None and now >= cancel_at:
                    future.cancel()
                    cancel_at = None
                if now - started > watch and not reported:
                    reported = True
                    with lock:
                        stuck.append({"caller": i, "open for": round(now - started, 1)})
                time.sleep(0.005)
            try:
                future.result()
                code = "OK"
            except grpc.FutureCancelledError:
                code = "CANCELLED"
            except grpc.RpcError as e:
                code = "%s %s" % (e.code().name, e.details())
            with lock:
                codes[code] = codes.get(code, 0) + 1

    rc.run_threads(caller, callers)
    for ch in channels:
        ch.close()
    return {"stuck": stuck, "codes": codes, "seconds": seconds}


def main():
    rc.seed()
    if "--soak" in sys.argv:
        print(json.dumps({"watched streams": watched_streams(SECONDS, in_flight=24)}))
        return
    if "--soak-grpc" in sys.argv:
        print(json.dumps({"callers without deadline": callers_without_deadline(SECONDS)}))
        return
    cases = {"steady cancels": steady_cancels, "rapid reset": rapid_reset, "short deadlines": short_deadlines,
             "watched streams": lambda: watched_streams(SECONDS, in_flight=8)}
    rc.run_cases(cases)


if __name__ == "__main__":
    main()
