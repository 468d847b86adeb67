/*
 * Builds TLS ClientHello messages byte by byte, wraps them in handshake records and checks whether
 * ClientHello::read finds a server name, finds none or asks for more bytes. A Hello describes one
 * variation, handshake() turns it into a message whose lengths are computed from its parts, and
 * record() or records() adds the 5-byte record headers. The first test runs a table of such
 * inputs. The second reads hellos from fixture files, cuts them short at each length and splits
 * them anew into records of several sizes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ClientHello.hpp"

namespace {

using Result = ClientHello::Result;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Appends the low `width` bytes of `value`, most significant first, as TLS writes its integers:
// 500 in width 2 becomes 0x01 (shift by 8), then 0xF4 (shift by 0). Higher bytes are dropped
// silently, so a length must fit its width.
void put(Bytes& out, std::uint32_t value, int width) {
    const auto at = out.size();
    out.resize(at + static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}
void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The defaults give a hello whose name can be read, so a case sets just the field it is about.
struct Hello {
    // Without a value the server_name extension is left out; an empty Bytes still writes it, with
    // a name of length 0. The table tests both.
    std::optional<Bytes> name = bytes("chat.example.com");
    std::uint32_t nameType = 0;
    std::uint32_t messageType = 1;
    bool withExtensions = true;
    Bytes extensionsBefore;                        // whole extensions placed ahead of server_name
    // Replaces the extension's own length field only. The block around it keeps its true length,
    // so a claim of 500 runs past the block's end.
    std::optional<std::uint32_t> claimedSniLength; // lie about the extension's length
};

// A ClientHello handshake message (type, 24-bit length, body).
Bytes handshake(const Hello& h) {
    // The order is fixed by TLS: version, random, session id, cipher suites, compression methods,
    // extensions. A reader reaches the extensions only by stepping over the variable parts by
    // their lengths, so each length here must match the bytes after it.
    Bytes body;
    put(body, 0x0303, 2);
    body.insert(body.end(), 32, 0xAB); // random
    put(body, 3, 1);
    body.insert(body.end(), {1, 2, 3}); // session id
    put(body, 4, 2);
    body.insert(body.end(), {0x13, 0x01, 0x13, 0x02});
    put(body, 1, 1);
    body.push_back(0);
    // When this is false the message ends right after the compression methods, without even a zero
    // block length.
    if (h.withExtensions) {
        Bytes extensions = h.extensionsBefore;
        if (h.name) {
            // Lengths nest, so the inside is built first. With the default 16-byte name the first
            // entry takes 1 + 2 + 16 = 19 bytes and the second 8, the list with its length 29, and
            // the extension with its type and length 33.
            Bytes entry;
            put(entry, h.nameType, 1);
            put(entry, static_cast<std::uint32_t>(h.name->size()), 2);
            append(entry, *h.name);
            // A second entry, never looked at.
            put(entry, 0, 1);
            put(entry, 5, 2);
            append(entry, bytes("other"));
            Bytes data;
            put(data, static_cast<std::uint32_t>(entry.size()), 2);
            append(data, entry);
            put(extensions, 0, 2);
            put(extensions, h.claimedSniLength.value_or(static_cast<std::uint32_t>(data.size())), 2);
            append(extensions, data);
        }
        put(body, static_cast<std::uint32_t>(extensions.size()), 2);
        append(body, extensions);
    }
    Bytes message;
    put(message, h.messageType, 1);
    put(message, static_cast<std::uint32_t>(body.size()), 3);
    append(message, body);
    return message;
}

// The header is the type, two version bytes and a 16-bit payload length, 5 bytes in all; the tests
// below count on that size when they cut or skip it.
Bytes record(std::uint8_t type, const Bytes& payload) {
    Bytes out{type, 3, 1};
    put(out, static_cast<std::uint32_t>(payload.size()), 2);
    append(out, payload);
    return out;
}

// The handshake bytes cut into records of at most `size` bytes each.
Bytes records(const Bytes& message, std::size_t size) {
    Bytes out;
    // `size` must not be 0, or `at` would never advance. The last record takes what is left: 85
    // bytes at size 43 give records of 43 and 42.
    for (std::size_t at = 0; at < message.size(); at += size) {
        const auto n = std::min(size, message.size() - at);
        append(out,
               record(22, Bytes(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n))));
    }
    return out;
}

// Makes a one-field change usable as an expression, so it can stand inside a row of the table.
template <class Edit>
Hello edited(Edit edit) {
    Hello h;
    edit(h);
    return h;
}

Bytes prefix(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

// A file that cannot be opened gives empty Bytes and no error here; the size check in the test
// that uses it catches that.
Bytes fixture(const char* name) {
    std::ifstream in(std::string(CAPTURE_FIXTURES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ClientHello, HandBuiltRecords) {
    const Bytes hello = handshake({});
    // Half the length plus one makes exactly two records for odd and even lengths alike.
    const Bytes twoRecords = records(hello, hello.size() / 2 + 1);
    const Bytes firstRecordOnly = prefix(twoRecords, 5 + hello.size() / 2 + 1);

    // The message is split at byte 20 with an alert record between the halves. Although the
    // remaining handshake bytes do follow, the expected answer is incomplete.
    Bytes interrupted = record(22, prefix(hello, 20));
    append(interrupted, record(21, {2, 40}));
    append(interrupted, record(22, Bytes(hello.begin() + 20, hello.end())));

    Bytes noExtensions = handshake(edited([](Hello& h) { h.withExtensions = false; }));
    Hello longExtension;
    longExtension.claimedSniLength = 500;
    Hello otherFirst;
    otherFirst.extensionsBefore = {0x00, 0x0B, 0x00, 0x02, 0x01, 0x00}; // ec_point_formats
    Hello onlyOther = otherFirst;
    onlyOther.name.reset();

    Bytes trailing = record(22, hello);
    append(trailing, record(23, bytes("early data")));

    const auto server = [](std::string name) { return Result::server(std::move(name)); };
    struct Case {
        const char* what;
        Bytes input;
        Result expected;
    } cases[] = {
        {"empty", {}, Result::incomplete()},
        {"application data first", {0x17, 3, 3, 0, 1, 0}, Result::nameless()},
        {"plain-text request", bytes("GET / HTTP/1.1\r\n\r\n"), Result::nameless()},
        {"three header bytes", {22, 3, 1}, Result::incomplete()},
        {"header without payload", {22, 3, 1, 0, 10}, Result::incomplete()},
        {"one record", record(22, hello), server("chat.example.com")},
        {"record then other bytes", trailing, server("chat.example.com")},
        {"two records", twoRecords, server("chat.example.com")},
        {"first of two records", firstRecordOnly, Result::incomplete()},
        {"alert before the message completes", interrupted, Result::incomplete()},
        {"server hello", record(22, handshake(edited([](Hello& h) { h.messageType = 2; }))), Result::nameless()},
        {"no extensions block", record(22, noExtensions), Result::nameless()},
        {"host name type 1", record(22, handshake(edited([](Hello& h) { h.nameType = 1; }))), Result::nameless()},
        {"empty name", record(22, handshake(edited([](Hello& h) { h.name = Bytes{}; }))), Result::nameless()},
        {"extension longer than its block", record(22, handshake(longExtension)), Result::nameless()},
        {"no server_name", record(22, handshake(onlyOther)), Result::nameless()},
        {"server_name after another", record(22, handshake(otherFirst)), server("chat.example.com")},
        {"byte 0xFF", record(22, handshake(edited([](Hello& h) { h.name = bytes("a\xFFz.example"); }))),
         server("a\xEF\xBF\xBDz.example")},
        {"cut UTF-8", record(22, handshake(edited([](Hello& h) { h.name = bytes("a\xE2\x82"); }))),
         server("a\xEF\xBF\xBD")},
        {"UTF-8 name", record(22, handshake(edited([](Hello& h) {
                                  // The literal is split because a hex escape takes as many hex
                                  // digits as follow, and the 'c' would be read as part of it.
                                  h.name = bytes("b\xC3\xBC"
                                                 "cher.example");
                              }))),
         server("b\xC3\xBC"
                "cher.example")},
        // Names that would change the gate request are unusable.
        {"CR LF in name",
         record(22, handshake(edited([](Hello& h) { h.name = bytes("a.com:443 HTTP/1.1\r\nX: y\r\n\r\nGET /"); }))),
         Result::nameless()},
        {"LF in name", record(22, handshake(edited([](Hello& h) { h.name = bytes("a.com\nb"); }))), Result::nameless()},
        {"NUL in name", record(22, handshake(edited([](Hello& h) {
                                   // Written as a list because a string literal turned into a
                                   // string_view would end at the NUL.
                                   h.name = Bytes{'a', 0, 'b'};
                               }))),
         Result::nameless()},
        {"space in name", record(22, handshake(edited([](Hello& h) { h.name = bytes("a b"); }))), Result::nameless()},
        {"tab in name", record(22, handshake(edited([](Hello& h) { h.name = bytes("a\tb"); }))), Result::nameless()},
        {"DEL in name", record(22, handshake(edited([](Hello& h) { h.name = bytes("a\x7F"); }))), Result::nameless()},
        {"C1 control in name", record(22, handshake(edited([](Hello& h) { h.name = bytes("a\xC2\x85"); }))),
         Result::nameless()},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientHello::read(c.input), c.expected) << c.what;
}

TEST(ClientHello, RealClients) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"curl-hello.bin", "hello.nubra.test"},
        {"openssl-hello.bin", "openssl.nubra.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes whole = fixture(c.file);
        ASSERT_GT(whole.size(), 100u);
        EXPECT_EQ(ClientHello::read(whole), Result::server(c.name));
        // No proper prefix may give an answer yet. This needs a fixture that ends with the hello's
        // last byte, since bytes after it would let a shorter cut succeed.
        for (std::size_t n = 0; n < whole.size(); ++n) {
            ASSERT_EQ(ClientHello::read(prefix(whole, n)), Result::incomplete()) << "cut at " << n;
        }

        // The same handshake message cut into several records.
        ASSERT_EQ(whole[0], 22);
        // Skips one record header only, so the fixture must hold the whole message in a single
        // record.
        const Bytes message(whole.begin() + 5, whole.end());
        // At size 1 even the 4-byte handshake header is spread over four records.
        for (const std::size_t size : {1u, 3u, 64u, 200u}) {
            const Bytes split = records(message, size);
            EXPECT_EQ(ClientHello::read(split), Result::server(c.name)) << "records of " << size;
            // Steps of 7 keep the many cuts quick. Records of size 1 are 6 bytes long, so
            // successive cuts still move through each position within a record.
            for (std::size_t n = 0; n < split.size(); n += 7) {
                ASSERT_EQ(ClientHello::read(prefix(split, n)), Result::incomplete()) << size << " cut at " << n;
            }
        }
    }
}

} // namespace
