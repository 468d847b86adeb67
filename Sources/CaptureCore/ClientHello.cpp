#include "ClientHello.hpp"

#include <optional>
#include <string_view>

#include "GateProtocol.hpp"
#include "Support/Utf8.hpp"

namespace {

// A cursor over bytes not yet consumed. A failed read consumes nothing.
class Reader {
public:
    explicit Reader(ByteView bytes) : rest_(bytes) {}

    std::optional<std::uint32_t> number(std::size_t count) {
        if (rest_.size() < count) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = (value << 8) | rest_[i];
        rest_ = rest_.subspan(count);
        return value;
    }

    std::optional<Reader> part(std::size_t count) {
        if (rest_.size() < count) return std::nullopt;
        Reader taken(rest_.first(count));
        rest_ = rest_.subspan(count);
        return taken;
    }

    std::size_t remaining() const { return rest_.size(); }
    ByteView bytes() const { return rest_; }

private:
    ByteView rest_;
};

using Result = ClientHello::Result;

// The handshake bytes carried by the leading run of handshake records, once
// they hold one whole handshake message.
std::optional<Bytes> joinRecords(ByteView bytes) {
    constexpr std::uint32_t handshake = 22;
    Bytes out;
    Reader reader(bytes);
    auto type = reader.number(1);
    if (!type || *type != handshake) return std::nullopt;
    for (;;) {
        if (!reader.part(2)) return std::nullopt; // record version, not examined
        const auto length = reader.number(2);
        if (!length) return std::nullopt;
        const auto payload = reader.part(*length);
        if (!payload) return std::nullopt;
        out.insert(out.end(), payload->bytes().begin(), payload->bytes().end());
        if (out.size() >= 4) {
            const std::size_t messageLength = (std::size_t{out[1]} << 16) | (std::size_t{out[2]} << 8) | out[3];
            if (out.size() >= messageLength + 4) return out;
        }
        type = reader.number(1);
        if (!type || *type != handshake) return std::nullopt;
    }
}

Result name(Reader extension) {
    auto listLength = extension.number(2);
    if (!listLength) return Result::nameless();
    auto list = extension.part(*listLength);
    if (!list) return Result::nameless();
    const auto nameType = list->number(1);
    if (!nameType || *nameType != 0) return Result::nameless();
    const auto nameLength = list->number(2);
    if (!nameLength) return Result::nameless();
    const auto host = list->part(*nameLength);
    if (!host || host->remaining() == 0) return Result::nameless();
    // Every ill-formed subpart of the name becomes one U+FFFD.
    const auto raw = host->bytes();
    std::string text = support::sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    // A name that would change the gate request's framing is unusable.
    if (!GateProtocol::isUsableHost(text)) return Result::nameless();
    return Result::server(std::move(text));
}

} // namespace

ClientHello::Result ClientHello::read(ByteView bytes) {
    if (bytes.empty()) return Result::incomplete();
    if (bytes[0] != 22) return Result::nameless();
    const auto joined = joinRecords(bytes);
    if (!joined) return Result::incomplete();

    Reader message(*joined);
    const auto messageType = message.number(1);
    if (!messageType || *messageType != 1) return Result::nameless();
    const auto length = message.number(3);
    if (!length) return Result::nameless();
    auto body = message.part(*length);
    if (!body) return Result::nameless();

    if (!body->part(34)) return Result::nameless();
    for (const std::size_t width : {1, 2, 1}) { // session id, cipher suites, compression
        const auto n = body->number(width);
        if (!n || !body->part(*n)) return Result::nameless();
    }
    const auto extensionsLength = body->number(2);
    if (!extensionsLength) return Result::nameless();
    auto extensions = body->part(*extensionsLength);
    if (!extensions) return Result::nameless();

    while (extensions->remaining() >= 2) {
        const auto type = extensions->number(2);
        const auto extensionLength = extensions->number(2);
        if (!type || !extensionLength) return Result::nameless();
        const auto data = extensions->part(*extensionLength);
        if (!data) return Result::nameless();
        if (*type == 0) return name(*data);
    }
    return Result::nameless();
}
