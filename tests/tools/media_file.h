// Reading back what tavo-demo encoded, with libavformat/libavcodec: the streams of a file or a
// server's recording, their packets, keyframes and durations, and decoded pictures.
#ifndef TAVO_TESTS_TOOLS_MEDIA_FILE_H
#define TAVO_TESTS_TOOLS_MEDIA_FILE_H

#include <string>
#include <vector>

struct MediaStreamFacts {
    std::string codec;  // "h264", "aac", ...
    bool video = false;
    size_t packets = 0;
    double start = 0;               // s, first packet's pts
    double end = 0;                 // s, last packet's pts + duration
    std::vector<double> keyframes;  // s, pts of the key packets
    double maxGap = 0;              // s, the longest step between consecutive packets (pts order)
};

struct MediaFileFacts {
    bool opened = false;
    std::string container;
    std::vector<MediaStreamFacts> streams;
    const MediaStreamFacts *Find(bool video) const {
        for (const MediaStreamFacts &s : streams) {
            if (s.video == video) {
                return &s;
            }
        }
        return nullptr;
    }
};

MediaFileFacts Media_ReadFacts(const std::string &path);

// The luma plane of the video's last decoded picture (width x height, packed), or empty.
std::vector<uint8_t> Media_LastLuma(const std::string &path, int &width, int &height);

#endif  // TAVO_TESTS_TOOLS_MEDIA_FILE_H
