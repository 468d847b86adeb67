#include "SpeechReader.hpp"

#include "SpeechError.hpp"
#include "audio/AudioConverter.hpp"
#include "recognizer/RecognizerFiles.hpp"

#include <nlohmann/json.hpp>

#include <future>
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

std::size_t milliseconds(const AnalyzerInput& input) {
    const AudioBuffer& buffer = input.buffer;
    return static_cast<std::size_t>(static_cast<double>(buffer.samples.size()) * 1000 /
                                    (buffer.format.sampleRate * buffer.format.channels));
}

ReadWake makeWake() {
    auto wake = ReadWake::make();
    if (!wake) throw recognitionFailure("no event descriptor for the reading thread");
    return std::move(*wake);
}

// The results task: every result of the transcriber becomes one line, in order. A line that
// cannot be made or written ends the task with that failure and, through `stop`, the run.
class ResultsTask {
public:
    using Encode = std::function<Bytes(const TranscriptionResult&)>;
    using Stop = std::function<void(std::exception_ptr)>;

    ResultsTask(std::shared_ptr<ResultQueue> results, std::function<void(ByteView)> write, Encode encode, Stop stop)
        : results_(std::move(results)),
          thread_([this, write = std::move(write), encode = std::move(encode), stop = std::move(stop)] {
              try {
                  while (auto result = results_->next()) write(encode(*result));
              } catch (...) {
                  failure_ = std::current_exception();
                  stop(failure_);
              }
          }) {}

    // Ends the results (if the analyzer has not) and waits for the task.
    ~ResultsTask() {
        results_->finish();
        if (thread_.joinable()) thread_.join();
    }
    ResultsTask(const ResultsTask&) = delete;
    ResultsTask& operator=(const ResultsTask&) = delete;

    // Waits for the last line; throws the task's failure.
    void wait() {
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::shared_ptr<ResultQueue> results_;
    std::exception_ptr failure_; // written by the task before it ends, read after the join
    std::jthread thread_;
};

} // namespace

std::optional<Locale> SpeechReader::locale(const std::string& language, std::span<const Locale> supported) {
    return chooseLocale(Locale::make(language), supported);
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
    std::string text;
    try {
        text = object.dump(); // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception& error) {
        throw recognitionFailure(std::string("line not encoded: ") + error.what());
    }
    return Bytes(text.begin(), text.end());
}

std::shared_ptr<InputQueue> SoundReader::makeQueue() {
    return std::make_shared<InputQueue>(readAheadMilliseconds, milliseconds);
}

SoundReader::SoundReader(int from, std::shared_ptr<InputQueue> queue, SoundCutter cutter, Conversion convert,
                         Drain drain)
    : queue_(std::move(queue)), wake_(makeWake()),
      thread_([this, from, cutter = std::move(cutter), convert = std::move(convert),
               drain = std::move(drain)](std::stop_token stop) mutable {
          try {
              while (!stop.stop_requested()) {
                  std::optional<Bytes> chunk = readAvailable(from, cutter.readLimit(), wake_);
                  if (!chunk) return; // stopped
                  if (chunk->empty()) {
                      if (auto rest = drain())
                          if (!queue_->push(std::move(*rest))) return;
                      break;
                  }
                  Bytes samples = cutter.samples(*chunk);
                  if (auto input = convert(samples))
                      if (!queue_->push(std::move(*input))) return; // the analyzer is gone
              }
              queue_->finish();
          } catch (...) {
              queue_->finish(std::current_exception());
          }
      }) {}

SoundReader::~SoundReader() {
    thread_.request_stop();
    wake_.signal();
    queue_->finish(); // a thread waiting for room drops its input
}

void SpeechReader::run(int input) const {
    auto chosen = locale(settings.language, locales);
    if (!chosen) throw SpeechFailure(SpeechError::unsupportedLanguage);

    bool times = settings.timed();
    DictationTranscriber transcriber(*chosen, {.audioTimeRange = times});

    // The models are installed with the package; there is nothing to download.

    auto inputFormat = AudioFormat::make(AudioFormat::Sample::int16, settings.opus() ? 48000 : settings.sampleRate, 1);
    if (!inputFormat) throw SpeechFailure(SpeechError::invalidInput, "no input format");
    auto bestFormat = SpeechAnalyzer::bestAvailableAudioFormat(transcriber, *inputFormat);
    if (!bestFormat) throw SpeechFailure(SpeechError::invalidInput, "no recogniser format");
    auto converter = AudioConverter::make(*inputFormat, *bestFormat);
    if (!converter) throw SpeechFailure(SpeechError::invalidInput, "no converter");

    SpeechAnalyzer analyzer(transcriber, models());
    AnalysisContext context;
    context.contextualStrings[ContextualStringsTag::general] = settings.words;
    analyzer.setContext(context);

    std::shared_ptr<InputQueue> inputs = SoundReader::makeQueue();
    ResultsTask results(
        transcriber.results(), write,
        [times](const TranscriptionResult& result) {
            Line line{result.plainText(), result.isFinal, std::nullopt};
            if (times) line.words = words(result.text);
            return encode(line);
        },
        // A line that cannot be written stops the analyzer at its next input.
        [inputs](std::exception_ptr failure) { inputs->cancel(std::move(failure)); });

    std::optional<OpusDecoder> decoder;
    if (settings.opus()) {
        decoder = OpusDecoder::make(*inputFormat);
        if (!decoder) throw SpeechFailure(SpeechError::invalidInput, "no Opus decoder");
    }

    auto shared = std::make_shared<AudioConverter>(std::move(*converter));
    auto wrap = [](std::optional<AudioBuffer> buffer) -> std::optional<AnalyzerInput> {
        if (buffer) return AnalyzerInput{std::move(*buffer)};
        return std::nullopt;
    };
    // The resampler's last few milliseconds are drained at the end, so the end of the
    // final word reaches the recogniser too.
    SoundReader sound(
        input, inputs, SoundCutter(std::move(decoder)),
        [shared, wrap](const Bytes& samples) { return wrap(shared->convert(samples)); },
        [shared, wrap] { return wrap(shared->flush()); });

    if (auto last = analyzer.analyzeSequence(*inputs))
        analyzer.finalizeAndFinish(*last);
    else
        analyzer.cancelAndFinishNow();
    results.wait();
}

void transcribe() {
    // Without the runtime and the models there is no recogniser on this system.
    auto files = RecognizerFiles::find();
    if (!files) throw SpeechFailure(SpeechError::unsupportedSystem, "no recogniser files");
    // Found before the loading starts: loading the runtime sets a variable of the
    // environment, which the model store reads.
    std::vector<InstalledDecoder> decoders = installedDecoders(*files);
    std::vector<Locale> locales = localesOf(decoders);
    // The models load while the header is read.
    std::shared_future<std::shared_ptr<Models>> loading =
        std::async(std::launch::async, [files = *files, decoders = std::move(decoders)]() mutable {
            return loadModels(files, std::move(decoders));
        });
    SpeechSettings settings = SpeechSettings::read(STDIN_FILENO);
    SpeechReader reader{std::move(settings), [](ByteView line) { writeLine(line); },
                        [loading] { return loading.get(); }, std::move(locales)};
    reader.run(STDIN_FILENO);
}

} // namespace speech
