#!/usr/bin/env python3
# tavo-demo composites and encodes four file inputs (a quadrant each, video and audio) for
# BENCH_SECONDS (default 30) at 720p30 and 1080p30: CPU time per output second and peak RSS,
# beside the ffmpeg program doing the same composite and encode (-filter_complex with scale,
# overlay and amix; the same x264 preset, tuning and bit rate) and beside x264 alone encoding
# the same output (ffmpeg decoding and re-encoding tavo-demo's recording, minus the decoding
# alone). Then the end-to-end latency of a live stream through nginx on loopback: from the push of
# an input picture that carries its number to the arrival of its packet at a player of the server.
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TAVO_DEMO = "$<TARGET_FILE:tavo-demo>"
READER = "$<TARGET_FILE:stream_latency_reader>"
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
NGINX = "/usr/sbin/nginx"
RTMP_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so"
SECONDS = int(os.environ.get("BENCH_SECONDS", "30"))
FPS = 30
PRESET = "veryfast"


def measure(argv, log):
    """Runs argv (no shell); returns (cpu seconds, peak RSS in MB, wall seconds)."""
    start = time.monotonic()
    with open(log, "ab") as out:
        child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        with open(log, errors="replace") as text:
            sys.exit("failed (%d): %s\n%s" % (child.returncode, " ".join(argv), text.read()[-2000:]))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, time.monotonic() - start


def make_inputs(folder, w, h):
    sources = [
        ("in1.mp4", "testsrc2=s=%dx%d:r=30" % (w, h), "sine=f=330:r=48000", ["-c:v", "libx264", "-c:a", "aac"]),
        ("in2.mkv", "smptebars=s=%dx%d:r=25" % (w, h), "sine=f=440:r=44100", ["-c:v", "libx264", "-c:a", "libopus"]),
        ("in3.mov", "rgbtestsrc=s=%dx%d:r=30" % (w, h), "sine=f=550:r=32000", ["-c:v", "libx264", "-c:a", "aac"]),
        ("in4.flv", "testsrc=s=%dx%d:r=24" % (w, h), "sine=f=660:r=48000", ["-c:v", "libx264", "-c:a", "aac"]),
    ]
    files = []
    for name, video, audio, codecs in sources:
        path = os.path.join(folder, name)
        subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi",
                        "-i", audio, "-t", "10", "-pix_fmt", "yuv420p"] + codecs + [path], check=True)
        files.append(path)
    return files


def quadrants(w, h):
    return [(0, 0), (w // 2, 0), (0, h // 2), (w // 2, h // 2)]


def ours(folder, files, w, h, kbps, extra):
    argv = [TAVO_DEMO, "--quiet", "--no-files", "--size", "%dx%d" % (w, h), "--fps", str(FPS), "--seconds",
            str(SECONDS), "--bitrate", str(kbps), "--preset", PRESET, "--out", os.path.join(folder, "out")]
    for path, (x, y) in zip(files, quadrants(w, h)):
        argv += ["--av", "%s@%d,%d,%d,%d:25:loop" % (path, x, y, w // 2, h // 2)]
    return measure(argv + extra, os.path.join(folder, "tavo-demo.log"))


def x264_settings(kbps):
    return ["-c:v", "libx264", "-preset", PRESET, "-tune", "zerolatency", "-b:v", "%dk" % kbps, "-g", str(2 * FPS),
            "-keyint_min", str(2 * FPS), "-x264-params", "scenecut=0"]


def ffmpeg_composite(folder, files, w, h, kbps):
    argv = [FFMPEG, "-nostdin", "-loglevel", "error", "-y"]
    for path in files:
        argv += ["-stream_loop", "-1", "-i", path]
    graph = ["color=c=black:s=%dx%d:r=%d[bg]" % (w, h, FPS)]
    last = "bg"
    for i, (x, y) in enumerate(quadrants(w, h)):
        graph.append("[%d:v]scale=%d:%d[s%d]" % (i, w // 2, h // 2, i))
        graph.append("[%s][s%d]overlay=%d:%d[o%d]" % (last, i, x, y, i))
        last = "o%d" % i
    graph.append("[0:a][1:a][2:a][3:a]amix=inputs=4,aresample=48000,aformat=channel_layouts=mono[aout]")
    argv += ["-filter_complex", ";".join(graph), "-map", "[%s]" % last, "-map", "[aout]", "-t", str(SECONDS),
             "-r", str(FPS)] + x264_settings(kbps) + ["-c:a", "aac", "-b:a", "128k",
                                                       os.path.join(folder, "ffmpeg.mp4")]
    return measure(argv, os.path.join(folder, "ffmpeg.log"))


def x264_alone(folder, recording, kbps):
    decode = [FFMPEG, "-nostdin", "-loglevel", "error", "-threads", "1", "-i", recording, "-an"]
    decoded = measure(decode + ["-f", "null", "-"], os.path.join(folder, "decode.log"))
    both = measure(decode + x264_settings(kbps) + ["-f", "null", "-"], os.path.join(folder, "x264.log"))
    return both[0] - decoded[0], both[1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_numbered_input(folder, seconds):
    """A 320x180 30 fps H.264 file whose pictures carry their number (stream_latency_reader.cpp
    reads it): three rows of eight 40x60 blocks, the 12 bits of the number then its complement."""
    path = os.path.join(folder, "numbered.mp4")
    encoder = subprocess.Popen([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray",
                                "-s", "320x180", "-framerate", str(FPS), "-i", "-", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                "-g", str(FPS), path], stdin=subprocess.PIPE)
    for n in range(seconds * FPS):
        bits = (n & 0xFFF) | ((~n & 0xFFF) << 12)
        rows = []
        for r in range(3):
            row = b"".join((b"\xeb" if bits >> (r * 8 + c) & 1 else b"\x10") * 40 for c in range(8))
            rows.append(row * 60)
        encoder.stdin.write(b"".join(rows))
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg could not make the numbered input")
    return path


def percentile(values, q):
    ordered = sorted(values)
    return ordered[int(q * (len(ordered) - 1) + 0.5)]


def stream_latency(folder, files, w, h, kbps):
    """From the push of an input picture (tavo-demo's --push-log) to the arrival of the packet
    that first carries it at a player of the nginx server (stream_latency_reader), in ms."""
    if not (os.access(NGINX, os.X_OK) and os.access(RTMP_MODULE, os.R_OK)):
        return None
    port = free_port()
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as out:
        out.write("load_module %s;\ndaemon off;\nmaster_process off;\nworker_processes 1;\npid %s/nginx.pid;\n"
                  "error_log %s/error.log warn;\nevents { worker_connections 64; }\n"
                  "rtmp { server { listen 127.0.0.1:%d; application live { live on; } } }\n"
                  % (RTMP_MODULE, folder, folder, port))
    numbered = make_numbered_input(folder, SECONDS + 10)
    url = "rtmp://127.0.0.1:%d/live/bench" % port
    pushes_csv = os.path.join(folder, "pushes.csv")
    nginx = subprocess.Popen([NGINX, "-p", folder, "-c", conf, "-e", os.path.join(folder, "error.log")])
    reader = None
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), 0.1).close()
                break
            except OSError:
                time.sleep(0.05)
        arrivals_csv = open(os.path.join(folder, "arrivals.csv"), "w")
        reader = subprocess.Popen([READER, url, str(SECONDS + 60)], stdout=arrivals_csv, stdin=subprocess.DEVNULL)
        time.sleep(1)  # the player waits at the server for the stream to begin
        inputs = [(p, x, y) for p, (x, y) in zip(files, quadrants(w, h))][1:]
        argv = [TAVO_DEMO, "--quiet", "--no-files", "--size", "%dx%d" % (w, h), "--fps", str(FPS), "--seconds",
                str(SECONDS), "--bitrate", str(kbps), "--preset", PRESET, "--out", os.path.join(folder, "out"),
                "--stream", url, "--push-log", pushes_csv]
        for path, x, y in inputs:
            argv += ["--av", "%s@%d,%d,%d,%d:25:loop" % (path, x, y, w // 2, h // 2)]
        measure(argv + ["--video", numbered + "@0,0"], os.path.join(folder, "tavo-demo.log"))
        time.sleep(2)  # the last packets reach the player
    finally:
        if reader is not None:
            reader.terminate()
            reader.wait(10)
        nginx.terminate()
        nginx.wait(10)
    pushed = {}
    with open(pushes_csv) as log:
        for line in log.readlines()[1:]:
            source, picture, at = line.split(",")
            if int(source) == len(files) - 1:  # the numbered input comes after the three others
                pushed.setdefault(round(float(picture) * FPS), float(at))
    latencies = []
    with open(os.path.join(folder, "arrivals.csv")) as log:
        for line in log:
            number, arrived = line.split(",")
            # The first two seconds are left out: the player's probe holds them back.
            if int(number) >= 2 * FPS and int(number) in pushed:
                latencies.append((float(arrived) - pushed[int(number)]) * 1000)
    if not latencies:
        sys.exit("the latency player saw no numbered picture")
    return {"p50": percentile(latencies, 0.5), "p99": percentile(latencies, 0.99), "count": len(latencies),
            "shown": len(pushed)}


def main():
    folder = tempfile.mkdtemp(prefix="bench-tools-")
    print("four file inputs (H.264 in MP4/MKV/MOV/FLV, AAC/Opus audio), a quadrant each, %d s at %d fps, "
          "x264 %s, zero latency; CPU s per output second, peak RSS" % (SECONDS, FPS, PRESET))
    print("%-9s %-26s %12s %10s %8s" % ("size", "program", "CPU s/s", "RSS MB", "vs x264"))
    try:
        for w, h, kbps in [(1280, 720, 3000), (1920, 1080, 6000)]:
            files = make_inputs(folder, w // 2, h // 2)
            recording = os.path.join(folder, "ours.mp4")
            cpu, rss, _ = ours(folder, files, w, h, kbps, ["--record", recording])
            ff_cpu, ff_rss, _ = ffmpeg_composite(folder, files, w, h, kbps)
            x_cpu, x_rss = x264_alone(folder, recording, kbps)
            size = "%dp%d" % (h, FPS)
            for name, c, r in [("tavo-demo", cpu, rss), ("ffmpeg -filter_complex", ff_cpu, ff_rss),
                               ("x264 alone (same output)", x_cpu, x_rss)]:
                print("%-9s %-26s %12.3f %10.1f %7.2fx" % (size, name, c / SECONDS, r, c / x_cpu))
            sys.stdout.flush()
        latency = stream_latency(folder, make_inputs(folder, 640, 360), 1280, 720, 3000)
        if latency is not None:
            print("720p30 live stream through nginx on 127.0.0.1: input picture pushed -> its packet at a player "
                  "of the server: p50 %.1f ms, p99 %.1f ms (%d of %d pictures)"
                  % (latency["p50"], latency["p99"], latency["count"], latency["shown"]))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
