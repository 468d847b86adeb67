/*
 * Reads sentences line by line, has the voice speak each one and sends the audio on as encoded
 * packets. One encoder and one voice serve the whole run, and a sentence is finished before the
 * next line is read. Each buffer is encoded and written as it arrives, so output starts before the
 * sentence is fully synthesised.
 */
#include "Speaker.hpp"

#include "text/LineReader.hpp"
#include "audio/OpusEncoder.hpp"
#include "text/Sentence.hpp"
#include "voices/Voice.hpp"

#include "Support/PacketRecord.hpp"

#include <string>
#include <vector>

namespace speak {

namespace {

// Writes each packet as one record, at once; false when the output takes no
// more.
[[nodiscard]] bool send(int output, const std::vector<Packet>& packets) {
    for (const Packet& packet : packets) {
        if (!support::PacketRecord::write(output, packet)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<SpeakError> speakAll(std::unique_ptr<Synthesizer> synthesizer, int input, int output) {
    // Made first, so that a missing encoder is reported before the voice is warmed up.
    std::optional<OpusEncoder> encoder = OpusEncoder::make();
    if (!encoder) {
        return SpeakError::noEncoder;
    }
    Voice voice(std::move(synthesizer));
    voice.warmUp();

    LineReader lines(input);
    std::string line;
    while (true) {
        const LineReader::Status status = lines.next(line);
        if (status == LineReader::Status::end) {
            return std::nullopt;
        }
        if (status == LineReader::Status::failed) {
            return SpeakError::badInput;
        }
        const std::optional<Sentence> sentence = Sentence::decode(line);
        // One line that cannot be decoded ends the run; the lines after it are not read.
        if (!sentence) {
            return SpeakError::badInput;
        }
        line.clear();
        line.shrink_to_fit(); // a long line is not kept while it is spoken
        PcmStream stream = voice.read(sentence->text, sentence->language, sentence->rate);
        while (const std::optional<PcmBuffer> buffer = stream.next()) {
            if (!send(output, encoder->add(*buffer))) {
                return SpeakError::outputFailed; // dropping the stream stops the synthesis
            }
        }
        if (!send(output, encoder->finish())) {
            return SpeakError::outputFailed;
        }
        // An absent marksEnd counts as false. The empty packet follows the encoder's last packets,
        // so the mark closes the sentence.
        if (sentence->marksEnd.value_or(false) && !send(output, {Packet{}})) {
            return SpeakError::outputFailed;
        }
    }
}

} // namespace speak
