// nubra-speak: speaks JSON sentences read line by line from standard input
// and writes their audio to standard output as length-prefixed Opus packets,
// each sentence optionally followed by an end mark.

#include "LineReader.hpp"
#include "OpusEncoder.hpp"
#include "Support/PacketRecord.hpp"
#include "Sentence.hpp"
#include "SpeakError.hpp"
#include "Voice.hpp"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

namespace speak {

namespace {

// Where the failure word goes: standard error, set aside by `takeStreams`.
int errorStream = STDERR_FILENO;

[[noreturn]] void fail(SpeakError error) {
    const std::string_view text = word(error);
    [[maybe_unused]] const ssize_t written = ::write(errorStream, text.data(), text.size());
    std::_Exit(1);
}

// A private duplicate of a standard descriptor, which itself then points at
// /dev/null; the descriptor itself when it cannot be duplicated.
int setAside(int standard) {
    const int own = ::fcntl(standard, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        return standard;
    }
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, standard);
        ::close(nothing);
    }
    return own;
}

// Standard output carries packet records and nothing else, standard error
// the failure word and nothing else; the speech engines print notes of their
// own ("Full dictionary is not installed for ...") on either. So both go to
// descriptors of their own, and descriptors 1 and 2 are pointed at /dev/null.
// Sanitizer reports, in builds that have them, still reach standard error.
int takeStreams() {
    const int output = setAside(STDOUT_FILENO);
    errorStream = setAside(STDERR_FILENO);
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(errorStream)));
#endif
    return output;
}

// Writes each packet as one record; ends the process when the reader of
// standard output has gone.
void send(int output, const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) {
        if (!support::PacketRecord::write(output, packet)) {
            std::_Exit(1);
        }
    }
}

} // namespace

// The main sequence: encoder, voice and warm-up, then sentence after sentence
// until the end of input.
int run() {
    // The standard streams are set aside before any library starts.
    const int output = takeStreams();
    std::optional<OpusEncoder> encoder = OpusEncoder::make();
    if (!encoder) {
        fail(SpeakError::noEncoder);
    }
    Voice voice(std::make_unique<Synthesizer>());
    voice.warmUp();

    LineReader input(STDIN_FILENO);
    std::string line;
    while (true) {
        const LineReader::Status status = input.next(line);
        if (status == LineReader::Status::end) {
            return 0;
        }
        if (status == LineReader::Status::failed) {
            fail(SpeakError::badInput);
        }
        const std::optional<Sentence> sentence = Sentence::decode(line);
        if (!sentence) {
            fail(SpeakError::badInput);
        }
        const PcmStream stream = voice.read(sentence->text, sentence->language, sentence->rate);
        while (const std::optional<PcmBuffer> buffer = stream->next()) {
            send(output, encoder->add(*buffer));
        }
        send(output, encoder->finish());
        if (sentence->marksEnd.value_or(false)) {
            send(output, {Packet{}});
        }
    }
}

} // namespace speak

int main() {
    return speak::run();
}
