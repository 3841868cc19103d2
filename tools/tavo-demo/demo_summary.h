// The figures of a run: computed from the sinks' records, written as summary.json and
// printed as a table.
#ifndef TAVO_TOOLS_DEMO_DEMO_SUMMARY_H
#define TAVO_TOOLS_DEMO_DEMO_SUMMARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "demo_outputs.h"

struct SourceFigures {
    std::string kind;  // "video" or "audio"
    std::string name;
    int pushed = 0;
    int refused = 0;
    int reconnects = 0;
    std::string state;  // at the end: "playing", "ended" or "reconnecting"
};

struct OutputFigures {
    std::string kind;  // "record" or "stream"
    std::string target;
    MediaOutputFigures figures;
    double kbps = 0;  // written bytes over the run's length
};

struct Spacing {
    double min = 0, mean = 0, max = 0;  // ms
};

struct DemoSummary {
    int32_t width = 0, height = 0, fps = 0;
    double seconds = 0;  // asked for
    std::string renderer;
    size_t framesDelivered = 0;
    size_t framesExpected = 0;
    double effectiveFps = 0;
    double intervalP50 = 0, intervalP99 = 0;  // ms between deliveries
    size_t lateCycles = 0;                    // deliveries more than 1.5 periods after the previous
    Spacing videoTs;
    size_t audioFrames = 0;
    double audioSeconds = 0;
    Spacing audioTs;
    double avOffsetMean = 0, avOffsetMin = 0, avOffsetMax = 0;  // ms, video ts - audio ts
    size_t customDataItems = 0;
    size_t snapshots = 0;
    double cpuSeconds = 0;
    std::vector<SourceFigures> sources;
    std::vector<OutputFigures> outputs;
};

// Fills the delivery figures of `summary` from the finished sinks.
void Summary_Compute(const VideoSink &video, const AudioSink &audio, int32_t audioRate, DemoSummary &summary);
bool Summary_WriteJson(const std::string &path, const DemoSummary &summary, std::string &error);
void Summary_PrintTable(const DemoSummary &summary);
// A source's or an output's name as the table and the status line show it: its last part,
// cut to 24 characters, so that the columns stay aligned.
std::string Summary_ShortName(const std::string &name);

#endif  // TAVO_TOOLS_DEMO_DEMO_SUMMARY_H
