/*
 * Spectrogram picture. The spectra come from the enhancer's own STFT (1024-sample frames,
 * 512 apart), so the picture shows the bins the gain works on. Long recordings are squeezed
 * to at most kMaxColumns columns, each the loudest of its frames per bin. Around the two
 * panels: their captions, a frequency axis in kHz on the left, a time axis in seconds below,
 * and the colour legend in dB (relative to the loudest bin of either panel) on the right.
 */
#include "sonogram_png.h"

#include "enhance/speech_enhancer.h"
#include "enhance/stft.h"
#include "rgb_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using tavo::SpectrumBlock;
using tavo::Stft;

namespace {

const size_t kMaxColumns = 1600;
const int32_t kPanelRows = 256;  // two bins per row, DC at the bottom
const int32_t kLeft = 56;        // frequency labels
const int32_t kTop = 22;         // caption of the upper panel
const int32_t kGap = 26;         // caption of the lower panel
const int32_t kBottom = 34;      // time labels and their unit
const int32_t kRight = 96;       // legend
const Rgb kInk{20, 20, 20};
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
            samples[i] = tavo::SampleToFloat(pcm[at + i]);
        }
        const SpectrumBlock block = stft.analyze(samples.data(), count);
        for (int32_t j = 0; j < block.frameCount; j++, frame++) {
            float *column = &panel.power[std::min(columns - 1, frame * columns / frames) * kPanelRows];
            const kiss_fft_cpx *bins = block.row(j);
            for (int32_t row = 0; row < kPanelRows; row++) {
                const float power = std::max(tavo::BinPower(bins[2 * row]), tavo::BinPower(bins[2 * row + 1]));
                column[row] = std::max(column[row], power);
            }
        }
    }
    return panel;
}

// Black through purple and orange to pale yellow.
Rgb colour(float level) {
    const float t = std::clamp(level, 0.0f, 1.0f);
    return Rgb{static_cast<uint8_t>(255.0f * std::min(1.0f, 1.6f * t)),
               static_cast<uint8_t>(255.0f * std::clamp(1.8f * t - 0.8f, 0.0f, 1.0f)),
               static_cast<uint8_t>(255.0f * std::clamp(t < 0.45f ? 1.6f * t : 1.4f - 1.8f * t, 0.0f, 1.0f))};
}

float toDb(float power) {
    return 10.0f * std::log10(power + 1e-12f);
}

void drawPanel(RgbImage &image, const Panel &panel, int32_t top, float floorDb) {
    for (int32_t y = 0; y < kPanelRows; y++) {
        const int32_t row = kPanelRows - 1 - y;
        for (size_t x = 0; x < panel.columns; x++) {
            const float db = toDb(panel.power[x * kPanelRows + row]);
            image.Set(kLeft + static_cast<int32_t>(x), top + y, colour((db - floorDb) / kRangeDb));
        }
    }
}

// Ticks and labels in kHz beside a panel, from 0 at its bottom to half the rate at its top.
void drawFrequencyAxis(RgbImage &image, int32_t top, double nyquistHz) {
    const double stepKhz = nyquistHz > 16000 ? 5 : nyquistHz > 6000 ? 2 : nyquistHz > 2000 ? 1 : 0.5;
    for (double khz = 0; khz * 1000 <= nyquistHz; khz += stepKhz) {
        const int32_t y = top + kPanelRows - 1 - static_cast<int32_t>(khz * 1000 / nyquistHz * (kPanelRows - 1));
        image.FillRect(kLeft - 5, y, 5, 1, kInk);
        char label[16];
        std::snprintf(label, sizeof label, stepKhz < 1 ? "%.1f" : "%.0f", khz);
        Text_Draw(image, kLeft - 8 - Text_Width(label), y - 3, label, kInk);
    }
    Text_Draw(image, 4, top + kPanelRows / 2 - 3, "kHz", kInk);
}

void drawTimeAxis(RgbImage &image, int32_t y, size_t columns, double seconds) {
    const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 3600};
    double step = steps[0];
    for (double s : steps) {
        step = s;
        if (seconds / s <= 10) {
            break;
        }
    }
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        const int32_t x = kLeft + static_cast<int32_t>(t / std::max(seconds, 1e-9) * static_cast<double>(columns - 1));
        image.FillRect(x, y, 1, 5, kInk);
        char label[16];
        std::snprintf(label, sizeof label, step < 1 ? "%.1f" : "%.0f", t);
        Text_Draw(image, x - Text_Width(label) / 2, y + 8, label, kInk);
    }
    const std::string unit = "time (s)";
    Text_Draw(image, kLeft + static_cast<int32_t>(columns) / 2 - Text_Width(unit) / 2, y + 20, unit, kInk);
}

// A vertical colour bar from the ceiling (top) down kRangeDb, labelled every 15 dB.
void drawLegend(RgbImage &image, int32_t x, int32_t top, int32_t height) {
    for (int32_t y = 0; y < height; y++) {
        image.FillRect(x, top + y, 14, 1, colour(1.0f - static_cast<float>(y) / static_cast<float>(height - 1)));
    }
    for (int db = 0; db <= static_cast<int>(kRangeDb); db += 15) {
        const int32_t y = top + static_cast<int32_t>(db / kRangeDb * static_cast<float>(height - 1));
        image.FillRect(x + 14, y, 4, 1, kInk);
        Text_Draw(image, x + 21, y - 3, std::to_string(-db), kInk);
    }
    Text_Draw(image, x - 2, top - 12, "dB", kInk);
}

}  // namespace

bool Spectrogram_WritePng(const std::string &path, const std::vector<int16_t> &before,
                          const std::vector<int16_t> &after, uint32_t sampleRate, std::string &error) {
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
    const float floorDb = toDb(loudest) - kRangeDb;

    const int32_t width = kLeft + static_cast<int32_t>(columns) + kRight;
    const int32_t height = kTop + 2 * kPanelRows + kGap + kBottom;
    RgbImage image(width, height, Rgb{255, 255, 255});
    const int32_t lowerTop = kTop + kPanelRows + kGap;
    Text_Draw(image, kLeft, 6, "input", kInk, 2);
    Text_Draw(image, kLeft, kTop + kPanelRows + 8, "output", kInk, 2);
    drawPanel(image, top, kTop, floorDb);
    drawPanel(image, bottom, lowerTop, floorDb);
    const double nyquist = sampleRate / 2.0;
    drawFrequencyAxis(image, kTop, nyquist);
    drawFrequencyAxis(image, lowerTop, nyquist);
    drawTimeAxis(image, lowerTop + kPanelRows + 2, columns, static_cast<double>(before.size()) / sampleRate);
    drawLegend(image, kLeft + static_cast<int32_t>(columns) + 24, kTop, 2 * kPanelRows + kGap);
    return Png_WriteRgb(path, image, error);
}
