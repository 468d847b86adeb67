#pragma once
// Helpers of the end-to-end tests: running a program over files, reading
// packet records, decoding them with libopus and reading WAV files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace speak::testing {

// A fresh directory under the system's temporary one, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ProgramResult {
    int status = -1; // exit status, or -1 when the program did not exit
    std::vector<std::uint8_t> out;
    std::string err;
};

// Runs a program with `input` on its standard input, waiting at most
// `timeoutSeconds` before killing it.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input, int timeoutSeconds = 60);

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

// The records of a packet stream; an empty record is an end mark. Nothing
// when the stream ends inside a record.
std::optional<std::vector<std::vector<std::uint8_t>>> parseRecords(const std::vector<std::uint8_t>& bytes);

// Decodes packets in order into 48 kHz mono samples; each packet must
// decode to exactly 960 samples, else `badPackets` counts it.
struct Decoded {
    std::vector<float> samples;
    int badPackets = 0;
};
Decoded decodePackets(const std::vector<std::vector<std::uint8_t>>& packets);

struct Wave {
    double sampleRate = 0;
    std::vector<float> samples; // the first channel
};
// A 16-bit PCM WAV file (its data chunk may claim more than there is).
std::optional<Wave> readWave(const std::vector<std::uint8_t>& bytes);

// English sentences for hearing speech back.
extern const std::vector<std::string> englishSentences;

// What nubra-speech (`program`) hears in packet records as nubra-speak
// writes them (English, end marks and all): its final texts, joined by
// spaces; nothing when it fails.
std::optional<std::string> hear(const std::string& program, const std::vector<std::uint8_t>& records);

// Word error rate: edits (substitutions, insertions, deletions) over the
// reference's word count, words compared in lower case without punctuation.
double wordErrorRate(const std::string& reference, const std::string& heard);

// Seconds from the first to the last sample above `threshold` in magnitude.
double audibleSeconds(const std::vector<float>& samples, double sampleRate, float threshold = 0.02f);

} // namespace speak::testing
