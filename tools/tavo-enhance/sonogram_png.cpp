/*
 * Spectrogram picture. The spectra come from the enhancer's own STFT (1024-sample frames,
 * 512 apart), so the picture shows the bins the gain works on. Long recordings are squeezed
 * to at most kMaxColumns columns, each the loudest of its frames per bin.
 */
#include "sonogram_png.h"

#include "enhance/speech_enhancer.h"
#include "enhance/stft.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

const size_t kMaxColumns = 1600;
const int32_t kPanelRows = 256;  // two bins per row, DC at the bottom
const int32_t kGapRows = 4;
const float kRangeDb = 90.0f;

// Power per (column, row), column-major, of one recording.
struct Panel {
    size_t columns = 0;
    std::vector<float> power;
};

Panel analyse(const std::vector<int16_t> &pcm, size_t columns) {
    Panel panel;
    panel.columns = columns;
    panel.power.assign(columns * kPanelRows, 0.0f);
    Stft stft(1024, 512);
    const size_t frames = pcm.size() < 1024 ? 1 : (pcm.size() - 1024) / 512 + 1;
    const size_t step = 32768;  // samples per analysis call, so the spectra never all sit in memory
    std::vector<float> samples(step);
    size_t frame = 0;
    for (size_t at = 0; at < pcm.size(); at += step) {
        const size_t count = std::min(step, pcm.size() - at);
        for (size_t i = 0; i < count; i++) {
            samples[i] = SpeechEnhancer_SampleToFloat(pcm[at + i]);
        }
        const SpectrumBlock block = stft.analyze(samples.data(), count);
        for (int32_t j = 0; j < block.frameCount; j++, frame++) {
            float *column = &panel.power[std::min(columns - 1, frame * columns / frames) * kPanelRows];
            const kiss_fft_cpx *bins = block.row(j);
            for (int32_t row = 0; row < kPanelRows; row++) {
                const float power = std::max(Spectrum_Power(bins[2 * row]), Spectrum_Power(bins[2 * row + 1]));
                column[row] = std::max(column[row], power);
            }
        }
    }
    return panel;
}

// Black through purple and orange to pale yellow.
void colour(float level, png_byte *rgb) {
    const float t = std::clamp(level, 0.0f, 1.0f);
    rgb[0] = static_cast<png_byte>(255.0f * std::min(1.0f, 1.6f * t));
    rgb[1] = static_cast<png_byte>(255.0f * std::clamp(1.8f * t - 0.8f, 0.0f, 1.0f));
    rgb[2] = static_cast<png_byte>(255.0f * std::clamp(t < 0.45f ? 1.6f * t : 1.4f - 1.8f * t, 0.0f, 1.0f));
}

float toDb(float power) {
    return 10.0f * std::log10(power + 1e-12f);
}

// Writes 8-bit RGB rows to an open file. libpng reports errors by jumping back to the setjmp:
// nothing here has a destructor, so the jump skips no clean-up.
bool writeRgb(std::FILE *file, png_uint_32 width, png_uint_32 height, png_bytep *rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool Spectrogram_WritePng(const std::string &path, const std::vector<int16_t> &before,
                          const std::vector<int16_t> &after, std::string &error) {
    const size_t frames = before.size() < 1024 ? 1 : (before.size() - 1024) / 512 + 1;
    const size_t columns = std::min(frames, kMaxColumns);
    const Panel top = analyse(before, columns);
    const Panel bottom = analyse(after, columns);
    float loudest = 1e-12f;
    for (float p : top.power) {
        loudest = std::max(loudest, p);
    }
    for (float p : bottom.power) {
        loudest = std::max(loudest, p);
    }
    const float ceilingDb = toDb(loudest);

    const int32_t height = 2 * kPanelRows + kGapRows;
    std::vector<png_byte> image(columns * 3 * static_cast<size_t>(height), 255);
    for (int32_t y = 0; y < height; y++) {
        const bool inTop = y < kPanelRows;
        const bool inBottom = y >= kPanelRows + kGapRows;
        if (!inTop && !inBottom) {
            continue;  // the white gap between the panels
        }
        const Panel &panel = inTop ? top : bottom;
        const int32_t row = kPanelRows - 1 - (inTop ? y : y - kPanelRows - kGapRows);
        for (size_t x = 0; x < columns; x++) {
            const float db = toDb(panel.power[x * kPanelRows + row]);
            colour((db - (ceilingDb - kRangeDb)) / kRangeDb, &image[(static_cast<size_t>(y) * columns + x) * 3]);
        }
    }

    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; y++) {
        rows[y] = &image[static_cast<size_t>(y) * columns * 3];
    }
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    const bool written =
        writeRgb(file, static_cast<png_uint_32>(columns), static_cast<png_uint_32>(height), rows.data());
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}
