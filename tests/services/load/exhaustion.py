#!/usr/bin/env python3
"""Memory and CPU of a real keldrin-services under the loads a stranger could choose, on
loopback only, each bounded in count and time. A benchmark: it prints figures, it asserts
nothing. Runs one scenario against a fresh data folder and a binary of your choosing:

    tests/services/load/exhaustion.py BINARY {accept|realtime|filters|body|silent|headers}
                                      [--scale N]

accept:   the service limited to 256 descriptors, 400 idle connections held open for 5 s:
          the service's CPU use meanwhile, and how long a health check waits.
realtime: one socket that never reads joins N channels (default 200) of 900 KB each
          (realtime-reading: the same socket reading its replies as they come).
filters:  N (default 600) different reads of 900 filters each, then N different reads of 60
          filters each, through the anonymous key.
body:     N (default 3) callers at once with no key POST a procedure call with a 60 MiB JSON
          array of {} (the whole body sent while the service lets it in).
silent:   the service limited to 1,024 descriptors, N (default 1000) connections that send
          nothing: a health check's answer meanwhile, and how long the silent ones are kept.
headers:  N (default 1000) connections each send 255 KB of a header that never ends.
Figures: the service's resident memory (VmRSS) and peak (VmHWM), before and after; for the
last three also its CPU seconds and a health check's answer time during the load.
"""
import argparse
import base64
import http.client
import json
import os
import resource
import threading
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SETTINGS = os.path.join(ROOT, "config", "settings", "local.json")
ANON = json.load(open(SETTINGS))["backend"]["anonKey"]


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) // 1024
    return fields


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        parts = stat.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def start(binary, data, descriptors=None):
    def limit():
        if descriptors:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    proc = subprocess.Popen(
        [binary, "--settings", SETTINGS, "--data", data, "--backend-port", "0",
         "--video-port", "0", "--analytics-port", "0"],
        stdout=subprocess.PIPE, stderr=None if os.environ.get("EXHAUSTION_LOG") else subprocess.DEVNULL, text=True, preexec_fn=limit)
    line = proc.stdout.readline()
    ports = dict(part.split("=") for part in line.split()[1:])
    return proc, int(ports["backend"])


def health(port, timeout=30):
    began = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        conn.request("GET", "/auth/v1/health")
        status = conn.getresponse().status
        conn.close()
    except OSError as error:
        return f"failed ({error.__class__.__name__})", time.monotonic() - began
    return status, time.monotonic() - began


def accept_scenario(port, pid, _scale):
    held = []
    for _ in range(400):
        s = socket.create_connection(("127.0.0.1", port))
        held.append(s)
    time.sleep(0.5)
    cpu_before = cpu_seconds(pid)
    began = time.monotonic()
    status, waited = health(port, timeout=5)
    time.sleep(max(0.0, 5 - (time.monotonic() - began)))
    used = cpu_seconds(pid) - cpu_before
    elapsed = time.monotonic() - began
    for s in held:
        s.close()
    time.sleep(1.5)
    after_status, after_waited = health(port)
    return {"cpu_percent_while_out_of_descriptors": round(100 * used / elapsed, 1),
            "health_while_out_of_descriptors": [status, round(waited, 3)],
            "health_after": [after_status, round(after_waited, 3)]}


def ws_frame(text):
    payload = text.encode()
    header = bytearray([0x81])
    if len(payload) < 126:
        header.append(0x80 | len(payload))
    elif len(payload) < 65536:
        header.append(0x80 | 126)
        header += len(payload).to_bytes(2, "big")
    else:
        header.append(0x80 | 127)
        header += len(payload).to_bytes(8, "big")
    mask = os.urandom(4)
    return bytes(header) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def realtime_scenario(port, pid, scale, drain=False):
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /realtime/v1/websocket?apikey={ANON}&vsn=2.0.0 HTTP/1.1\r\n"
               f"Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        reply += s.recv(1)
    if b" 101 " not in reply.split(b"\r\n")[0]:
        return {"upgrade": reply.split(b"\r\n")[0].decode()}
    padding = "x" * (900 * 1024)
    sent = 0
    for i in range(scale):
        entry = {"event": "*", "schema": "public", "table": "moment_text_documents",
                 "filter": "moment_id=eq.m1", "padding": padding}
        frame = json.dumps([str(i), str(i), f"realtime:moment-text:{i}", "phx_join",
                            {"config": {"postgres_changes": [entry]}}])
        try:
            s.sendall(ws_frame(frame))
            sent += 1
            if drain:
                s.setblocking(False)
                try:
                    while s.recv(1 << 16):
                        pass
                except BlockingIOError:
                    pass
                s.setblocking(True)
                s.settimeout(120)
        except OSError as error:
            print(f"join {i}: {error}", file=sys.stderr)
            break
    time.sleep(2)
    figures = {"joins_sent": sent, "memory_mib_with_socket_open": memory(pid)}
    s.close()
    return figures


def under_load(pid, port, load, settle=1.0):
    """Runs `load` (which returns when its connections are in place, and gives back a function
    that ends it) and reports the service's CPU seconds and memory meanwhile, with a health
    check's answer time while the load holds."""
    cpu_before = cpu_seconds(pid)
    began = time.monotonic()
    finish = load()
    time.sleep(settle)
    status, waited = health(port, timeout=60)
    figures = {"health_during_load": [status, round(waited, 3)],
               "memory_mib_during_load": memory(pid)}
    extra = finish()
    figures.update(extra or {})
    figures["cpu_seconds"] = round(cpu_seconds(pid) - cpu_before, 2)
    figures["seconds"] = round(time.monotonic() - began, 1)
    time.sleep(1)
    figures["memory_mib_after"] = memory(pid)
    return figures


def body_scenario(port, pid, scale):
    body = b"[" + b",".join([b"{}"] * ((60 << 20) // 3)) + b"]"
    results = []

    def call():
        began = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            conn.putrequest("POST", "/rest/v1/rpc/get_my_invite_previews")
            conn.putheader("Content-Type", "application/json")
            conn.putheader("Content-Length", str(len(body)))
            conn.endheaders()
            try:
                for at in range(0, len(body), 1 << 20):
                    conn.send(body[at:at + (1 << 20)])
            except OSError:
                pass  # refused before the body was all sent
            status = conn.getresponse().status
        except OSError as error:
            status = f"failed ({error.__class__.__name__})"
        results.append([status, round(time.monotonic() - began, 2)])

    def load():
        threads = [threading.Thread(target=call) for _ in range(scale)]
        for thread in threads:
            thread.start()

        def finish():
            for thread in threads:
                thread.join()
            return {"answers_and_seconds": results}
        return finish

    return under_load(pid, port, load, settle=0.3)


def silent_scenario(port, pid, scale):
    held = []
    opened = [0.0]

    def load():
        for _ in range(scale):
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            except OSError:
                break
        opened[0] = time.monotonic()

        def finish():
            # How long the service keeps a connection that says nothing: the newest one, which
            # nothing has taken the place of.
            kept = None
            if held:
                held[-1].settimeout(150)
                try:
                    held[-1].recv(1)
                    kept = time.monotonic() - opened[0]
                except socket.timeout:
                    pass
                except OSError:
                    kept = time.monotonic() - opened[0]
            for s in held:
                s.close()
            return {"connections_opened": len(held),
                    "newest_silent_connection_kept_seconds":
                        None if kept is None else round(kept, 1)}
        return finish

    return under_load(pid, port, load)


def headers_scenario(port, pid, scale):
    held = []
    chunk = b"GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"p" * (255 * 1024)

    def load():
        for _ in range(scale):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.setblocking(False)
                try:
                    s.send(chunk)
                except OSError:
                    pass
                held.append(s)
            except OSError:
                break

        def finish():
            for s in held:
                s.close()
            return {"connections_opened": len(held)}
        return finish

    return under_load(pid, port, load, settle=3.0)


OPERATORS = ["eq", "neq", "gt", "gte", "lt", "lte"]


def filters_scenario(port, pid, scale):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    statuses = {}
    for filters in (900, 60):
        for i in range(scale):
            # Filter values are bound, so a statement differs only by its operators: the
            # first five spell i in base 6, which makes each read's statement a new one.
            ops = [OPERATORS[(i // 6 ** j) % 6] if j < 5 else "neq" for j in range(filters)]
            query = "&".join(f"title={op}.q{j}" for j, op in enumerate(ops))
            conn.request("GET", f"/rest/v1/moments?select=id&{query}", headers={"apikey": ANON})
            response = conn.getresponse()
            response.read()
            statuses.setdefault(f"{filters}_filters", {}).setdefault(response.status, 0)
            statuses[f"{filters}_filters"][response.status] += 1
        statuses[f"memory_mib_after_{filters}_filter_reads"] = memory(pid)
    return statuses


def main():
    # This script holds a thousand sockets of its own.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("scenario", choices=["accept", "realtime", "realtime-reading", "filters",
                                             "body", "silent", "headers"])
    parser.add_argument("--scale", type=int)
    args = parser.parse_args()
    scale = args.scale or {"accept": 400, "realtime": 200, "realtime-reading": 200,
                           "filters": 600, "body": 3, "silent": 1000,
                           "headers": 1000}[args.scenario]
    data = tempfile.mkdtemp(prefix="keldrin-exhaustion-")
    descriptors = {"accept": 256, "silent": 1024}.get(args.scenario)
    proc, port = start(args.binary, data, descriptors)
    try:
        health(port)
        figures = {"memory_mib_at_start": memory(proc.pid)}
        scenario = {"accept": accept_scenario, "realtime": realtime_scenario,
                    "realtime-reading": lambda *a: realtime_scenario(*a, drain=True),
                    "filters": filters_scenario, "body": body_scenario,
                    "silent": silent_scenario, "headers": headers_scenario}[args.scenario]
        figures.update(scenario(port, proc.pid, scale))
        figures["memory_mib_at_end"] = memory(proc.pid)
        figures["still_serving"] = health(port)[0]
        print(json.dumps({"scenario": args.scenario, "scale": scale, **figures}, indent=1))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
