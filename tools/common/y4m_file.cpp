/*
 * Y4M reading and writing. The header is one line of space-separated tokens after
 * "YUV4MPEG2"; each frame is a "FRAME" line and the planes Y, U, V, chroma of
 * ceil(w / 2) x ceil(h / 2). Frames of odd sizes are cropped to even ones, because the
 * compositor's frames carry chroma of exactly width / 2 x height / 2.
 */
#include "y4m_file.h"

#include "tool_text.h"

#include "input_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Turns Y4M streams into heap-allocated YuvFrames and back. Opening a reader parses the header
// line into header_ and records the offset just behind it; ReadFrame then carries on from wherever
// the previous call left the file position, and Rewind returns to that offset. Opening a writer
// puts out the header, Write appends frames, and Close gives the final verdict, because write
// errors are collected in failed_ along the way. A writer destroyed without Close leaves its file
// on disk, even a partial one.
const size_t kMaxHeaderLine = 1024;

// Reads up to a newline (not stored). False at the end of the file or past `limit` bytes.
bool readLine(std::FILE *file, std::string &line, size_t limit) {
    line.clear();
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (line.size() >= limit) {
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
}

bool parseInt(const std::string &text, int64_t lo, int64_t hi, int32_t &value) {
    // Ten characters hold at most 9999999999, which strtoll cannot overflow on; the range check
    // then makes the narrowing cast lossless, as the callers' limits fit 32 bits. `value` stays
    // untouched on failure.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    char *end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || parsed < lo || parsed > hi) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// "F30000:1001" and the like.
bool parseRate(const std::string &text, Y4mHeader &header) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    int32_t num = 0, den = 0;
    if (!parseInt(text.substr(0, colon), 1, 1000000, num) || !parseInt(text.substr(colon + 1), 1, 1000000, den)) {
        return false;
    }
    // Compares without dividing, so fractional rates are judged exactly: 30000:1001 passes as
    // 30000 <= 1001000, while 1001:1 fails as 1001 > 1000. The header is changed only after both
    // numbers have passed.
    if (static_cast<int64_t>(num) > 1000LL * den) {
        return false;
    }
    header.rateNum = num;
    header.rateDen = den;
    return true;
}

bool isColourSpace420(const std::string &value) {
    return value == "420" || value == "420jpeg" || value == "420paldv" || value == "420mpeg2";
}

// Reads exactly `bytes` into a new heap block; null when the file ends first.
uint8_t *readPlane(std::FILE *file, size_t width, size_t height, size_t fileWidth, size_t fileHeight) {
    uint8_t *plane = static_cast<uint8_t *>(std::malloc(width * height));
    std::vector<uint8_t> row(fileWidth);
    bool ok = plane != nullptr;
    // Reads every row the file stores, even those cropped away, so that the position ends at the
    // next plane. A 5x5 luma plane cropped to 4x4 loses the last byte of each row, and its fifth
    // row is read but not copied. The copy needs width <= fileWidth.
    for (size_t y = 0; ok && y < fileHeight; ++y) {
        ok = std::fread(row.data(), 1, fileWidth, file) == fileWidth;
        if (ok && y < height) {
            std::memcpy(plane + y * width, row.data(), width);
        }
    }
    if (!ok) {
        std::free(plane);
        return nullptr;
    }
    return plane;
}

}  // namespace

bool Y4m_ParseHeader(const std::string &line, Y4mHeader &header, std::string &error) {
    std::istringstream tokens(line);
    std::string token;
    if (!(tokens >> token) || token != "YUV4MPEG2") {
        error = "not a Y4M file (no YUV4MPEG2 header)";
        return false;
    }
    // Starts from the defaults, so a header without an F token means 25:1 and nothing remains of
    // an earlier parse.
    header = Y4mHeader();
    std::string colourSpace = "420";
    while (tokens >> token) {
        // Extraction with >> never yields an empty token, so token[0] exists and substr(1) is
        // valid, if perhaps empty. When a token is repeated, the last one counts.
        const std::string value = token.substr(1);
        switch (token[0]) {
        case 'W':
            if (!parseInt(value, 2, kY4mMaxSide, header.width)) {
                error = "width " + Text_Quote(value) + " is not 2 to " + std::to_string(kY4mMaxSide);
                return false;
            }
            break;
        case 'H':
            if (!parseInt(value, 2, kY4mMaxSide, header.height)) {
                error = "height " + Text_Quote(value) + " is not 2 to " + std::to_string(kY4mMaxSide);
                return false;
            }
            break;
        case 'F':
            if (!parseRate(value, header)) {
                error = "frame rate " + Text_Quote(value) + " is not a positive N:D of at most 1000 fps";
                return false;
            }
            break;
        case 'C':
            colourSpace = value;
            break;
        default:
            break;  // interlacing, aspect ratio and extensions do not matter here
        }
    }
    // Zero can only mean a missing token here, since parseInt lets no side below 2 through.
    if (header.width == 0 || header.height == 0) {
        error = "the header gives no width or height";
        return false;
    }
    // Checked after the loop so that a missing C token counts as 4:2:0. The match is exact: a tag
    // such as 420p10 is refused, because its samples take more than the one byte that readPlane
    // assumes.
    if (!isColourSpace420(colourSpace)) {
        error = "colour space C" + colourSpace + " is not 4:2:0 (only 4:2:0 is supported)";
        return false;
    }
    return true;
}

Y4mReader::~Y4mReader() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool Y4mReader::Open(const std::string &path, std::string &error) {
    file_ = Input_OpenRegular(path, error);
    if (file_ == nullptr) {
        return false;
    }
    std::string line;
    if (!readLine(file_, line, kMaxHeaderLine)) {
        error = Text_Quote(path) + " is not a Y4M file (no header line)";
        return false;
    }
    std::string problem;
    if (!Y4m_ParseHeader(line, header_, problem)) {
        error = "unsupported Y4M " + Text_Quote(path) + ": " + problem;
        return false;
    }
    // Taken right after the header's newline, so it is the offset of the first FRAME line.
    firstFrame_ = std::ftell(file_);
    return true;
}

YuvFrame *Y4mReader::ReadFrame(std::string &error) {
    std::string line;
    if (file_ == nullptr || !readLine(file_, line, kMaxHeaderLine)) {
        error = "end of file";
        return nullptr;
    }
    // Only the first five characters are compared, so parameters after FRAME are accepted and
    // ignored.
    if (line.compare(0, 5, "FRAME") != 0) {
        error = "damaged frame (no FRAME marker)";
        return nullptr;
    }
    const size_t fileW = static_cast<size_t>(header_.width), fileH = static_cast<size_t>(header_.height);
    const size_t w = static_cast<size_t>(width()), h = static_cast<size_t>(height());
    // Zeroed memory leaves the plane pointers null, which lets Y4m_FreeFrame release a frame that
    // was only partly read.
    YuvFrame *frame = static_cast<YuvFrame *>(std::calloc(1, sizeof(YuvFrame)));
    if (frame == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    frame->width = static_cast<int32_t>(w);
    frame->height = static_cast<int32_t>(h);
    frame->strideY = frame->width;
    frame->strideU = frame->strideV = frame->width / 2;
    frame->planeY = readPlane(file_, w, h, fileW, fileH);
    // A plane is read only if the one before it succeeded, so testing planeV alone covers all
    // three. The file rounds chroma up and the frame rounds it down: at width 5, 3 bytes are
    // stored per row and 2 are kept.
    frame->planeU = frame->planeY ? readPlane(file_, w / 2, h / 2, (fileW + 1) / 2, (fileH + 1) / 2) : nullptr;
    frame->planeV = frame->planeU ? readPlane(file_, w / 2, h / 2, (fileW + 1) / 2, (fileH + 1) / 2) : nullptr;
    if (frame->planeV == nullptr) {
        error = "the file ends inside a frame";
        Y4m_FreeFrame(frame);
        return nullptr;
    }
    return frame;
}

bool Y4mReader::Rewind() {
    // A successful fseek also clears the end-of-file state, so this works after the last frame has
    // been read.
    return file_ != nullptr && std::fseek(file_, firstFrame_, SEEK_SET) == 0;
}

void Y4m_FreeFrame(YuvFrame *frame) {
    if (frame != nullptr) {
        std::free(frame->planeY);
        std::free(frame->planeU);
        std::free(frame->planeV);
        std::free(frame);
    }
}

Y4mWriter::~Y4mWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool Y4mWriter::Open(const std::string &path, int32_t width, int32_t height, int32_t fps, std::string &error) {
    path_ = path;
    failed_ = false;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot create " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    // A failed header write does not fail Open; it is remembered, and Write and Close then return
    // false.
    noteFailure(std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width, height, fps) < 0);
    return true;
}

void Y4mWriter::noteFailure(bool failed) {
    if (failed && !failed_) {
        // errno is read here, so this must be called straight after the stdio call it judges.
        // Later failures do not replace the first cause.
        failure_ = errno;
    }
    failed_ |= failed;
}

bool Y4mWriter::Write(const YuvFrame &frame) {
    if (file_ == nullptr) {
        return false;
    }
    noteFailure(std::fputs("FRAME\n", file_) < 0);
    const struct {
        const uint8_t *plane;
        int32_t stride, width, height;
    } planes[] = {{frame.planeY, frame.strideY, frame.width, frame.height},
                  {frame.planeU, frame.strideU, frame.width / 2, frame.height / 2},
                  {frame.planeV, frame.strideV, frame.width / 2, frame.height / 2}};
    for (const auto &p : planes) {
        // Goes row by row because the stride may exceed the width: with width 1280 and stride
        // 1344, 1280 bytes of each row are written and the padding is skipped.
        for (int32_t y = 0; y < p.height && !failed_; ++y) {
            const size_t n = static_cast<size_t>(p.width);
            noteFailure(std::fwrite(p.plane + static_cast<ptrdiff_t>(y) * p.stride, 1, n, file_) != n);
        }
    }
    return !failed_;
}

bool Y4mWriter::Close(std::string &error) {
    if (file_ == nullptr) {
        error = "cannot write " + Text_Quote(path_) + ": it is not open";
        return false;
    }
    // fclose flushes what is still buffered, so a full disk may show up only now; its result
    // counts like a failed write.
    const bool closed = std::fclose(file_) == 0;
    noteFailure(!closed);
    // The stream is gone even if fclose failed; clearing the pointer keeps the destructor from
    // closing it twice.
    file_ = nullptr;
    if (failed_) {
        error = "cannot write " + Text_Quote(path_) + ": " + std::strerror(failure_) + " (removed)";
        std::remove(path_.c_str());
        return false;
    }
    return true;
}
