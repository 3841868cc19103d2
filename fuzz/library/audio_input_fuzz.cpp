// libFuzzer entry: a mixer of a fuzzed rate and frame size, with a plain and an enhanced source
// fed buffers of arbitrary formats (rates, channel counts, lengths, contents). Nothing may read
// outside the buffer it is given; every queued frame is released with the mixer (LeakSanitizer).
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tavo/tavo_audio.h"

namespace {

const int32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

int32_t fuzzRate(FuzzInput &in) {
    const uint32_t pick = in.Below(12);
    if (pick < 8) {
        return kRates[pick];
    }
    return in.Int32();  // anything at all, also 0, negative and huge
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in{data, size};
    const AudioProcParam param = {0, kRates[in.Below(8)], 1, static_cast<int32_t>(2 * (1 + in.Below(4800)))};
    AudioObj *mixer = Tavo_AudioProc_CreateObj(&param);
    if (mixer == nullptr) {
        return 0;
    }
    ChildAudioObj *sources[2] = {Tavo_AudioChildProc_CreateObj(mixer, 0), Tavo_AudioChildProc_CreateObj(mixer, 1)};
    for (int calls = 0; in.size > 0 && calls < 64; ++calls) {
        ChildAudioObj *source = sources[in.Below(2)];
        AudioFrame frame = {};
        frame.sampleRate = fuzzRate(in);
        frame.channels = static_cast<int32_t>(in.Below(10)) - 1;  // -1 to 8
        const size_t bytes = in.Chunk(in.Below(8192));
        // The buffer holds exactly `bytes`: ASan sees any read past it.
        std::vector<uint8_t> pcm(in.data, in.data + bytes);
        in.Skip(bytes);
        frame.data = pcm.empty() ? nullptr : pcm.data();
        frame.len = static_cast<int32_t>(bytes);
        if (in.Below(16) == 0) {
            frame.len = -frame.len;
        }
        Tavo_AudioChildProcFrame(source, &frame);
        if (in.Below(32) == 0) {
            Tavo_AudioChildProc_SetVolume(source, in.Int32());
        }
    }
    Tavo_AudioProc_DelObj(mixer);  // deletes the sources with their queues
    return 0;
}
