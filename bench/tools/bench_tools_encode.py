#!/usr/bin/env python3
# tavo-demo composites and encodes four file inputs (a quadrant each, video and audio) for
# BENCH_SECONDS (default 30) at 720p30 and 1080p30: CPU time per output second and peak RSS,
# beside the ffmpeg program doing the same composite and encode (-filter_complex with scale,
# overlay and amix; the same x264 preset, tuning and bit rate) and beside x264 alone encoding
# the same output (ffmpeg decoding and re-encoding tavo-demo's recording, minus the decoding
# alone). The latency of live streams is bench_tools_latency's.
import os
import shutil
import subprocess
import sys
import tempfile
import time

TAVO_DEMO = "$<TARGET_FILE:tavo-demo>"
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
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
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
