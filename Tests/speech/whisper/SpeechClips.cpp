/*
 * Turns WAV files into 16 kHz mono samples and scores transcripts by word edit distance. Reading
 * walks the file's chunks, takes the format from one and the samples from a later one, then passes
 * them through the streaming resampler. Scoring splits both texts into lower-case words and counts
 * the fewest edits between the two lists. The functions share no state, so they can be called in
 * any order.
 */
#include "SpeechClips.hpp"

#include "Support/Resampler.hpp"
#include "Support/Utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace speech::whisper::clips {

namespace {

// Starts at the last byte, the highest: 0x80 0x3E gives 0x3E80 = 16000. The result holds at most
// four bytes.
std::uint32_t little(const unsigned char* at, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

char32_t lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // É (0xC9) becomes é (0xE9). 0xD7 is the multiplication sign, which has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F && c % 2 == 0 && c != 0x130 && c != 0x138) return c + 1;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    // These Cyrillic capitals lie 80 below their small letters: Ё (0x401) becomes ё (0x451).
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

bool isWordCharacter(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c < 0xC0 || c == 0xD7 || c == 0xF7) return false;
    // Cuts out blocks of punctuation and symbols, so the curly apostrophe (0x2019) and the
    // ellipsis (0x2026) split words as their ASCII forms do.
    return !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFF20);
}

} // namespace

std::vector<float> resample(const std::vector<float>& samples, double from, double to) {
    if (from == to) return samples;
    std::optional<support::Resampler> resampler =
        support::Resampler::make(from, to, 1, support::Resampler::Sample::Float32, support::Resampler::Sample::Float32);
    if (!resampler) return {};
    std::vector<float> out(resampler->outputCapacity(samples.size()));
    std::optional<std::size_t> made = resampler->process(samples.data(), samples.size(), out.data(), out.size());
    if (!made) return {};
    out.resize(*made);
    std::vector<float> rest(1024);
    // Drains the samples the filter still holds, up to 1024 at a time, until a flush yields none.
    for (;;) {
        std::optional<std::size_t> flushed = resampler->flush(rest.data(), rest.size());
        if (!flushed || *flushed == 0) break;
        out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*flushed));
    }
    return out;
}

std::optional<std::vector<float>> readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = little(bytes.data() + at + 4, 4);
        std::size_t body = at + 8;
        // Clamped to the bytes present, so a data chunk cut short still gives the samples it has.
        std::size_t length = std::min<std::size_t>(size, bytes.size() - body);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && length >= 16) {
            // Format tag 1 is plain PCM; 16 is the bits per sample.
            if (little(bytes.data() + body, 2) != 1 || little(bytes.data() + body + 14, 2) != 16) return std::nullopt;
            channels = little(bytes.data() + body + 2, 2);
            rate = little(bytes.data() + body + 4, 4);
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // The format chunk has to come before the data, since the frame size depends on it.
            if (rate == 0 || channels == 0) return std::nullopt;
            std::vector<float> samples;
            // Steps over whole frames and reads the first sample of each: stereo moves on 4 bytes
            // and uses 2.
            for (std::size_t i = body; i + 2 * channels <= body + length; i += 2 * channels)
                samples.push_back(static_cast<float>(static_cast<std::int16_t>(little(bytes.data() + i, 2))) /
                                  32768.0f);
            return resample(samples, rate, 16000);
        }
        // Chunks are padded to an even length: a size of 5 takes up 6 bytes. The declared size is
        // used here, so an overlong chunk ends the loop.
        at = body + size + (size % 2);
    }
    return std::nullopt;
}

std::vector<std::string> scoredWords(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char32_t c : support::decodeUtf8(text)) {
        if (isWordCharacter(c)) {
            support::appendUtf8(word, lower(c));
        } else if (!word.empty()) {
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// Edit distance over words with a single row. "a b" against "a c" takes the row from 0 1 2 to 1 0
// 1 to 2 1 1, and its last entry gives 1 edit in 2 words.
Errors wordErrors(std::string_view reference, std::string_view hypothesis) {
    std::vector<std::string> said = scoredWords(reference);
    std::vector<std::string> heard = scoredWords(hypothesis);
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= said.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            // Saved before it is overwritten, as the next column needs the previous row's value as
            // its diagonal.
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (said[i - 1] == heard[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return Errors{row[heard.size()], said.size()};
}

} // namespace speech::whisper::clips
