#include "enhance_input.h"

#include <cmath>

#include "media_input.h"

// The input as tavo-demo reads its audio files (the media layer, libswresample's mix-down of
// more than two channels to stereo), then mono: the rounded mean of the two.
bool Enhance_ReadMono(const std::string &path, MonoAudio &audio, std::string &error) {
    MediaInputSettings settings;
    settings.target = path;
    settings.video = false;
    settings.audio = true;
    settings.audioRate = 0;  // the stream's own
    MediaInput input;
    if (!input.Open(settings, error)) {
        return false;
    }
    audio.sampleRate = static_cast<uint32_t>(input.audioRate());
    audio.channels = input.sourceChannels();
    const size_t channels = static_cast<size_t>(input.audioChannels());
    for (;;) {
        MediaInput::Unit unit;
        const MediaInput::Read read = input.Next(unit, error);
        if (read == MediaInput::Read::kEnd) {
            return true;
        }
        if (read != MediaInput::Read::kAudio) {
            return false;
        }
        for (size_t i = 0; i + channels <= unit.samples.size(); i += channels) {
            const int16_t *frame = &unit.samples[i];
            audio.mono.push_back(channels == 1 ? frame[0]
                                               : static_cast<int16_t>(std::lround((frame[0] + frame[1]) / 2.0)));
        }
    }
}
