// Test helper: turns 16-bit mono PCM into length-prefixed Opus records (48 000 Hz,
// 20 ms packets) and records back into PCM at a chosen rate.
//
//   opus_records encode RATE < pcm > records
//   opus_records decode RATE < records > pcm
//   opus_records resample FROM TO < pcm > pcm

#include <opus.h>
#include <soxr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Blocks until standard input ends, so no output is written before the whole input is in memory.
// Empty input gives an empty vector.
std::vector<char> readAll() {
    return std::vector<char>(std::istreambuf_iterator<char>(std::cin), {});
}

// Streaming conversion at high quality, flushed at the end.
std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, double from, double to) {
    if (from == to) return in;
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER; // the same records from the same clip, run after run
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::unique_ptr<soxr, void (*)(soxr_t)> s(soxr_create(from, to, 1, &error, &io, &quality, nullptr), soxr_delete);
    if (error) {
        std::cerr << "resampling failed\n";
        std::exit(1);
    }
    // Scaled length plus 4096 samples of slack: 8000 samples going from 8000 to 48000 Hz get 48
    // 000 + 4096. The vector does not grow later, so every write below is bounded by what is left
    // of it.
    std::vector<std::int16_t> out(static_cast<std::size_t>(static_cast<double>(in.size()) * to / from) + 4096);
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(s.get(), in.data(), in.size(), &used, out.data(), out.size(), &made);
    std::size_t total = made;
    // The filter holds back its last samples until a null input marks the end. Without this drain
    // the clip would lose its tail. A call that makes nothing, or a full buffer, ends it.
    do {
        soxr_process(s.get(), nullptr, 0, nullptr, out.data() + total, out.size() - total, &made);
        total += made;
    } while (made > 0 && total < out.size());
    out.resize(total);
    return out;
}

// Lets unique_ptr release the codec state through the library's own call, also on the early
// returns.
struct EncoderRelease {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

struct DecoderRelease {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

int encode(double rate) {
    std::vector<char> bytes = readAll();
    // An odd last byte is dropped by the division. The copy keeps the machine's own byte order.
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    pcm = resample(pcm, rate, 48000);
    int error = 0;
    std::unique_ptr<OpusEncoder, EncoderRelease> encoder(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK) return 1;
    opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(32000));
    constexpr std::size_t frame = 960;
    // The encoder takes whole frames, so the end is padded with silence: 1000 samples become 1959
    // / 960 * 960 = 1920. Empty input stays empty and writes no records.
    pcm.resize((pcm.size() + frame - 1) / frame * frame, 0);
    unsigned char packet[4000];
    for (std::size_t at = 0; at < pcm.size(); at += frame) {
        opus_int32 n = opus_encode(encoder.get(), pcm.data() + at, frame, packet, sizeof packet);
        if (n < 0) return 1;
        // High byte first: a packet of 300 bytes gets the prefix 0x01 0x2C. The 4000-byte packet
        // buffer keeps the length within two bytes.
        unsigned char length[2] = {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n & 0xFF)};
        std::fwrite(length, 1, 2, stdout);
        std::fwrite(packet, 1, static_cast<std::size_t>(n), stdout);
    }
    return 0;
}

int decode(double rate) {
    std::vector<char> bytes = readAll();
    int error = 0;
    std::unique_ptr<OpusDecoder, DecoderRelease> decoder(opus_decoder_create(48000, 1, &error));
    if (error != OPUS_OK) return 1;
    std::vector<std::int16_t> pcm;
    // 5760 samples are 120 ms at 48 000 Hz, the longest an Opus packet can last.
    std::vector<opus_int16> frame(5760);
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        std::size_t length = (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
        at += 2;
        // A record cut short ends the loop; what was decoded before it is still written.
        if (at + length > bytes.size()) break;
        if (length > 0) {
            int n = opus_decode(decoder.get(), reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                static_cast<opus_int32>(length), frame.data(), 5760, 0);
            // A record that fails to decode adds no samples, and the loop goes on to the next.
            if (n > 0) pcm.insert(pcm.end(), frame.begin(), frame.begin() + n);
        }
        at += length;
    }
    // Converted in one go after the loop, so the filter runs smoothly across packet borders.
    pcm = resample(pcm, 48000, rate);
    std::fwrite(pcm.data(), 2, pcm.size(), stdout);
    return 0;
}

} // namespace

int resampleOnly(double from, double to) {
    std::vector<char> bytes = readAll();
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    pcm = resample(pcm, from, to);
    std::fwrite(pcm.data(), 2, pcm.size(), stdout);
    return 0;
}

int main(int argc, char** argv) {
    // Tested first because this mode takes one argument more than the other two.
    if (argc == 4 && std::string(argv[1]) == "resample")
        return resampleOnly(std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr));
    if (argc != 3) {
        std::cerr << "usage: opus_records encode|decode RATE | resample FROM TO\n";
        return 64;
    }
    double rate = std::strtod(argv[2], nullptr);
    std::string mode = argv[1];
    if (mode == "encode") return encode(rate);
    if (mode == "decode") return decode(rate);
    std::cerr << "usage: opus_records encode|decode RATE | resample FROM TO\n";
    return 64;
}
