// The Windows build's reader: 16-bit PCM WAV through the tools' WAV reader.
#include "enhance_input.h"

#include "wav_file.h"

bool Enhance_ReadMono(const std::string &path, MonoAudio &audio, std::string &error) {
    WavAudio wav;
    if (!Wav_Read(path, wav, error)) {
        return false;
    }
    audio.mono = std::move(wav.mono);
    audio.sampleRate = wav.sampleRate;
    audio.channels = wav.channels;
    return true;
}
