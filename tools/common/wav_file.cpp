/*
 * RIFF/WAVE reading and writing. Only 16-bit integer PCM is accepted (plain or
 * WAVE_FORMAT_EXTENSIBLE); every other format gets a message that names it.
 */
#include "wav_file.h"

#include "tool_text.h"

#include "input_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Reads 16-bit PCM WAV files into sample vectors and writes mono ones behind a fixed 44-byte
// header. Wav_Read walks the chunks in file order: checkFormat fills a Format from the fmt chunk,
// readFrames uses it to decode the data chunk, and other chunks are skipped. The fmt chunk must
// therefore come first, and nothing after the first data chunk is looked at. Numbers are taken
// apart and put together byte by byte, lowest first, so the host's byte order does not matter.
const uint16_t kFormatPcm = 1;
const uint16_t kFormatExtensible = 0xFFFE;

// Closes the file on every early return. unique_ptr does not call its deleter for a null pointer,
// so a File may wrap a failed open.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

uint16_t readU16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t readU32(const uint8_t *p) {
    // Each byte is widened to unsigned before its shift; as an int, a top byte of 0x80 or more
    // would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void putU16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putU32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// For refusal messages only. A tag without a name here is shown as its number, so the user can
// still look it up.
std::string formatName(uint16_t tag) {
    switch (tag) {
    case 3:
        return "32-bit float";
    case 6:
        return "A-law";
    case 7:
        return "mu-law";
    case 0x55:
        return "MP3";
    default:
        return "format tag " + std::to_string(tag);
    }
}

// The fmt chunk's fields as stored. For an extensible file tag stays 0xFFFE, even when the
// sub-format turns out to be PCM.
struct Format {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// Checks the fmt chunk; an empty result means it is 16-bit PCM we can read.
std::string checkFormat(const std::vector<uint8_t> &chunk, Format &format) {
    // The caller has made sure of at least 16 bytes, which covers the last read at offset 14. The
    // byte rate at offset 8 is not read.
    format.tag = readU16(&chunk[0]);
    format.channels = readU16(&chunk[2]);
    format.sampleRate = readU32(&chunk[4]);
    format.blockAlign = readU16(&chunk[12]);
    format.bitsPerSample = readU16(&chunk[14]);
    uint16_t tag = format.tag;
    if (tag == kFormatExtensible) {
        // The sub-format GUID fills bytes 24 to 39, so a complete extensible chunk has at least
        // 40.
        if (chunk.size() < 40) {
            return "its extensible fmt chunk is too short";
        }
        tag = readU16(&chunk[24]);  // the first two bytes of the sub-format GUID
    }
    if (tag != kFormatPcm) {
        return "it is " + formatName(tag) + ", not integer PCM (only 16-bit PCM is supported)";
    }
    if (format.bitsPerSample != 16) {
        return "it has " + std::to_string(format.bitsPerSample) + "-bit samples (only 16-bit PCM is supported)";
    }
    if (format.channels == 0) {
        return "it has no channels";
    }
    // readFrames steps by blockAlign but finds samples at 2 * c, so the two must agree: 4 bytes
    // for stereo. With channels known to be at least 1, this also rules out a zero blockAlign, by
    // which Wav_Read divides.
    if (format.blockAlign != format.channels * 2) {
        return "its block alignment " + std::to_string(format.blockAlign) + " does not fit " +
               std::to_string(format.channels) + " channels of 16 bits";
    }
    if (format.sampleRate < kWavLowestRate || format.sampleRate > kWavHighestRate) {
        return "its sample rate is " + std::to_string(format.sampleRate) + " Hz (" + std::to_string(kWavLowestRate) +
               " to " + std::to_string(kWavHighestRate) + " Hz are supported)";
    }
    return "";
}

// Measures by seeking to the end, then goes back, because the samples are read from the old
// position next. If the position or the end cannot be found, the result is 0 and the data counts
// as empty.
uint64_t bytesLeft(std::FILE *file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end > here ? static_cast<uint64_t>(end - here) : 0;
}

// Reads `count` sample frames into `out`: their channels averaged, or as stored.
bool readFrames(std::FILE *file, const Format &format, uint64_t count, WavLayout layout, std::vector<int16_t> &out) {
    // Working in blocks of 4096 frames keeps the byte buffer small however long the file is.
    const size_t framesPerBlock = 4096;
    std::vector<uint8_t> block(framesPerBlock * format.blockAlign);
    const bool mono = layout == WavLayout::kMono;
    // The caller has already cut count down to what the file holds, so a false size in the header
    // does not lead to a huge reservation.
    out.reserve(static_cast<size_t>(count) * (mono ? 1 : format.channels));
    uint64_t left = count;
    while (left > 0) {
        const size_t frames = static_cast<size_t>(std::min<uint64_t>(left, framesPerBlock));
        // The element size is a whole frame, so got counts complete frames and the loop below
        // never sees half of one.
        const size_t got = std::fread(block.data(), format.blockAlign, frames, file);
        for (size_t f = 0; f < got; f++) {
            const uint8_t *frame = &block[f * format.blockAlign];
            if (!mono) {
                for (uint16_t c = 0; c < format.channels; c++) {
                    out.push_back(static_cast<int16_t>(readU16(frame + 2 * c)));
                }
                continue;
            }
            int64_t sum = 0;
            for (uint16_t c = 0; c < format.channels; c++) {
                sum += static_cast<int16_t>(readU16(frame + 2 * c));
            }
            // Rounds to the nearest value, halves away from zero: -3 and -4 average to -3.5 and
            // give -4. An average of 16-bit samples lies within their range, so the cast loses
            // nothing.
            out.push_back(static_cast<int16_t>(std::lround(static_cast<double>(sum) / format.channels)));
        }
        // A short read is a failure here; the frames decoded so far stay in out.
        if (got < frames) {
            return false;
        }
        left -= frames;
    }
    return true;
}

}  // namespace

// Until a data chunk is reached with a valid format before it, audio is left as it was. A read
// error after that point returns false with audio partly filled.
bool Wav_Read(const std::string &path, WavAudio &audio, std::string &error, WavLayout layout) {
    File file(Input_OpenRegular(path, error));
    if (!file) {
        return false;
    }
    uint8_t header[12];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        error = Text_Quote(path) + " is not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    Format format;
    bool haveFormat = false;
    for (;;) {
        uint8_t chunkHeader[8];
        if (std::fread(chunkHeader, 1, sizeof chunkHeader, file.get()) != sizeof chunkHeader) {
            error = Text_Quote(path) + " has no data chunk";
            return false;
        }
        const uint32_t size = readU32(chunkHeader + 4);
        // The padding byte is not counted in the size field: a chunk of 5 bytes takes up 6, and
        // the next header starts after those.
        const long padded = static_cast<long>(size) + (size % 2);  // chunks are padded to even sizes
        if (std::memcmp(chunkHeader, "fmt ", 4) == 0) {
            // checkFormat reads 16 bytes without asking, so fewer must be stopped here. The upper
            // limit bounds the buffer allocated from a size the file states.
            if (size < 16 || size > 4096) {
                error = Text_Quote(path) + " has a fmt chunk of " + std::to_string(size) + " bytes";
                return false;
            }
            std::vector<uint8_t> chunk(size);
            if (std::fread(chunk.data(), 1, size, file.get()) != size) {
                error = Text_Quote(path) + " ends inside its fmt chunk";
                return false;
            }
            const std::string problem = checkFormat(chunk, format);
            if (!problem.empty()) {
                error = "unsupported WAV " + Text_Quote(path) + ": " + problem;
                return false;
            }
            haveFormat = true;
            // Only the padding is left to skip, as the chunk itself has been read: one byte for an
            // odd size, none for an even one.
            std::fseek(file.get(), padded - static_cast<long>(size), SEEK_CUR);
        } else if (std::memcmp(chunkHeader, "data", 4) == 0) {
            if (!haveFormat) {
                error = Text_Quote(path) + " has its data chunk before its fmt chunk";
                return false;
            }
            // Recorders that never finished a file leave a size beyond its end: keep what is there.
            const uint64_t claimed = size / format.blockAlign;
            // Whole frames only; a partial one at the end is dropped. If a stereo file claims 4000
            // bytes but has 1602 left, claimed is 1000 and present is 400, so 400 frames are read
            // and truncated is set.
            const uint64_t present = bytesLeft(file.get()) / format.blockAlign;
            audio.sampleRate = format.sampleRate;
            audio.channels = format.channels;
            // Both vectors are cleared, since the caller may pass an object used before and only
            // the one for the chosen layout is filled.
            audio.mono.clear();
            audio.interleaved.clear();
            audio.truncated = claimed > present;
            std::vector<int16_t> &out = layout == WavLayout::kMono ? audio.mono : audio.interleaved;
            if (!readFrames(file.get(), format, std::min(claimed, present), layout, out)) {
                error = "cannot read " + Text_Quote(path) + ": " + std::strerror(errno);
                return false;
            }
            return true;
        } else if (std::fseek(file.get(), padded, SEEK_CUR) != 0) {
            error = Text_Quote(path) + " is cut short";
            return false;
        }
    }
}

bool Wav_WriteMono(const std::string &path, uint32_t sampleRate, const std::vector<int16_t> &samples,
                   std::string &error) {
    const uint64_t dataBytes = static_cast<uint64_t>(samples.size()) * 2;
    // The RIFF size field holds 36 plus the data bytes and has only 32 bits, so the sum must fit,
    // not just the data.
    if (dataBytes > std::numeric_limits<uint32_t>::max() - 36) {
        error = "the output is too long for a WAV file";
        return false;
    }
    // The same limits as in checkFormat, so that Wav_Read accepts the rate of a file written here.
    if (sampleRate < kWavLowestRate || sampleRate > kWavHighestRate) {
        error = "cannot write " + Text_Quote(path) + " at " + std::to_string(sampleRate) + " Hz";
        return false;
    }
    uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    // Counts everything after this field: 36 bytes of header and the samples. 100 samples give 200
    // data bytes, a value of 236 and a file of 244 bytes.
    putU32(header + 4, static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putU32(header + 16, 16);
    putU16(header + 20, kFormatPcm);
    putU16(header + 22, 1);
    putU32(header + 24, sampleRate);
    // Bytes per second: one channel of 2 bytes per sample, so 48000 Hz gives 96000. The frame size
    // of 2 below follows from the same layout.
    putU32(header + 28, sampleRate * 2);
    putU16(header + 32, 2);
    putU16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putU32(header + 40, static_cast<uint32_t>(dataBytes));

    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + Text_Quote(path) + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); i++) {
        putU16(&bytes[2 * i], static_cast<uint16_t>(samples[i]));
    }
    // Stops at the first step that fails. The flush brings out errors of buffered bytes while
    // errno still tells the reason. Without samples the file is the header alone.
    const bool written = std::fwrite(header, 1, sizeof header, file.get()) == sizeof header &&
                         (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size()) &&
                         std::fflush(file.get()) == 0;
    // Kept now because fclose may change errno before the message is made.
    const int failure = errno;
    // release() hands the pointer over, so FileCloser does not close it a second time. fclose
    // comes first in the condition and thus runs after a failed write too, before the file is
    // removed.
    if (std::fclose(file.release()) != 0 || !written) {
        // A part of a WAV file (a full disk) is no WAV file to leave behind.
        error = "cannot write " + Text_Quote(path) + ": " + std::strerror(written ? errno : failure) + " (removed)";
        std::remove(path.c_str());
        return false;
    }
    return true;
}
