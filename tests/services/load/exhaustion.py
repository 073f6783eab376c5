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
trickle:  N (default 512) connections with the public key each send a write's header and then
          its body a byte every 10 s, for 40 s: health checks meanwhile, and how long the
          services keep the tricklers.
statement: N (default 8) reads at once, each an eight-level embed over 24 moments (statements
          that run to their time bound), a health check asked every 0.5 s meanwhile.
render:   a signed-in user stores an interlaced 16-bit PNG of --side² pixels (default 10,000²,
          some 600 KB), then anyone renders it at 100 x 100, N times (default 8), four at once.
video:    a signed-in user uploads N (default 1) MP4s whose frames are --side² (default 6,144²,
          some 120 KB) and waits for each to end "ready" or "error"; the peak of each ffmpeg
          and ffprobe the service runs is sampled from /proc.
tags:     a signed-in user makes a public moment with 20,000 tags (and, where that is refused,
          one with the most tags allowed); then N (default 8) reads at once, each of 64 cs
          filters of 100 tags (and the heaviest read allowed: 100 terms).
embed:    a user with N (default 24) moments reads them embedded moments -> profiles ->
          moments ... eight levels deep.
embed-patch: the same embed as the representation of a PATCH of those moments, while another
          person asks for a sign-in code (a write).
realtime-topics: N (default 16) sockets, each 64 joins whose topics are ~1 MB, all open at once.
realtime-largest: N (default 128) sockets, each 64 joins of the largest kind accepted (topics
          of 256 bytes in messages of 64 KiB).
order:    N (default 8) reads at once ordered by 1,000 items.
realtime-silent: N (default 128) sockets with the public key that join nothing and send
          nothing, then a signed-in person's socket joins: its upgrade and join, and how long
          the silent sockets are kept (watched for 90 s) and why they are closed.
Figures: the service's resident memory (VmRSS) and peak (VmHWM), before and after. The loads
from body on also report (render and video counting the programs the service ran) the service's CPU seconds during the load, its peak
memory, the memory it still holds 3 s after, every request's status, and the longest a health
check (asked every 0.5 s throughout) waited for its answer.
"""
import argparse
import base64
import http.client
import struct
import json
import os
import resource
import threading
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SETTINGS = os.path.join(ROOT, "config", "settings", "local.json")
ANON = json.load(open(SETTINGS))["backend"]["anonKey"]
OTP = "123456"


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
         "--video-port", "0", "--analytics-port", "0", "--test-otp", OTP],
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


def upgrade(port, receive_buffer=None):
    """A realtime socket: (socket, None) once upgraded, else (None, the answer's status line)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=120)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /realtime/v1/websocket?apikey={ANON}&vsn=2.0.0 HTTP/1.1\r\n"
               f"Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = s.recv(1)
        if not chunk:
            break
        reply += chunk
    status = reply.split(b"\r\n")[0]
    if b" 101 " not in status:
        s.close()
        return None, status.decode(errors="replace")
    return s, None


def realtime_scenario(port, pid, scale, drain=False):
    s, refused = upgrade(port, 4096)
    if not s:
        return {"upgrade": refused}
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


def while_loaded(pid, port, load, settle=1.0):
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

    return while_loaded(pid, port, load, settle=0.3)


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

    return while_loaded(pid, port, load)


def trickle_scenario(port, pid, scale):
    tricklers = []
    closed_after = []
    began = time.monotonic()
    head = (b"POST /rest/v1/moments HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + ANON.encode()
            + b"\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n[")
    for _ in range(scale):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(head)
            tricklers.append(s)
        except OSError:
            break
    watch = HealthWatch(port)
    cpu_before = cpu_seconds(pid)
    while time.monotonic() - began < 40:
        time.sleep(10 - (time.monotonic() - began) % 10)
        for s in list(tricklers):
            try:
                s.sendall(b"{")
            except OSError:
                tricklers.remove(s)
                closed_after.append(time.monotonic() - began)
    # Those the services closed without a write failing yet.
    for s in list(tricklers):
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                tricklers.remove(s)
                closed_after.append(time.monotonic() - began)
        except BlockingIOError:
            pass
        except OSError:
            tricklers.remove(s)
            closed_after.append(time.monotonic() - began)
    figures = {"tricklers_opened": len(tricklers) + len(closed_after),
               "tricklers_still_open_after_40s": len(tricklers),
               "cpu_seconds": round(cpu_seconds(pid) - cpu_before, 2),
               "memory_mib_during_load": memory(pid), **watch.done()}
    for s in tricklers:
        s.close()
    return figures


def statement_scenario(port, pid, scale):
    token, _ = sign_in(port, "+15550109006")
    make_moments(port, token, 24)
    path = "/rest/v1/moments?select=" + urllib.parse.quote(chain(8), safe="(),")
    results, load = under_load(port, pid, [lambda: request(port, "GET", path, token)] * scale)
    return {"eight_level_embeds_at_once": {**summary(results), **load}}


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

    return while_loaded(pid, port, load, settle=3.0)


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


def cpu_with_children(pid):
    """CPU seconds of the process and of the children it has waited for."""
    with open(f"/proc/{pid}/stat") as stat:
        parts = stat.read().rsplit(")", 1)[1].split()
    return sum(int(parts[i]) for i in (11, 12, 13, 14)) / os.sysconf("SC_CLK_TCK")


def plain_request(port, method, target, body=None, headers=None, timeout=300):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request(method, target, body, headers or {})
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, data


def interlaced_png(side, depth=16):
    """An Adam7-interlaced RGB PNG of side² black pixels, deflated as it is made."""
    bpp = 3 * depth // 8
    raw = 0
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                           (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
        cols, rows = -(-(side - x0) // dx), -(-(side - y0) // dy)
        if cols > 0 and rows > 0:
            raw += rows * (1 + cols * bpp)
    deflate = zlib.compressobj(9)
    chunk = bytes(1 << 20)
    compressed = []
    while raw > 0:
        compressed.append(deflate.compress(chunk[:min(raw, len(chunk))]))
        raw -= min(raw, len(chunk))
    compressed.append(deflate.flush())

    def png_chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", side, side, depth, 2, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", b"".join(compressed)) + png_chunk(b"IEND", b""))


class HealthWatch:
    """Asks for the health check every quarter second while a load runs; keeps the longest wait."""

    def __init__(self, port):
        self.port, self.longest, self.failures = port, 0.0, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            status, waited = health(self.port, timeout=60)
            self.longest = max(self.longest, waited)
            self.failures += status != 200
            self.stop.wait(0.25)

    def done(self):
        self.stop.set()
        self.thread.join()
        return {"longest_health_wait_s": round(self.longest, 3), "health_failures": self.failures}


def render_scenario(port, pid, scale, side):
    token, user = sign_in(port, "+15550001234")
    png = interlaced_png(side)
    path = f"/storage/v1/object/moment-photos/{user}/large.png"
    stored, _ = plain_request(port, "POST", path, png, {"Authorization": f"Bearer {token}",
                                                  "apikey": ANON, "Content-Type": "image/png"})
    figures = {"png_kib": len(png) // 1024, "stored": stored,
               "memory_mib_before_renders": memory(pid)}
    target = (f"/storage/v1/render/image/public/moment-photos/{user}/large.png"
              "?width=100&height=100&quality=75&resize=cover&format=webp")
    statuses = {}
    lock = threading.Lock()
    pending = list(range(scale))

    def client():
        while True:
            with lock:
                if not pending:
                    return
                pending.pop()
            status, _ = plain_request(port, "GET", target)
            with lock:
                statuses[status] = statuses.get(status, 0) + 1
    cpu_before = cpu_with_children(pid)
    began = time.monotonic()
    watch = HealthWatch(port)
    clients = [threading.Thread(target=client) for _ in range(4)]
    for thread in clients:
        thread.start()
    for thread in clients:
        thread.join()
    figures.update(watch.done())
    figures.update({"renders": statuses, "seconds": round(time.monotonic() - began, 2),
                    "cpu_seconds": round(cpu_with_children(pid) - cpu_before, 2)})
    time.sleep(1)
    figures["memory_mib_held_after_renders"] = memory(pid)
    return figures


def children_of(pid):
    """The running children of every thread of the process."""
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as children:
                found += [int(child) for child in children.read().split()]
        except OSError:
            pass
    return found


def video_scenario(port, pid, scale, side):
    token, _ = sign_in(port, "+15550001234")
    auth = {"Authorization": f"Bearer {token}", "apikey": ANON,
            "Content-Type": "application/json"}
    scratch = tempfile.mkdtemp(prefix="keldrin-exhaustion-video-")
    clip = os.path.join(scratch, "clip.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=c=gray:size={side}x{side}:rate=30:duration=1", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip], check=True)
    data = open(clip, "rb").read()
    shutil.rmtree(scratch, ignore_errors=True)
    figures = {"mp4_kib": len(data) // 1024}
    cpu_before = cpu_with_children(pid)
    began = time.monotonic()
    watch = HealthWatch(port)
    uids = []
    for _ in range(scale):
        _, minted = plain_request(port, "POST", "/functions/v1/cf-stream-upload-url", b"", auth)
        minted = json.loads(minted)
        address = urllib.parse.urlsplit(minted["uploadURL"])
        form = (b"--X\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload\"\r\n"
                b"Content-Type: video/mp4\r\n\r\n" + data + b"\r\n--X--\r\n")
        plain_request(address.port, "POST", address.path, form,
                {"Content-Type": "multipart/form-data; boundary=X"})
        uids.append(minted["uid"])
    peaks, outcomes = {}, {}
    while len(outcomes) < len(uids) and time.monotonic() - began < 900:
        for child in children_of(pid):
            try:
                with open(f"/proc/{child}/cmdline", "rb") as cmdline:
                    name = os.path.basename(cmdline.read().split(b"\0")[0]).decode()
                if not name:
                    continue
                peaks.setdefault(name, 0)
                peaks[name] = max(peaks[name], memory(child).get("VmHWM", 0))
            except (OSError, ValueError):
                pass
        for uid in uids:
            if uid not in outcomes:
                _, reply = plain_request(port, "POST", "/functions/v1/cf-stream-status",
                                   json.dumps({"video_uid": uid}), auth)
                status = json.loads(reply).get("status")
                if status in ("ready", "error"):
                    outcomes[uid] = status
        time.sleep(0.02)
    figures.update(watch.done())
    figures.update({"outcomes": sorted(outcomes.values()),
                    "seconds": round(time.monotonic() - began, 2),
                    "peak_mib_of_programs_run": peaks,
                    "cpu_seconds_with_programs_run": round(cpu_with_children(pid) - cpu_before, 2)})
    return figures


def request(port, method, path, token=ANON, body=None, headers=None, timeout=600):
    """One request on a connection of its own: (status, body bytes, seconds)."""
    began = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        sent = {"apikey": ANON, "Authorization": f"Bearer {token}", **(headers or {})}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            sent["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=sent)
        response = conn.getresponse()
        payload = response.read()
        conn.close()
        return response.status, payload, time.monotonic() - began
    except (OSError, http.client.HTTPException) as error:
        return f"failed ({error.__class__.__name__})", b"", time.monotonic() - began


def sign_in(port, phone):
    request(port, "POST", "/functions/v1/send-otp", body={"phone": phone})
    status, body, _ = request(port, "POST", "/functions/v1/verify-otp",
                              body={"phone": phone, "code": OTP})
    session = json.loads(body)["session"]
    return session["access_token"], json.loads(
        base64.urlsafe_b64decode(session["access_token"].split(".")[1] + "=="))["sub"]


def summary(results):
    """Statuses with their counts, and the slowest answer."""
    counts = {}
    for status, body, _ in results:
        key = str(status)
        if isinstance(status, int) and status >= 400:
            try:
                key += " " + str(json.loads(body).get("code"))
            except ValueError:
                pass
        counts[key] = counts.get(key, 0) + 1
    return {"statuses": counts,
            "slowest_s": round(max((r[2] for r in results), default=0), 2),
            "largest_reply_mib": round(max((len(r[1]) for r in results), default=0) / 2**20, 1)}


def under_load(port, pid, jobs):
    """Runs the jobs at once while a health check is asked every 0.5 s; the service's CPU
    seconds and peak memory meanwhile, what it still holds 3 s later, and the longest a health
    check waited."""
    cpu_before = cpu_seconds(pid)
    results = [None] * len(jobs)
    threads = [threading.Thread(target=lambda i=i, job=job: results.__setitem__(i, job()))
               for i, job in enumerate(jobs)]
    for thread in threads:
        thread.start()
    waits = []
    while any(thread.is_alive() for thread in threads):
        waits.append(health(port, timeout=600))
        time.sleep(0.5)
    for thread in threads:
        thread.join()
    cpu = cpu_seconds(pid) - cpu_before
    peak = memory(pid)["VmHWM"]
    time.sleep(3)
    return results, {"cpu_s": round(cpu, 1), "peak_mib": peak, "held_mib_3s_after": memory(pid)["VmRSS"],
                     "health_slowest_s": round(max((w[1] for w in waits), default=0), 3),
                     "health_statuses": sorted({str(w[0]) for w in waits})}


def tags_scenario(port, pid, scale):
    token, _ = sign_in(port, "+15550109001")
    figures = {}
    tags = [f"tag{i}" for i in range(20000)]
    status, body, _ = request(port, "POST", "/rest/v1/moments", token,
                              {"title": "TAGGED", "is_public": True, "tags": tags})
    figures["moment_with_20000_tags"] = status
    if status != 201:
        status, _, _ = request(port, "POST", "/rest/v1/moments", token,
                               {"title": "TAGGED", "is_public": True, "tags": tags[:100]})
        figures["moment_with_100_tags"] = status
    terms = "tags=cs.%7B" + "%2C".join(f"tag{i}" for i in range(100)) + "%7D"
    hostile = "/rest/v1/moments?select=id&" + "&".join([terms] * 64)
    results, load = under_load(port, pid, [lambda: request(port, "GET", hostile)] * scale)
    figures["reads_of_64_filters_of_100_tags"] = {**summary(results), **load}
    allowed = "/rest/v1/moments?select=id&" + terms
    results, load = under_load(port, pid, [lambda: request(port, "GET", allowed)] * scale)
    figures["reads_of_one_filter_of_100_tags"] = {**summary(results), **load}
    return figures


def chain(levels):
    select = "id"
    for level in range(levels, 0, -1):
        select = ("profiles(id," if level % 2 else "moments(id,") + select + ")"
    return "id," + select


def make_moments(port, token, count):
    for i in range(count):
        request(port, "POST", "/rest/v1/moments", token, {"title": f"MOMENT {i}"})


def embed_scenario(port, pid, scale):
    token, _ = sign_in(port, "+15550109002")
    make_moments(port, token, scale)
    path = "/rest/v1/moments?select=" + urllib.parse.quote(chain(8), safe="(),")
    results, load = under_load(port, pid, [lambda: request(port, "GET", path, token)])
    return {"eight_level_embed": {**summary(results), **load}}


def embed_patch_scenario(port, pid, scale):
    token, user = sign_in(port, "+15550109003")
    make_moments(port, token, scale)
    path = (f"/rest/v1/moments?user_id=eq.{user}&select="
            + urllib.parse.quote(chain(8), safe="(),"))
    patch = lambda: request(port, "PATCH", path, token, {"title": "CHANGED"},
                            {"Prefer": "return=representation"})

    def other_person():
        time.sleep(1)
        return request(port, "POST", "/functions/v1/send-otp", body={"phone": "+15550109004"})

    results, load = under_load(port, pid, [patch, other_person])
    return {"patch_with_eight_level_representation": {**summary(results[:1]), **load},
            "another_persons_send_otp": summary(results[1:])}


def realtime_topics_scenario(port, pid, scale, topic_bytes=1000 * 1000, padding=0):
    def one_socket(index):
        try:
            s, refused = upgrade(port)
            if not s:
                return refused, b"", 0
            sent = 0
            for i in range(64):
                topic = f"realtime:moment-text:{index}-{i}-"
                topic += "t" * (topic_bytes - len(topic))
                entry = {"event": "*", "schema": "public", "table": "moment_text_documents",
                         "filter": "moment_id=eq.m1", "padding": "p" * padding}
                frame = json.dumps([str(i), str(i), topic, "phx_join",
                                    {"config": {"postgres_changes": [entry]}}])
                try:
                    s.sendall(ws_frame(frame))
                    sent += 1
                    # The replies are read as they come, as the client library does.
                    s.setblocking(False)
                    try:
                        while s.recv(1 << 20):
                            pass
                    except BlockingIOError:
                        pass
                    s.setblocking(True)
                    s.settimeout(120)
                except OSError:
                    break
            sockets.append(s)
            return f"101, {sent} joins sent", b"", 0
        except OSError as error:
            return f"failed ({error.__class__.__name__})", b"", 0

    sockets = []
    results, load = under_load(port, pid, [lambda i=i: one_socket(i) for i in range(scale)])
    open_memory = memory(pid)
    for s in sockets:
        s.close()
    name = f"sockets_with_64_joins_of_{topic_bytes}_byte_topics_and_{padding}_bytes_padding"
    return {name: {**summary(results), **load, "memory_mib_sockets_still_open": open_memory}}


def ws_read(s):
    """One frame from the server (unmasked): (opcode, payload), or None once the socket ends."""
    def exactly(count):
        data = b""
        while len(data) < count:
            chunk = s.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    try:
        first, second = exactly(2)
        length = second & 0x7F
        if length == 126:
            length = int.from_bytes(exactly(2), "big")
        elif length == 127:
            length = int.from_bytes(exactly(8), "big")
        return first & 0x0F, exactly(length)
    except (EOFError, OSError):
        return None


def realtime_silent_scenario(port, pid, scale):
    silent, refused = [], []
    for _ in range(scale):
        s, status = upgrade(port)
        if s:
            silent.append(s)
        else:
            refused.append(status)
    opened = time.monotonic()
    memory_open = memory(pid)
    token, _ = sign_in(port, "+15550109011")
    person, status = upgrade(port)
    joined = status
    if person:
        entry = {"event": "*", "schema": "public", "table": "moment_text_documents",
                 "filter": "moment_id=eq.m1"}
        person.sendall(ws_frame(json.dumps(["1", "1", "realtime:moment-text:m1", "phx_join",
                                            {"config": {"postgres_changes": [entry]},
                                             "access_token": token}])))
        person.settimeout(30)
        frame = ws_read(person)
        joined = json.loads(frame[1])[4]["status"] if frame and frame[0] == 1 else "no reply"
        person.close()
    # Each silent socket until it ends: its close frame's reason, or its end without one.
    reasons, kept = {}, []
    for s in silent:
        s.settimeout(max(0.01, opened + 90 - time.monotonic()))
        while True:
            frame = ws_read(s)
            if frame is None or frame[0] == 8:
                break
        if frame is None and s.gettimeout() and time.monotonic() >= opened + 90:
            reasons["still open after 90 s"] = reasons.get("still open after 90 s", 0) + 1
        else:
            reason = frame[1][2:].decode(errors="replace") if frame else "ended without a close"
            reasons[reason] = reasons.get(reason, 0) + 1
            kept.append(time.monotonic() - opened)
        s.close()
    return {"silent_sockets_opened": len(silent), "silent_upgrades_refused": refused,
            "memory_mib_silent_sockets_open": memory_open,
            "signed_in_person_upgrade": "101" if person else status,
            "signed_in_person_join": joined,
            "silent_sockets_closed_by_reason": reasons,
            "last_silent_socket_closed_after_seconds": round(max(kept), 1) if kept else None}


def order_scenario(port, pid, scale):
    token, _ = sign_in(port, "+15550109005")
    make_moments(port, token, 3)
    path = "/rest/v1/moments?select=id&order=" + ",".join(["id"] * 1000)
    results, load = under_load(port, pid, [lambda: request(port, "GET", path, token)] * scale)
    return {"reads_ordered_by_1000_items": {**summary(results), **load}}


LOADS = {"tags": (tags_scenario, 8), "embed": (embed_scenario, 24),
         "embed-patch": (embed_patch_scenario, 24),
         "realtime-topics": (realtime_topics_scenario, 16),
         "realtime-largest": (lambda *a: realtime_topics_scenario(*a, 256, 63 * 1024), 128),
         "order": (order_scenario, 8),
         "realtime-silent": (realtime_silent_scenario, 128)}


def main():
    # This script holds a thousand sockets of its own.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("scenario", choices=["accept", "realtime", "realtime-reading", "filters",
                                             "render", "video", "body", "silent", "headers",
                                             "trickle", "statement",
                                             *LOADS])
    parser.add_argument("--scale", type=int)
    parser.add_argument("--side", type=int, help="render, video: the picture's side in pixels")
    args = parser.parse_args()
    scale = args.scale or {"accept": 400, "realtime": 200, "realtime-reading": 200,
                           "filters": 600, "render": 8, "video": 1, "body": 3, "silent": 1000,
                           "headers": 1000, "trickle": 512, "statement": 8, **{k: v[1] for k, v in LOADS.items()}}[args.scenario]
    data = tempfile.mkdtemp(prefix="keldrin-exhaustion-")
    descriptors = {"accept": 256, "silent": 1024, "trickle": 1024}.get(args.scenario)
    proc, port = start(args.binary, data, descriptors)
    try:
        health(port)
        figures = {"memory_mib_at_start": memory(proc.pid)}
        scenario = {"accept": accept_scenario, "realtime": realtime_scenario,
                    "realtime-reading": lambda *a: realtime_scenario(*a, drain=True),
                    "filters": filters_scenario, "body": body_scenario,
                    "silent": silent_scenario, "headers": headers_scenario,
                    "trickle": trickle_scenario, "statement": statement_scenario,
                    "render": lambda *a: render_scenario(*a, args.side or 10000),
                    "video": lambda *a: video_scenario(*a, args.side or 6144),
                    **{k: v[0] for k, v in LOADS.items()}}[args.scenario]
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
