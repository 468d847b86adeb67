// Any bytes on nubra-speak's standard input: lines, then each line decoded
// as a sentence.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/LineReader.hpp"
#include "text/Sentence.hpp"

namespace {

// A decoded sentence holds valid UTF-8 (writing it out again must not fail)
// and reads back as itself.
void check(const speak::Sentence& sentence) {
    nlohmann::json document = {{"text", sentence.text}, {"language", sentence.language}};
    if (sentence.rate) document["rate"] = *sentence.rate;
    if (sentence.marksEnd) document["marksEnd"] = *sentence.marksEnd;
    std::string line;
    try {
        line = document.dump();
    } catch (const nlohmann::json::exception&) {
        std::abort();
    }
    const auto again = speak::Sentence::decode(line);
    if (!again || again->text != sentence.text || again->language != sentence.language ||
        again->rate != sentence.rate || again->marksEnd != sentence.marksEnd) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto sentence = speak::Sentence::decode(bytes)) check(*sentence);

    static const int fd = memfd_create("speak-lines", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();

    speak::LineReader reader(fd);
    std::string line;
    std::size_t taken = 0;
    speak::LineReader::Status status;
    while ((status = reader.next(line)) == speak::LineReader::Status::line) {
        // A line never holds its line feed, and lines never hold more than the input.
        if (line.find('\n') != std::string::npos) std::abort();
        taken += line.size();
        if (taken > size) std::abort();
        if (const auto sentence = speak::Sentence::decode(line)) check(*sentence);
    }
    if (status != speak::LineReader::Status::end) std::abort();
    return 0;
}
