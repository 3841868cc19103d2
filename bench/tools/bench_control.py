#!/usr/bin/env python3
# The cost of tavo-demo's control server: the built-in four-source scene at 720p30 for
# BENCH_SECONDS (default 20), without the server, with it idle, and with 20 requests a second
# (status, scene, metrics, preview JPEG and a source moved) and an event stream open: the
# output's frame interval p99 and the process's CPU time per second. Then the latency of a
# scene switch (all four sources move at once), from the request to the delivery of the first
# output frame that shows it, as the server measures it and as the client sees the answer;
# the goal is within 2 frame periods. Each switch is sent at a random moment of a frame period.
import json
import os
import random
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TAVO_DEMO = "$<TARGET_FILE:tavo-demo>"
SECONDS = int(os.environ.get("BENCH_SECONDS", "20"))
FPS = 30
W, H = 1280, 720
RATE = 20  # requests a second


def start(folder, name, control):
    out = os.path.join(folder, name)
    argv = [TAVO_DEMO, "--quiet", "--no-files", "--size", "%dx%d" % (W, H), "--fps", str(FPS), "--seconds",
            str(SECONDS), "--out", out]
    if control:
        argv += ["--control", "127.0.0.1:0"]
    log = open(os.path.join(folder, name + ".log"), "w+")
    child = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    base = None
    for _ in range(300):
        log.seek(0)
        found = re.search(r"control: (http://127\.0\.0\.1:\d+)/", log.read())
        if found or not control:
            base = found.group(1) if found else None
            break
        time.sleep(0.05)
    return child, out, base


def finish(child, out):
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("tavo-demo failed (%d)" % os.waitstatus_to_exitcode(status))
    with open(os.path.join(out, "summary.json")) as f:
        summary = json.load(f)
    return summary["frame_interval_ms"]["p99"], (usage.ru_utime + usage.ru_stime) / SECONDS


def request(base, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"} if data else {})
    with urllib.request.urlopen(req, timeout=10) as res:
        return res.read()


def hold_event_stream(base, stop):
    """Reads the event stream until `stop` is set (the server ends it with the run)."""
    host, port = base[len("http://"):].split(":")
    with socket.create_connection((host, int(port))) as s:
        s.sendall(b"GET /api/events HTTP/1.1\r\nHost: bench\r\n\r\n")
        s.settimeout(0.5)
        while not stop.is_set():
            try:
                if not s.recv(4096):
                    return
            except socket.timeout:
                pass


def layout(scene, flip):
    """The running scene with its video sources but the first (the background) on the four
    quadrants, in one of two orders."""
    quads = [(0, 0), (W // 2, 0), (0, H // 2), (W // 2, H // 2)]
    if flip:
        quads.reverse()
    moved = json.loads(json.dumps(scene))
    videos = [s for s in moved["sources"] if "video" in s][1:]
    for source, (x, y) in zip(videos, quads):
        source["x"], source["y"] = x, y
    return moved


def load(base, stop, switches):
    """RATE requests a second until `stop`; every 10th a whole-scene switch, timed."""
    scene = json.loads(request(base, "GET", "/api/scene"))
    n = 0
    next_at = time.monotonic()
    while not stop.is_set():
        kind = n % 10
        if kind == 0:
            time.sleep(random.uniform(0, 1.0 / FPS))  # at any moment of a frame period
            sent = time.monotonic()
            answer = json.loads(request(base, "PUT", "/api/scene", layout(scene, n // 10 % 2 == 1)))
            switches.append((answer["latency_ms"], (time.monotonic() - sent) * 1000))
        elif kind in (1, 5):
            request(base, "GET", "/api/status")
        elif kind in (2, 6):
            request(base, "GET", "/api/scene")
        elif kind in (3, 7):
            request(base, "GET", "/metrics")
        elif kind == 4:
            request(base, "GET", "/api/preview.jpg")
        else:
            request(base, "PATCH", "/api/sources/s3", {"x": 100 + 10 * (n % 50)})
        n += 1
        next_at += 1.0 / RATE
        time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    folder = tempfile.mkdtemp(prefix="bench-control-")
    period = 1000.0 / FPS
    print("built-in scene (four video sources, three audio), %dx%d at %d fps, %d s per run" % (W, H, FPS, SECONDS))
    print("%-44s %16s %10s" % ("run", "interval p99 ms", "CPU s/s"))
    rows = []
    for name, control, loaded in [("no control server", False, False), ("control server, idle", True, False),
                                  ("control, %d req/s + an event stream" % RATE, True, True)]:
        child, out, base = start(folder, name.split(",")[0].replace(" ", "-"), control)
        stop = threading.Event()
        threads = []
        switches = []
        if loaded:
            time.sleep(1)
            threads = [threading.Thread(target=hold_event_stream, args=(base, stop)),
                       threading.Thread(target=load, args=(base, stop, switches))]
            for t in threads:
                t.start()
            time.sleep(SECONDS - 2)
            stop.set()
            for t in threads:
                t.join()
        p99, cpu = finish(child, out)
        rows.append((name, p99, cpu))
        print("%-44s %16.1f %10.3f" % (name, p99, cpu))
    if switches:
        server = [s[0] for s in switches]
        client = [s[1] for s in switches]
        q = lambda v, p: statistics.quantiles(v, n=100, method="inclusive")[p - 1] if len(v) > 1 else v[0]
        print("\nscene switch (%d switches of all four sources), ms; one frame period is %.1f ms:" %
              (len(switches), period))
        print("  request to first frame showing it (server): p50 %.1f, p99 %.1f, max %.1f  (%.2f periods at p99)" %
              (q(server, 50), q(server, 99), max(server), q(server, 99) / period))
        print("  request to answer (client):                 p50 %.1f, p99 %.1f, max %.1f" %
              (q(client, 50), q(client, 99), max(client)))
        print("  within 2 frame periods: %d of %d" % (sum(1 for s in server if s <= 2 * period), len(server)))


if __name__ == "__main__":
    main()
