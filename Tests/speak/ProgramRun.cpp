/*
 * Runs programs as child processes and turns their raw output into values that tests can compare.
 * runProgram passes standard input, output and error through files in a TempDir and hands back the
 * exit status with the bytes. Packet bytes go through parseRecords to decodePackets, whose samples
 * audibleSeconds can measure. hear feeds the same kind of bytes to a transcriber through
 * runProgram, and wordErrorRate scores the resulting text against a reference. Packet and WAV
 * bytes that break their format come back as an empty optional.
 */
#include "ProgramRun.hpp"

#include <nlohmann/json.hpp>
#include <opus.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace speak::testing {

// The process id and a random number keep test processes that run side by side out of each other's
// directory.
TempDir::TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("speak-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code to fill, a failed removal is not thrown; an exception leaving a
    // destructor would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty, just like one without content.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Files carry the streams instead of pipes, so a program with much output cannot block on a full
// pipe while this function merely waits for its end.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds) {
    TempDir dir;
    const auto inPath = dir.path() / "in";
    const auto outPath = dir.path() / "out";
    const auto errPath = dir.path() / "err";
    // The unnamed stream is closed at the end of this statement, so the input is complete before
    // the program opens it.
    std::ofstream(inPath, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers lead into the strings of argv, and the null added last marks the end of the
    // list.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // The first argument must be a path, as posix_spawn does not search PATH.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult run;
    if (spawned != 0) {
        run.err = "spawn failed";
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    // waitpid gives 0 while the program runs. After a kill the second waitpid blocks until the
    // process is reaped, so none is left behind.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An end by signal, the SIGKILL above included, is reported as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outPath);
    const auto err = readFile(errPath);
    run.err.assign(err.begin(), err.end());
    return run;
}

std::optional<std::vector<std::vector<std::uint8_t>>> parseRecords(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::vector<std::uint8_t>> records;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 2) {
            return std::nullopt;
        }
        // The length is two bytes, high byte first: 0x01 0x02 announces 258 bytes. A length of
        // zero is valid and adds an empty record.
        const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
        at += 2;
        if (bytes.size() - at < length) {
            return std::nullopt;
        }
        records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return records;
}

Decoded decodePackets(const std::vector<std::vector<std::uint8_t>>& packets) {
    struct Release {
        void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
    };
    int error = OPUS_OK;
    // One decoder serves the whole sequence, because Opus carries state from one packet to the
    // next.
    std::unique_ptr<OpusDecoder, Release> decoder(opus_decoder_create(48'000, 1, &error));
    Decoded decoded;
    // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last.
    std::vector<float> frame(5760);
    for (const auto& packet : packets) {
        const int count = opus_decode_float(decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                                            frame.data(), static_cast<int>(frame.size()), 0);
        // 960 samples are 20 ms. An empty record does not decode to that length here, so each end
        // mark passed in counts as bad.
        if (count != 960 || packet.size() > 1500) {
            ++decoded.badPackets;
        }
        if (count > 0) {
            decoded.samples.insert(decoded.samples.end(), frame.begin(), frame.begin() + count);
        }
    }
    return decoded;
}

std::optional<Wave> readWave(const std::vector<std::uint8_t>& bytes) {
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    Wave wave;
    unsigned channels = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = u32(at + 4);
        // Offsets count from the start of the chunk: 8 holds the format tag, 1 for PCM, 10 the
        // channel count, 12 the sample rate and 22 the bits per sample.
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            channels = u16(at + 10);
            wave.sampleRate = u32(at + 12);
            if (u16(at + 8) != 1 || u16(at + 22) != 16) {
                return std::nullopt;
            }
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // Without a format chunk before the data, the width of a frame is unknown.
            if (channels == 0) {
                return std::nullopt;
            }
            // The claimed size is cut to the bytes there are, and the loop's bound drops an
            // incomplete last frame.
            const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + std::size_t{size});
            // Each step passes a whole frame, 4 bytes for stereo, and reads only its first sample.
            for (std::size_t i = at + 8; i + 2 * channels <= end; i += 2 * channels) {
                wave.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(i))) / 32768.0f);
            }
            return wave;
        }
        // Chunks are padded to an even length, which their size leaves out: a size of 5 moves on
        // by 14 bytes.
        at += 8 + std::size_t{size} + (size & 1);
    }
    return std::nullopt;
}

// Quiet stretches between loud samples count as well: loud samples at 100 and 579 span 480, which
// is 0.01 s at 48 kHz. If first stays at its starting value, no sample was loud enough and the
// result is 0.
double audibleSeconds(const std::vector<float>& samples, double sampleRate, float threshold) {
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first >= samples.size() ? 0 : static_cast<double>(last - first + 1) / sampleRate;
}

const std::vector<std::string> englishSentences = {
    "Hello there, the weather is fine today.",
    "Please call me tomorrow morning.",
    "I would like a cup of coffee.",
    "The meeting starts at ten o'clock.",
    "We need to buy some bread and milk.",
    "My brother lives in a small house near the river.",
    "Can you send me the report before lunch?",
    "Thank you very much for your help.",
};

std::optional<std::string> hear(const std::string& program, const std::vector<std::uint8_t>& records) {
    // The records go to the transcriber unchanged, end marks included.
    const std::string settings = R"({"language":"en-US","sampleRate":48000,"isOpus":true,"words":[]})";
    std::string header(4, '\0');
    // The settings' length goes into the low two bytes, high byte first, and the upper two stay
    // zero. The 64 characters here give 0, 0, 0, 64.
    header[2] = static_cast<char>(settings.size() >> 8);
    header[3] = static_cast<char>(settings.size() & 0xFF);
    const ProgramResult read =
        runProgram({program}, header + settings + std::string(records.begin(), records.end()), 120);
    // A failed run gives nothing, which differs from the empty string of a run that heard no
    // words.
    if (read.status != 0) {
        return std::nullopt;
    }
    std::string heard;
    std::istringstream lines(std::string(read.out.begin(), read.out.end()));
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that is not JSON becomes a discarded value, which is no
        // object and is passed over. Results not marked final are skipped too.
        const auto result = nlohmann::json::parse(line, nullptr, false);
        if (result.is_object() && result.value("final", false)) {
            heard += result.value("text", std::string()) + " ";
        }
    }
    return heard;
}

namespace {

// Characters other than letters, digits and apostrophes become spaces, so "ten o'clock." gives the
// two words ten and o'clock.
std::vector<std::string> words(const std::string& text) {
    std::string plain;
    for (const char c : text) {
        plain += std::isalnum(static_cast<unsigned char>(c)) || c == '\'' ? static_cast<char>(std::tolower(c)) : ' ';
    }
    std::istringstream stream(plain);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

} // namespace

double wordErrorRate(const std::string& referenceText, const std::string& heardText) {
    const std::vector<std::string> reference = words(referenceText);
    const std::vector<std::string> heard = words(heardText);
    // One row of the edit distance table is enough: row[j] holds the edits that turn the reference
    // words taken so far into the first j heard words. Before any reference word that is j
    // insertions.
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t above = row[j];
            // The choices are a deletion, an insertion, and a match or substitution. diagonal
            // keeps the previous row's value at j - 1, which has been overwritten by now. For "a
            // b" against "a" the row goes from 0 1 to 1 0 to 2 1: one edit, a rate of 0.5.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // The reference needs at least one word, being the divisor. Many insertions can take the rate
    // above 1.
    return static_cast<double>(row[heard.size()]) / static_cast<double>(reference.size());
}

} // namespace speak::testing
