#include "SpeechReader.hpp"

#include "AudioConverter.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <thread>
#include <unistd.h>

namespace speech {

namespace {

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// Every result of the transcriber becomes one line, in order.
std::future<void> startResultsTask(std::shared_ptr<AsyncStream<TranscriptionResult>> results, bool times,
                                   std::function<void(std::span<const std::byte>)> write,
                                   std::function<Bytes(const TranscriptionResult&, bool)> encode) {
    std::promise<void> done;
    std::future<void> completion = done.get_future();
    std::thread([results = std::move(results), times, write = std::move(write), encode = std::move(encode),
                 done = std::move(done)]() mutable {
        try {
            while (auto result = results->next()) write(encode(*result, times));
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    }).detach();
    return completion;
}

// Audio read ahead of the recogniser, in milliseconds: beyond it the reading thread waits,
// so input pushed faster than it is recognised waits in the pipe instead of in memory.
constexpr std::size_t readAheadMilliseconds = 8000;

std::size_t milliseconds(const AnalyzerInput& input) {
    const AudioBuffer& buffer = input.buffer;
    return static_cast<std::size_t>(static_cast<double>(buffer.samples.size()) * 1000 /
                                    (buffer.format.sampleRate * buffer.format.channels));
}

} // namespace

std::optional<Locale> SpeechReader::locale(const std::string& language) {
    Locale requested = Locale::make(language);
    if (auto supported = DictationTranscriber::supportedLocale(requested)) return supported;
    for (Locale& supported : DictationTranscriber::supportedLocales())
        if (supported.languageCode == requested.languageCode) return std::move(supported);
    return std::nullopt;
}

std::vector<SpeechReader::Word> SpeechReader::words(const std::vector<TextRun>& in) {
    std::vector<Word> out;
    for (const TextRun& run : in) {
        if (!run.audioTimeRange) continue;
        out.push_back({trimmed(run.text), run.audioTimeRange->start, run.audioTimeRange->end()});
    }
    return out;
}

Bytes SpeechReader::encode(const Line& line) {
    nlohmann::ordered_json object;
    object["text"] = line.text;
    object["final"] = line.final;
    if (line.words) {
        object["words"] = nlohmann::ordered_json::array();
        for (const Word& word : *line.words) {
            nlohmann::ordered_json entry;
            entry["text"] = word.text;
            entry["start"] = word.start;
            entry["end"] = word.end;
            object["words"].push_back(std::move(entry));
        }
    }
    std::string text = object.dump(); // throws on text that is not UTF-8
    auto bytes = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(bytes, bytes + text.size());
}

std::shared_ptr<AsyncStream<AnalyzerInput>> SpeechReader::sound(int from, SoundCutter cutter, Conversion convert,
                                                                Drain drain) {
    auto stream = std::make_shared<AsyncStream<AnalyzerInput>>(readAheadMilliseconds, milliseconds);
    std::thread([stream, from, cutter = std::move(cutter), convert = std::move(convert),
                 drain = std::move(drain)]() mutable {
        try {
            for (;;) {
                Bytes chunk = readAvailable(from, cutter.readLimit());
                if (chunk.empty()) {
                    if (auto rest = drain()) stream->yield(std::move(*rest));
                    break;
                }
                Bytes samples = cutter.samples(chunk);
                if (auto input = convert(samples)) stream->yield(std::move(*input));
            }
            stream->finish();
        } catch (...) {
            stream->finish(std::current_exception());
        }
    }).detach();
    return stream;
}

void SpeechReader::run(int input) const {
    auto chosen = locale(settings.language);
    if (!chosen) throw SpeechFailure(SpeechError::unsupportedLanguage);

    bool times = settings.timed();
    DictationTranscriber transcriber(*chosen, {.audioTimeRange = times});

    // The models are installed with the package; there is nothing to download.

    auto inputFormat =
        AudioFormat::make(AudioFormat::Sample::int16, settings.opus() ? 48000 : settings.sampleRate, 1, true);
    if (!inputFormat) throw SpeechFailure(SpeechError::invalidInput);
    auto bestFormat = SpeechAnalyzer::bestAvailableAudioFormat(transcriber, *inputFormat);
    if (!bestFormat) throw SpeechFailure(SpeechError::invalidInput);
    auto converter = AudioConverter::make(*inputFormat, *bestFormat);
    if (!converter) throw SpeechFailure(SpeechError::invalidInput);

    SpeechAnalyzer analyzer(transcriber, recognizer());
    AnalysisContext context;
    context.contextualStrings[ContextualStringsTag::general] = settings.words;
    analyzer.setContext(context);

    auto results =
        startResultsTask(transcriber.results(), times, write, [](const TranscriptionResult& result, bool timed) {
            Line line{result.plainText(), result.isFinal, std::nullopt};
            if (timed) line.words = words(result.text);
            return encode(line);
        });

    std::optional<OpusDecoder> decoder;
    if (settings.opus()) {
        decoder = OpusDecoder::make(*inputFormat);
        if (!decoder) throw SpeechFailure(SpeechError::invalidInput);
    }
    SoundCutter cutter(std::move(decoder));

    auto shared = std::make_shared<AudioConverter>(std::move(*converter));
    auto wrap = [](std::optional<AudioBuffer> buffer) -> std::optional<AnalyzerInput> {
        if (buffer) return AnalyzerInput{std::move(*buffer)};
        return std::nullopt;
    };
    // The resampler's last few milliseconds are drained at the end, so the end of the
    // final word reaches the recogniser too.
    auto stream = sound(
        input, std::move(cutter), [shared, wrap](const Bytes& samples) { return wrap(shared->convert(samples)); },
        [shared, wrap] { return wrap(shared->flush()); });

    if (auto last = analyzer.analyzeSequence(*stream))
        analyzer.finalizeAndFinish(*last);
    else
        analyzer.cancelAndFinishNow();
    results.get();
}

void transcribe() {
    // Without the runtime and the models there is no recogniser on this system.
    auto files = RecognizerFiles::find();
    if (!files) throw SpeechFailure(SpeechError::unsupportedSystem);
    // The models load while the header is read.
    std::shared_future<std::shared_ptr<Recognizer>> loading =
        std::async(std::launch::async, [files = *files] { return loadRecognizer(files); });
    SpeechSettings settings = SpeechSettings::read(STDIN_FILENO);
    SpeechReader reader{std::move(settings), [](std::span<const std::byte> line) { writeLine(line); },
                        [loading] { return loading.get(); }};
    reader.run(STDIN_FILENO);
}

} // namespace speech
