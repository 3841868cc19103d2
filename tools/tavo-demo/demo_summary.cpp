// Summary figures, summary.json and the printed table.
#include "demo_summary.h"

#include "tool_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Picks the value at the rounded index between first and last, with no interpolation: 10 values at
// q 0.50 give index int(4.5 + 0.5) = 5, at q 0.99 int(8.91 + 0.5) = 9. q must lie in 0 to 1 to
// stay in range. The vector comes by value, so sorting leaves the caller's intervals in arrival
// order.
double percentile(std::vector<double> values, double q) {
    // Must come before the index is worked out: size() - 1 would wrap on an empty vector.
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// Timestamps are taken in the order they were recorded, not sorted, so a step back shows up as a
// negative minimum. With fewer than two there is no step, and all three figures stay 0.
Spacing spacingOf(const std::vector<uint64_t> &ts) {
    Spacing s;
    if (ts.size() < 2) {
        return s;
    }
    // Above any real step, so the first one replaces it; left at 0, the minimum could not rise to
    // the true spacing.
    s.min = 1e300;
    for (size_t i = 1; i < ts.size(); ++i) {
        // The unsigned difference is read as signed, so a step from 100 to 90 counts as -10 and
        // not as a huge number.
        const double d = static_cast<double>(static_cast<int64_t>(ts[i] - ts[i - 1]));
        s.min = std::min(s.min, d);
        s.max = std::max(s.max, d);
    }
    // The steps add up to last minus first, so no running sum is needed: 0, 33, 67, 100 gives 100
    // / 3 = 33.333.
    s.mean = static_cast<double>(ts.back() - ts.front()) / static_cast<double>(ts.size() - 1);
    return s;
}

// Returns the text with its quotes, ready to stand as a JSON value. Quotes and backslashes are
// escaped; control characters, which JSON forbids raw in a string, become spaces, so a newline in
// a name is not kept.
std::string jsonText(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        // Without the cast, the bytes of UTF-8 letters would be negative where char is signed and
        // would turn into spaces.
        out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    return out + "\"";
}

std::string spacingJson(const Spacing &s) {
    char text[128];
    std::snprintf(text, sizeof text, "{\"min\": %.3f, \"mean\": %.3f, \"max\": %.3f}", s.min, s.mean, s.max);
    return text;
}

}  // namespace

// Reads `seconds` and `fps` from `summary`, so the caller sets them first; fps and audioRate must
// not be 0, as both are divisors. The renderer, CPU time, snapshots, sources and outputs are left
// as they are.
void Summary_Compute(const VideoSink &video, const AudioSink &audio, int32_t audioRate, DemoSummary &summary) {
    summary.framesDelivered = video.timestamps.size();
    // Rounded to the nearest frame: 1.01 s at 30 fps is 30.3, so 30 are expected.
    summary.framesExpected = static_cast<size_t>(summary.seconds * summary.fps + 0.5);
    std::vector<double> intervals;
    // Starting at 1 gives one interval fewer than there are arrivals, and none for zero or one
    // arrival.
    for (size_t i = 1; i < video.arrivals.size(); ++i) {
        intervals.push_back(
            std::chrono::duration<double, std::milli>(video.arrivals[i] - video.arrivals[i - 1]).count());
    }
    const double periodMs = 1000.0 / summary.fps;
    // At 30 fps the period is 33.3 ms, so an interval over 50 ms is late. A long stall counts
    // once, however many frames it swallowed.
    summary.lateCycles = static_cast<size_t>(
        std::count_if(intervals.begin(), intervals.end(), [&](double d) { return d > 1.5 * periodMs; }));
    double spanMs = 0;
    for (double d : intervals) {
        spanMs += d;
    }
    // Intervals over their span, not frames over the asked length: 31 arrivals spread over 1000 ms
    // make 30 fps, and time before the first arrival does not count. The test also covers a run
    // without intervals.
    summary.effectiveFps = spanMs > 0 ? static_cast<double>(intervals.size()) * 1000.0 / spanMs : 0;
    summary.intervalP50 = percentile(intervals, 0.50);
    summary.intervalP99 = percentile(intervals, 0.99);
    summary.videoTs = spacingOf(video.timestamps);
    summary.audioFrames = audio.timestamps.size();
    summary.audioSeconds = static_cast<double>(audio.sampleCount) / audioRate;
    summary.audioTs = spacingOf(audio.timestamps);
    // Without offsets the three figures keep their values, so neither the 1e300 markers nor a
    // division by zero reaches the output.
    if (!video.avOffsets.empty()) {
        double sum = 0;
        summary.avOffsetMin = 1e300;
        // Negative, because every offset may lie below 0 when the video timestamps trail the
        // audio's.
        summary.avOffsetMax = -1e300;
        for (int64_t o : video.avOffsets) {
            sum += static_cast<double>(o);
            summary.avOffsetMin = std::min(summary.avOffsetMin, static_cast<double>(o));
            summary.avOffsetMax = std::max(summary.avOffsetMax, static_cast<double>(o));
        }
        summary.avOffsetMean = sum / static_cast<double>(video.avOffsets.size());
    }
    summary.customDataItems = video.customItems;
}

// Replaces a file already at `path`. On false, `error` holds the message, and a file may still
// have been left behind.
bool Summary_WriteJson(const std::string &path, const DemoSummary &s, std::string &error) {
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        error = "cannot create " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(out, "{\n");
    std::fprintf(out, "  \"width\": %d,\n  \"height\": %d,\n  \"fps\": %d,\n  \"seconds\": %g,\n", s.width, s.height,
                 s.fps, s.seconds);
    std::fprintf(out, "  \"renderer\": %s,\n", jsonText(s.renderer).c_str());
    std::fprintf(out, "  \"frames_delivered\": %zu,\n  \"frames_expected\": %zu,\n", s.framesDelivered,
                 s.framesExpected);
    std::fprintf(out, "  \"effective_fps\": %.3f,\n", s.effectiveFps);
    std::fprintf(out, "  \"frame_interval_ms\": {\"p50\": %.3f, \"p99\": %.3f},\n", s.intervalP50, s.intervalP99);
    std::fprintf(out, "  \"late_cycles\": %zu,\n", s.lateCycles);
    std::fprintf(out, "  \"video_ts_spacing_ms\": %s,\n", spacingJson(s.videoTs).c_str());
    std::fprintf(out, "  \"audio_frames\": %zu,\n  \"audio_seconds\": %.3f,\n", s.audioFrames, s.audioSeconds);
    std::fprintf(out, "  \"audio_ts_spacing_ms\": %s,\n", spacingJson(s.audioTs).c_str());
    std::fprintf(out, "  \"av_ts_offset_ms\": {\"mean\": %.3f, \"min\": %.3f, \"max\": %.3f},\n", s.avOffsetMean,
                 s.avOffsetMin, s.avOffsetMax);
    std::fprintf(out, "  \"custom_data_items\": %zu,\n  \"snapshots\": %zu,\n", s.customDataItems, s.snapshots);
    std::fprintf(out, "  \"cpu_seconds\": %.3f,\n  \"sources\": [", s.cpuSeconds);
    for (size_t i = 0; i < s.sources.size(); ++i) {
        const SourceFigures &f = s.sources[i];
        // The comma goes before each entry but the first, so the list never ends in one; an empty
        // list still closes properly.
        std::fprintf(out,
                     "%s\n    {\"kind\": %s, \"name\": %s, \"pushed\": %d, \"refused\": %d, \"reconnects\": %d, "
                     "\"state\": %s}",
                     i ? "," : "", jsonText(f.kind).c_str(), jsonText(f.name).c_str(), f.pushed, f.refused,
                     f.reconnects, jsonText(f.state).c_str());
    }
    std::fprintf(out, "\n  ],\n  \"outputs\": [");
    for (size_t i = 0; i < s.outputs.size(); ++i) {
        const OutputFigures &o = s.outputs[i];
        const MediaOutputFigures &f = o.figures;
        std::fprintf(
            out,
            "%s\n    {\"kind\": %s, \"target\": %s, \"video_frames_in\": %llu, \"video_frames_encoded\": %llu, "
            "\"video_frames_dropped\": %llu, \"audio_buffers_in\": %llu, \"audio_buffers_dropped\": %llu, "
            "\"reconnects\": %llu, \"bytes\": %llu, \"complete\": %s, \"kbps\": %.1f, \"av_start_offset_ms\": %.1f, "
            "\"latency_ms\": {\"p50\": %.1f, \"p99\": %.1f}}",
            i ? "," : "", jsonText(o.kind).c_str(), jsonText(o.target).c_str(),
            static_cast<unsigned long long>(f.videoIn), static_cast<unsigned long long>(f.videoEncoded),
            static_cast<unsigned long long>(f.videoDropped), static_cast<unsigned long long>(f.audioIn),
            static_cast<unsigned long long>(f.audioDropped), static_cast<unsigned long long>(f.reconnects),
            static_cast<unsigned long long>(f.bytes), f.complete ? "true" : "false", o.kbps, f.avStartOffsetMs,
            f.latencyP50Ms, f.latencyP99Ms);
    }
    std::fprintf(out, "\n  ]\n}\n");
    // Closing flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(out) != 0) {
        error = "cannot write " + Text_Quote(path);
        return false;
    }
    return true;
}

void Summary_PrintTable(const DemoSummary &s) {
    std::printf("\n%-28s %s\n", "renderer", s.renderer.c_str());
    std::printf("%-28s %zu (expected %zu = %g s x %d fps)\n", "frames delivered", s.framesDelivered, s.framesExpected,
                s.seconds, s.fps);
    std::printf("%-28s %.2f\n", "effective fps", s.effectiveFps);
    std::printf("%-28s p50 %.1f ms, p99 %.1f ms\n", "frame interval", s.intervalP50, s.intervalP99);
    std::printf("%-28s %zu\n", "late cycles (> 1.5 periods)", s.lateCycles);
    std::printf("%-28s min %.0f, mean %.3f, max %.0f ms\n", "video timestamp spacing", s.videoTs.min, s.videoTs.mean,
                s.videoTs.max);
    std::printf("%-28s %zu (%.2f s)\n", "audio frames", s.audioFrames, s.audioSeconds);
    std::printf("%-28s min %.0f, mean %.3f, max %.0f ms\n", "audio timestamp spacing", s.audioTs.min, s.audioTs.mean,
                s.audioTs.max);
    // The signs are printed because they carry the direction: + means the video timestamp is the
    // later one.
    std::printf("%-28s mean %+.1f ms (%+.0f to %+.0f)\n", "A/V timestamp offset", s.avOffsetMean, s.avOffsetMin,
                s.avOffsetMax);
    std::printf("%-28s %zu\n", "custom-data items received", s.customDataItems);
    std::printf("%-28s %.2f s\n", "CPU time", s.cpuSeconds);
    for (const SourceFigures &f : s.sources) {
        std::printf("  %s %-24s %6d pushed, %d refused, %d reconnects (%s)\n", f.kind.c_str(),
                    Summary_ShortName(f.name).c_str(), f.pushed, f.refused, f.reconnects, f.state.c_str());
    }
    for (const OutputFigures &o : s.outputs) {
        std::printf(
            "  %-6s %-24s %llu frames encoded, %llu dropped, %llu reconnects, %.0f kbit/s, A/V start %+.1f ms%s\n",
            o.kind.c_str(), Summary_ShortName(o.target).c_str(),
            static_cast<unsigned long long>(o.figures.videoEncoded),
            static_cast<unsigned long long>(o.figures.videoDropped),
            static_cast<unsigned long long>(o.figures.reconnects), o.kbps, o.figures.avStartOffsetMs,
            o.figures.complete ? "" : ", INCOMPLETE");
    }
}

std::string Summary_ShortName(const std::string &name) {
    const size_t slash = name.rfind('/');
    // The part after the last slash, so "/clips/intro.mp4" becomes "intro.mp4". A name ending in a
    // slash is kept whole, as its last part would be empty.
    const std::string base = slash == std::string::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
    // 21 bytes and three dots make the 24 that the table's name column holds; a name of exactly 24
    // is not cut.
    return base.size() > 24 ? base.substr(0, 21) + "..." : base;
}
