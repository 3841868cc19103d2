/*
 * YUV4MPEG2 (Y4M) files of 4:2:0 video for the tools: a reader that hands out frames the
 * compositor can take over, and a writer of I420 frames.
 */
#ifndef TAVO_TOOLS_COMMON_Y4M_FILE_H
#define TAVO_TOOLS_COMMON_Y4M_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tavo/tavo_types.h"

struct Y4mHeader {
    int32_t width = 0;  // as the file says; frames come out cropped to even sizes
    int32_t height = 0;
    int32_t rateNum = 25;  // frames per second = rateNum / rateDen
    int32_t rateDen = 1;
};

// Largest picture side the reader accepts (the compositor's limit).
constexpr int32_t kY4mMaxSide = 8192;

// Parses the header line (without its newline). False with a message in `error` for anything
// but 4:2:0 video of sides 2 to kY4mMaxSide and a positive rate of at most 1000 fps.
bool Y4m_ParseHeader(const std::string &line, Y4mHeader &header, std::string &error);

class Y4mReader {
  public:
    Y4mReader() = default;
    ~Y4mReader();
    Y4mReader(const Y4mReader &) = delete;
    Y4mReader &operator=(const Y4mReader &) = delete;

    // False with a message in `error` when the file cannot be opened or its header is refused.
    bool Open(const std::string &path, std::string &error);
    const Y4mHeader &header() const { return header_; }
    // Frame width and height: the header's, cropped to even values.
    int32_t width() const { return header_.width & ~1; }
    int32_t height() const { return header_.height & ~1; }
    // The next frame as a new YuvFrame whose record and planes are separate heap blocks
    // (released with free, or by the compositor that takes it); null at the end of the file or
    // at a damaged frame, with `error` saying which.
    YuvFrame *ReadFrame(std::string &error);
    // Back to the first frame.
    bool Rewind();

  private:
    std::FILE *file_ = nullptr;
    long firstFrame_ = 0;
    Y4mHeader header_;
};

// Releases a frame of Y4mReader::ReadFrame (or any frame built the same way).
void Y4m_FreeFrame(YuvFrame *frame);

// Writes I420 frames to a Y4M file.
class Y4mWriter {
  public:
    ~Y4mWriter();
    bool Open(const std::string &path, int32_t width, int32_t height, int32_t fps, std::string &error);
    bool Write(const YuvFrame &frame);  // frame of the opened size
    // False when anything could not be written (a full disk): then the file, which would end
    // inside a frame, is removed.
    bool Close(std::string &error);

  private:
    void noteFailure(bool failed);

    std::string path_;
    std::FILE *file_ = nullptr;
    bool failed_ = false;
    int failure_ = 0;  // errno of the first failure
};

#endif  // TAVO_TOOLS_COMMON_Y4M_FILE_H
