// Any bytes at the start of the transcriber's standard input: the length
// prefix and the settings document.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "SpeechError.hpp"
#include "stream/SpeechSettings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = std::span<const std::uint8_t>(data, size);
    (void)speech::SpeechSettings::decode(document);

    static const int fd = memfd_create("speech-header", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
    try {
        (void)speech::SpeechSettings::read(fd);
    } catch (const speech::SpeechFailure&) {}
    return 0;
}
