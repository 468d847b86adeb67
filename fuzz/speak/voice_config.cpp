// A neural voice's configuration file as a model store may hold it (any
// bytes), and the clauses of any text: parsing never fails but by refusing,
// and a voice that is accepted turns any phonemes into ids framed by its
// beginning and end. The first byte splits the input: below 0x80 the rest is
// a configuration, else a text to cut into clauses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/Clauses.hpp"
#include "voices/PiperConfig.hpp"
#include "Support/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < 0x80) {
        const auto config = speak::PiperConfig::parse(rest);
        if (!config) return 0;
        if (!(config->sampleRate > 0) || config->espeakVoice.empty() || config->language.empty()) std::abort();
        const speak::PiperConfig::Ids ids = config->idsOf(support::decodeUtf8(rest));
        const auto& beginning = config->phonemeIds.at(U'^');
        const auto& end = config->phonemeIds.at(U'$');
        if (ids.size() < beginning.size() + end.size()) std::abort();
        for (const std::int64_t id : ids) {
            if (id < 0) std::abort();
        }
        return 0;
    }
    speak::Clauses clauses(rest);
    const char* last = rest.data();
    while (const auto clause = clauses.next()) {
        // Clauses come in order, inside the text, never empty nor too long
        // but for a run of marks.
        if (clause->text.empty() || clause->text.data() < last ||
            clause->text.data() + clause->text.size() > rest.data() + rest.size()) {
            std::abort();
        }
        if (clause->mark == 0 && clause->text.size() > speak::Clauses::longest) std::abort();
        if (clause->text.size() > 2 * speak::Clauses::longest + 64) std::abort();
        last = clause->text.data() + clause->text.size();
    }
    return 0;
}
