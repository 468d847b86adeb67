/*
 * Checks the settings that come first in the input: a JSON document behind a four-byte length,
 * with the audio directly after it. SpeechSettings::decode judges a document alone and returns
 * nothing for a bad one, while read takes the framed form from a descriptor and throws
 * SpeechFailure. Input puts the bytes in an in-memory file, so a test can see what read left
 * behind. That rest matters because it is sound, and a byte too many or too few would shift it.
 * The last test pins the numbers of the SpeechError cases.
 */
#include "SpeechError.hpp"
#include "stream/SpeechSettings.hpp"
#include "stream/StandardStreams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace speech {
namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Four bytes, highest first, each cast keeping the low eight bits: 1'000'001 becomes 00 0F 42 41.
// The braces make a string from a list of characters, so zero bytes stay in it.
std::string header(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// An in-memory file holding `content`, positioned at its start.
class Input {
public:
    explicit Input(const std::string& content) : fd_(memfd_create("speech-input", 0)) {
        // ASSERT macros return from the function and cannot be used in a constructor, so a failure
        // here is recorded and the test runs on.
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::write(fd_, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::lseek(fd_, 0, SEEK_SET);
    }
    ~Input() { ::close(fd_); }
    int fd() const { return fd_; }
    // Reads from where the descriptor now stands to the end. This moves the offset, so a second
    // call returns an empty string.
    std::string rest() const {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }

private:
    // Owned and closed by the destructor; a copy of an Input would close it a second time.
    int fd_;
};

TEST(SpeechSettingsDecode, AcceptsAndRejectsDocuments) {
    struct Case {
        const char* document;
        bool valid;
    };
    // The language must be a string, the rate a number, whole or not, and words an array of
    // strings. The flags may be missing, and a null isOpus passes too, but a number or string in
    // their place does not. Unknown keys are ignored. Blanks may surround the object, but other
    // text after it, or bytes that are not UTF-8, spoil the document.
    const Case cases[] = {
        {R"({"language":"en-US","sampleRate":16000,"words":[]})", true},
        {R"({"language":"en-US","sampleRate":16000.5,"words":["nubra"],"isOpus":true,"times":false,"extra":{}})", true},
        {R"({"language":"en-US","sampleRate":16000,"words":[],"isOpus":null})", true},
        {R"( {"language":"da","sampleRate":-1,"words":[]} )", true}, // values are checked later
        {R"({"language":"en-US","sampleRate":16000})", false},       // words missing
        {R"({"sampleRate":16000,"words":[]})", false},
        {R"({"language":"en-US","words":[]})", false},
        {R"({"language":"en-US","sampleRate":"16000","words":[]})", false},
        {R"({"language":7,"sampleRate":16000,"words":[]})", false},
        {R"({"language":"en-US","sampleRate":16000,"words":[1]})", false},
        {R"({"language":"en-US","sampleRate":16000,"words":"a"})", false},
        {R"({"language":"en-US","sampleRate":16000,"words":[],"isOpus":1})", false},
        {R"({"language":"en-US","sampleRate":16000,"words":[],"times":"yes"})", false},
        {R"({"language":null,"sampleRate":16000,"words":[]})", false},
        {R"({"language":"en-US","sampleRate":16000,"words":[]} x)", false},
        {R"([1,2])", false},
        {"hello", false},
        {"", false},
        {"{\"language\":\"\xff\",\"sampleRate\":1,\"words\":[]}", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeechSettings::decode(bytesOf(c.document)).has_value(), c.valid) << c.document;
}

TEST(SpeechSettingsDecode, ReadsFieldsAndTreatsAbsentFlagsAsFalse) {
    auto plain = SpeechSettings::decode(bytesOf(R"({"language":"en-GB","sampleRate":8000,"words":["a b","c"]})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->language, "en-GB");
    EXPECT_EQ(plain->sampleRate, 8000);
    EXPECT_EQ(plain->words, (std::vector<std::string>{"a b", "c"}));
    EXPECT_FALSE(plain->opus());
    EXPECT_FALSE(plain->timed());

    auto opus =
        SpeechSettings::decode(bytesOf(R"({"language":"en","sampleRate":0,"words":[],"isOpus":true,"times":true})"));
    ASSERT_TRUE(opus);
    EXPECT_TRUE(opus->opus());
    EXPECT_TRUE(opus->timed());
}

TEST(SpeechSettingsRead, ConsumesExactlyTheHeader) {
    std::string document = R"({"language":"en-US","sampleRate":16000,"words":[]})";
    // The audio follows with no separator, so reading one byte too many or too few shows in
    // rest().
    Input input(header(static_cast<std::uint32_t>(document.size())) + document + "AUDIO");
    SpeechSettings settings = SpeechSettings::read(input.fd());
    EXPECT_EQ(settings.language, "en-US");
    EXPECT_EQ(input.rest(), "AUDIO");
}

TEST(SpeechSettingsRead, AcceptsTheLongestDocument) {
    std::string document = R"({"language":"en-US","sampleRate":16000,"words":[]})";
    // JSON allows blanks after the object, so padding brings the document to exactly the limit and
    // keeps it valid.
    document.resize(SpeechSettings::maxDocumentLength, ' ');
    Input input(header(static_cast<std::uint32_t>(document.size())) + document + "A");
    EXPECT_EQ(SpeechSettings::read(input.fd()).sampleRate, 16000);
    EXPECT_EQ(input.rest(), "A");
}

TEST(SpeechSettingsRead, MalformedHeadersAreInvalidInput) {
    std::string valid = R"({"language":"en-US","sampleRate":16000,"words":[]})";
    auto framed = [](std::string document) { return header(static_cast<std::uint32_t>(document.size())) + document; };
    struct Case {
        const char* name;
        std::string input;
        std::string rest; // what stays unread
    };
    // A length of zero or past the limit is refused from the header alone, so the document stays
    // unread. In the other cases the bytes are consumed before the fault shows; "short document"
    // announces one byte more than there is and runs into the end of the input. The explicit size
    // in "three bytes" keeps the zeros, which a bare literal would drop.
    const Case cases[] = {
        {"no bytes", "", ""},
        {"three bytes", std::string("\0\0\0", 3), ""},
        {"empty document", header(0) + valid, valid},
        {"too long", header(1'000'001) + valid, valid},
        {"short document", header(static_cast<std::uint32_t>(valid.size() + 1)) + valid, ""},
        {"not an object", header(5) + "hello", ""},
        {"words missing", framed(R"({"language":"en-US","sampleRate":16000})"), ""},
    };
    for (const Case& c : cases) {
        Input input(c.input);
        try {
            static_cast<void>(SpeechSettings::read(input.fd()));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SpeechFailure& failure) {
            EXPECT_EQ(failure.error(), SpeechError::invalidInput) << c.name;
        }
        EXPECT_EQ(input.rest(), c.rest) << c.name;
    }
}

TEST(SpeechSettingsRead, ReadFailureIsPassedOn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    try {
        static_cast<void>(SpeechSettings::read(fds[1])); // reading a write end fails
        ADD_FAILURE() << "read from a write end";
    } catch (const SpeechFailure& failure) {
        // A failed read is told apart from input that merely ends: "no bytes" above gives
        // invalidInput, an error from the system gives recognitionFailed.
        EXPECT_EQ(failure.error(), SpeechError::recognitionFailed);
    }
    ::close(fds[1]);
}

// The words themselves are the program's: the end-to-end errors check reads each one.
TEST(SpeechError, CasesInDeclarationOrder) {
    // The values follow from position, so a case inserted or moved among these four changes a
    // number and fails here.
    EXPECT_EQ(static_cast<int>(SpeechError::unsupportedSystem), 0);
    EXPECT_EQ(static_cast<int>(SpeechError::unsupportedLanguage), 1);
    EXPECT_EQ(static_cast<int>(SpeechError::invalidInput), 2);
    EXPECT_EQ(static_cast<int>(SpeechError::recognitionFailed), 3);
}

} // namespace
} // namespace speech
