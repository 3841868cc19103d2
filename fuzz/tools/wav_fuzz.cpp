// libFuzzer entry: arbitrary bytes as a WAV file for the tools' reader, in both layouts. A
// file it accepts must give whole sample frames of the channel count it reports.
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    for (WavLayout layout : {WavLayout::kMono, WavLayout::kInterleaved}) {
        WavAudio audio;
        std::string error;
        if (!Wav_Read(file.path(), audio, error, layout)) {
            if (error.empty()) {
                abort();  // a refusal always says why
            }
            continue;
        }
        if (audio.channels == 0 || audio.sampleRate == 0 || audio.interleaved.size() % audio.channels != 0 ||
            audio.mono.size() * 2 > size || audio.interleaved.size() * 2 > size) {
            abort();
        }
    }
    return 0;
}
