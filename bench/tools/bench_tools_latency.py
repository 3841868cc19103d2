#!/usr/bin/env python3
# Live composition through nginx with its RTMP module on 127.0.0.1, at 720p30, in one run:
# tavo-demo with one file input, one --av rtmp:// input and two --av rtmp:// inputs, and
# GStreamer's compositor pipeline on the same two inputs. For each: the added latency from a
# picture's arrival at a player of the input (a file input: its push into its source) to the
# arrival of the packet first showing it at a player of the output, p50/p99 over BENCH_SECONDS
# (default 30) less the first two; its worst picture and when; and the A/V offset at the output's
# player (beep minus flash, one pair a second). Then how soon tavo-demo's stream is back after its
# server was away for 3 s.
#
# The inputs are 1280x720 H.264 + AAC: each picture carries its number in its top left corner
# (tests/tools/media_marks.h), its rows 180-239 on the left flash white on the first three
# pictures of every second, and a 1 kHz beep starts every second. Input a fills the output at
# (0,0); input b (muted) sits scaled in the bottom right quarter.
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TAVO_DEMO = "$<TARGET_FILE:tavo-demo>"
READER = "$<TARGET_FILE:stream_latency_reader>"
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
GST = shutil.which("gst-launch-1.0") or "/usr/bin/gst-launch-1.0"
NGINX = "/usr/sbin/nginx"
RTMP_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so"
SECONDS = int(os.environ.get("BENCH_SECONDS", "30"))
FPS = 30
W, H = 1280, 720
MARKS = ["0", "0", "0", "180", "320", "60"]  # number at 0,0; flash region x, y, w, h


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """nginx with its RTMP module on a free port of 127.0.0.1, recording every stream."""

    def __init__(self, folder):
        self.folder, self.port, self.process = folder, free_port(), None
        os.makedirs(os.path.join(folder, "rec"), exist_ok=True)
        self.conf = os.path.join(folder, "nginx.conf")
        with open(self.conf, "w") as out:
            out.write("load_module %s;\ndaemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                      "error_log %s/error.log warn;\nevents { worker_connections 64; }\n"
                      "rtmp { server { listen 127.0.0.1:%d; application live { live on; record all; "
                      "record_unique on; record_path %s/rec; } } }\n" % (RTMP_MODULE, folder, folder, self.port, folder))

    def start(self):
        self.process = subprocess.Popen([NGINX, "-p", self.folder, "-c", self.conf, "-e",
                                         os.path.join(self.folder, "error.log")])
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.1).close()
                return
            except OSError:
                time.sleep(0.02)
        sys.exit("nginx did not listen")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def url(self, name):
        return "rtmp://127.0.0.1:%d/live/%s" % (self.port, name)

    def recordings(self, name):
        return sorted(f for f in os.listdir(os.path.join(self.folder, "rec")) if f.startswith(name + "-"))


def make_numbered(path, seconds):
    encoder = subprocess.Popen([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray",
                                "-s", "%dx%d" % (W, H), "-framerate", str(FPS), "-i", "-", "-f", "lavfi", "-i",
                                "aevalsrc=if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000", "-t",
                                str(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-tune",
                                "zerolatency", "-g", str(FPS), "-c:a", "aac", path], stdin=subprocess.PIPE)
    black_rest = b"\x10" * (W - 320)
    tail = b"\x10" * (W * (H - 240))
    for n in range(seconds * FPS):
        bits = (n & 0xFFF) | ((~n & 0xFFF) << 12)
        rows = []
        for r in range(3):
            row = b"".join((b"\xeb" if bits >> (r * 8 + c) & 1 else b"\x10") * 40 for c in range(8)) + black_rest
            rows.append(row * 60)
        flash = ((b"\xeb" if n % FPS < 3 else b"\x10") * 320 + black_rest) * 60
        encoder.stdin.write(b"".join(rows) + flash + tail)
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg could not make the numbered input")


def player(url, limit, csv):
    return subprocess.Popen([READER, url, str(limit)] + MARKS, stdout=open(csv, "w"), stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)


def load(csv):
    """The first arrival of each number; and for each beep, beep minus the nearest flash (ms),
    as tests/tools/media_marks.cpp pairs them."""
    numbers, flashes, beeps = {}, [], []
    with open(csv) as log:
        for line in log:
            f = line.strip().split(",")
            if f[0] == "number":
                numbers.setdefault(int(f[1]), float(f[2]))
            elif f[0] == "flash":
                flashes.append(float(f[1]))
            elif f[0] == "beep":
                beeps.append(float(f[1]))
    offsets = []
    for beep in beeps:
        nearest = min(flashes, key=lambda flash: abs(beep - flash), default=None)
        if nearest is not None and abs(beep - nearest) <= 0.4:
            offsets.append((beep - nearest) * 1000)
    return numbers, offsets


def pushes_of(csv):
    """The push of each picture of input 0 (its number: its time in its input x FPS)."""
    pushed = {}
    with open(csv) as log:
        for line in log.readlines()[1:]:
            source, picture, at = line.split(",")
            if int(source) == 0:
                pushed.setdefault(round(float(picture) * FPS), float(at))
    return pushed


def percentile(values, q):
    ordered = sorted(values)
    return ordered[int(q * (len(ordered) - 1) + 0.5)]


def figures(reference, output_csv):
    out, offsets = load(output_csv)
    if not out:
        return None
    first = min(out.values())
    added = [((out[n] - reference[n]) * 1000, out[n] - first, n) for n in out if n in reference and out[n] > first + 2]
    if not added:
        return None
    worst = max(added)
    return {"p50": percentile([a[0] for a in added], 0.5), "p99": percentile([a[0] for a in added], 0.99),
            "count": len(added), "worst": worst[0], "worst_at": worst[1], "offsets": offsets}


def publish(server, name, source):
    return subprocess.Popen([FFMPEG, "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i", source, "-c",
                             "copy", "-f", "flv", server.url(name)], stdin=subprocess.DEVNULL)


def demo_argv(folder, server, out, inputs, extra=()):
    argv = [TAVO_DEMO, "--quiet", "--no-files", "--size", "%dx%d" % (W, H), "--fps", str(FPS), "--seconds",
            str(SECONDS), "--bitrate", "3000", "--preset", "veryfast", "--out", os.path.join(folder, "out"),
            "--stream", server.url(out)] + list(extra)
    for i, source in enumerate(inputs):
        argv += ["--av", source + ("@0,0" if i == 0 else "@640,360,640,360:0")]
    return argv


def gst_argv(server, out):
    """GStreamer's compositor and audiomixer on the two inputs, H.264 by openh264 (x264enc is in
    the -ugly plugins, which this machine has not got), AAC by voaacenc, to FLV over RTMP."""
    a, b = server.url("a"), server.url("b")
    pipeline = (
        "compositor name=mix background=black latency=0 sink_0::xpos=0 sink_0::ypos=0 sink_1::xpos=640 "
        "sink_1::ypos=360 sink_1::width=640 sink_1::height=360 ! video/x-raw,width=%d,height=%d,framerate=%d/1 ! "
        "videoconvert ! openh264enc bitrate=3000000 rate-control=bitrate complexity=low gop-size=60 ! h264parse ! "
        "queue ! mux. audiomixer name=amix latency=0 ! audioconvert ! audioresample ! "
        "audio/x-raw,rate=48000,channels=1 ! voaacenc bitrate=128000 ! aacparse ! queue ! mux. "
        "flvmux name=mux streamable=true latency=0 ! rtmp2sink location=%s "
        "rtmp2src location=%s ! flvdemux name=da da.video ! queue ! h264parse ! avdec_h264 ! videoconvert ! mix.sink_0 "
        "da.audio ! queue ! aacparse ! avdec_aac ! audioconvert ! audioresample ! amix.sink_0 "
        "rtmp2src location=%s ! flvdemux name=db db.video ! queue ! h264parse ! avdec_h264 ! videoconvert ! mix.sink_1 "
        "db.audio ! queue ! aacparse ! avdec_aac ! audioconvert ! audioresample ! volume volume=0 ! amix.sink_1"
        % (W, H, FPS, server.url(out), a, b))
    return [GST, "-q", "-e"] + pipeline.split()


def run_live(folder, server, name, argv, reference_csv, pushes_csv=None):
    """Plays the input (unless a push log is the reference) and the output while `argv` runs."""
    output_csv = os.path.join(folder, name + "-out.csv")
    players = [player(server.url(name), SECONDS + 20, output_csv)]
    if reference_csv is not None:
        players.append(player(server.url("a"), SECONDS + 20, reference_csv))
    time.sleep(1)
    with open(os.path.join(folder, name + ".log"), "wb") as log:
        program = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            program.wait(SECONDS + 3)
        except subprocess.TimeoutExpired:
            program.send_signal(signal.SIGINT)  # GStreamer runs until told: EOS, then it ends
            program.wait(20)
    time.sleep(2)
    for p in players:
        p.terminate()
        p.wait(10)
    reference = pushes_of(pushes_csv) if pushes_csv is not None else load(reference_csv)[0]
    return figures(reference, output_csv)


def stream_return(folder, source):
    """tavo-demo streams a file input; its server goes away for 3 s: the time from the server's
    return to the new session's first data at the server."""
    server = Server(os.path.join(folder, "restart"))
    server.start()
    argv = [TAVO_DEMO, "--quiet", "--no-files", "--size", "%dx%d" % (W, H), "--fps", str(FPS), "--seconds", "14",
            "--bitrate", "3000", "--out", os.path.join(folder, "out"), "--stream", server.url("back"), "--av",
            source + "@0,0"]
    program = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    time.sleep(4)
    server.stop()
    time.sleep(3)
    server.start()
    back = time.monotonic()
    while len(server.recordings("back")) < 2 and time.monotonic() - back < 10:
        time.sleep(0.005)
    took = time.monotonic() - back
    program.wait(60)
    server.stop()
    return took * 1000 if len(server.recordings("back")) >= 2 else None


def main():
    for need in (NGINX, RTMP_MODULE, FFMPEG):
        if not os.access(need, os.R_OK):
            print("latency benchmark skipped: %s is missing (scripts/install-deps.sh installs it)" % need)
            return
    folder = tempfile.mkdtemp(prefix="bench-latency-")
    rows = []
    try:
        source = os.path.join(folder, "numbered.flv")
        make_numbered(source, SECONDS + 12)
        server = Server(folder)
        server.start()
        publishers = [publish(server, "a", source), publish(server, "b", source)]
        time.sleep(1.5)
        pushes = os.path.join(folder, "pushes.csv")
        rows.append(("tavo-demo, one file input", run_live(
            folder, server, "file", demo_argv(folder, server, "file", [source], ["--push-log", pushes]), None, pushes)))
        rows.append(("tavo-demo, one --av rtmp:// input", run_live(
            folder, server, "one", demo_argv(folder, server, "one", [server.url("a")]), os.path.join(folder, "a1.csv"))))
        rows.append(("tavo-demo, two --av rtmp:// inputs", run_live(
            folder, server, "two", demo_argv(folder, server, "two", [server.url("a"), server.url("b")]),
            os.path.join(folder, "a2.csv"))))
        if os.access(GST, os.X_OK):
            rows.append(("GStreamer compositor, the same two", run_live(
                folder, server, "gst", gst_argv(server, "gst"), os.path.join(folder, "a3.csv"))))
        for p in publishers:
            p.terminate()
            p.wait(10)
        server.stop()
        back = stream_return(folder, source)
        print("live composition at %dp%d through nginx-rtmp on 127.0.0.1, %d s each, one run; added latency from a "
              "picture's arrival at a player of the input (file: its push) to its arrival at a player of the output"
              % (H, FPS, SECONDS))
        print("%-38s %8s %8s %8s %22s %24s" % ("case", "p50 ms", "p99 ms", "pictures", "worst picture", "A/V ms (mean, range)"))
        for name, f in rows:
            if f is None:
                print("%-38s no numbered picture reached the output's player" % name)
                continue
            o = f["offsets"]
            av = "%+.1f (%+.1f..%+.1f)" % (sum(o) / len(o), min(o), max(o)) if o else "no beep and flash"
            print("%-38s %8.1f %8.1f %8d %12.1f ms at %4.1f s %24s" % (name, f["p50"], f["p99"], f["count"], f["worst"],
                                                                    f["worst_at"], av))
        print("tavo-demo's stream back after its server's return: %s" %
              ("%.0f ms" % back if back is not None else "not within 10 s"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
