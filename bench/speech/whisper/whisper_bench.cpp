// Transcribes the clips of a list with one variant of the model, on this thread:
//   whisper_bench RUNTIME_LIBRARY ENCODER DECODER LANGUAGE LIST [PROMPT]
// with the other model files from the model store. LIST has one 16-bit PCM WAV file (any
// rate) a line. Prints "PATH<TAB>TRANSCRIPT" a clip, then processor seconds per audio
// second and per clip (loading apart), the loading time and the peak resident memory.

#include "SpeechClips.hpp"
#include "WhisperModel.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

double processorSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakKibibytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    using namespace speech::whisper;
    if (argc < 6) {
        std::cerr << "usage: whisper_bench RUNTIME ENCODER DECODER LANGUAGE LIST [PROMPT]\n";
        return 2;
    }
    std::optional<WhisperFiles> files = WhisperFiles::find(support::ModelStore::fromEnvironment());
    if (!files) {
        std::cerr << "whisper_bench: the model is not in the store\n";
        return 1;
    }
    files->encoder = argv[2];
    files->decoder = argv[3];
    std::string language = argv[4];
    std::string prompt = argc > 6 ? argv[6] : "";
    try {
        support::onnx::Runtime runtime(argv[1]);
        double before = processorSeconds();
        WhisperModel model(runtime, *files);
        double loading = processorSeconds() - before;

        std::ifstream list(argv[5]);
        std::string line;
        double audio = 0;
        double working = 0;
        std::size_t calls = 0;
        while (std::getline(list, line)) {
            if (line.empty()) continue;
            std::optional<std::vector<float>> samples = clips::readWav(line);
            if (!samples) {
                std::cerr << "whisper_bench: cannot read " << line << "\n";
                return 1;
            }
            double start = processorSeconds();
            Transcript transcript = model.transcribe(*samples, language, prompt);
            working += processorSeconds() - start;
            ++calls;
            audio += static_cast<double>(samples->size()) / WhisperModel::sampleRate;
            std::printf("%s\t%s\n", line.c_str(), transcript.text.c_str());
            std::fflush(stdout);
        }
        std::printf("audio_s %.1f cpu_per_audio_s %.3f cpu_per_call_s %.3f load_s %.2f peak_mib %.0f\n", audio,
                    audio > 0 ? working / audio : 0.0, calls > 0 ? working / static_cast<double>(calls) : 0.0, loading,
                    static_cast<double>(peakKibibytes()) / 1024);
    } catch (const std::exception& failure) {
        std::cerr << "whisper_bench: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
