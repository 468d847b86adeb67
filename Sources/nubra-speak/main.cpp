// nubra-speak: speaks JSON sentences read line by line from standard input
// and writes their audio to standard output as length-prefixed Opus packets,
// each sentence optionally followed by an end mark.

#include "LineReader.hpp"
#include "OpusEncoder.hpp"
#include "PacketRecord.hpp"
#include "Sentence.hpp"
#include "SpeakError.hpp"
#include "Voice.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace speak {

namespace {

[[noreturn]] void fail(SpeakError error) {
    const std::string_view text = word(error);
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(1);
}

// Standard output carries packet records and nothing else: the records go
// to a descriptor of their own, and descriptor 1 is pointed at /dev/null so
// that no library can write text into the stream.
int takeOutput() {
    const int output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (output < 0) {
        return STDOUT_FILENO;
    }
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDOUT_FILENO);
        ::close(nothing);
    }
    return output;
}

// Writes each packet as one record; ends the process when the reader of
// standard output has gone.
void send(int output, const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) {
        if (!PacketRecord::write(output, packet)) {
            std::_Exit(1);
        }
    }
}

} // namespace

// The main sequence: encoder, voice and warm-up, then sentence after sentence
// until the end of input.
int run() {
    // Standard output is set aside before any library starts.
    const int output = takeOutput();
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
