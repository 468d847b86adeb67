/*
 * Runs the main loop on input held in memory, with a fake session and an output that can be told
 * to fail, and checks which commands are handled, how the run ends and what is written. A test
 * builds a byte source, runOn passes it to run together with the output and the session factory,
 * and the session's reports come back through the emitter into the output text. What the session
 * saw lives in a record shared with runOn, since the session itself belongs to run.
 */
#include "run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace voice {
namespace {

// A session that records what it is given; closing reports "closed" once.
struct fakeSession final : session {
    struct record {
        std::vector<std::string> kinds;
        std::vector<std::string> closes;
    };
    // The record is shared so that it can still be read after run has destroyed the session that
    // filled it.
    fakeSession(emitter e, wordOf w, std::shared_ptr<record> r) : emit(std::move(e)), words(w), seen(std::move(r)) {}
    void handle(const message& m) override {
        seen->kinds.push_back(m.Kind);
        if (m.Kind == "burst") {
            // Reports from several threads at once.
            std::vector<std::thread> threads;
            // Four threads send 500 reports each, and each thread repeats one letter of its own
            // 300 times, so a line mixed from two threads would show different letters.
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([this, t] {
                    message r;
                    r.Kind = "text";
                    r.Text = std::string(300, static_cast<char>('a' + t));
                    for (int i = 0; i < 500; ++i) emit(r);
                });
            }
            // Joining here keeps the threads from using this session after handle returns, and
            // puts all 2000 reports before a later "closed".
            for (auto& t : threads) t.join();
        }
    }
    void close(std::optional<failure> reason) override {
        const std::string word = reason ? std::string(words(*reason)) : "";
        // Recorded before the check below, so a second close would show up in closes although it
        // sends no second report.
        seen->closes.push_back(word);
        if (closed) return;
        closed = true;
        message m;
        m.Kind = "closed";
        m.Reason = word;
        emit(m);
    }
    emitter emit;
    wordOf words;
    std::shared_ptr<record> seen;
    bool closed = false;
};

// Hands the input out in pieces of a fixed size.
byteSource pieces(std::string data, std::size_t piece) {
    // Text and position sit behind shared pointers, so a copy of the returned function goes on
    // where the other stopped instead of starting over.
    auto held = std::make_shared<std::string>(std::move(data));
    auto at = std::make_shared<std::size_t>(0);
    return [held, at, piece](char* into, std::size_t size) -> std::ptrdiff_t {
        // The smallest of the caller's buffer, the piece size and what is left; once the data is
        // used up this gives 0, which stands for the end of input.
        const std::size_t n = std::min({size, piece, held->size() - *at});
        std::memcpy(into, held->data() + *at, n);
        *at += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

struct outcome {
    std::size_t writes = 0; // calls of the output, failed ones too
    std::optional<failure> result;
    std::vector<std::string> kinds;
    std::vector<std::string> closes;
    std::string output;
};

std::string_view testWords(failure f) {
    return f == failure::offer ? "offer" : "other";
}

// Runs the loop on the input; the output takes that many lines, then fails.
outcome runOn(byteSource in, std::size_t writable = SIZE_MAX) {
    outcome o;
    auto seen = std::make_shared<fakeSession::record>();
    o.result = run(
        std::move(in),
        [&o, writable](std::string_view line) {
            // The call is counted before the comparison, so failed calls count too: with writable
            // 0 the first call sees 0 >= 0, fails and leaves writes at 1.
            if (o.writes++ >= writable) return false;
            o.output += line;
            return true;
        },
        [seen](emitter e, wordOf w) -> std::variant<std::unique_ptr<session>, failure> {
            return std::make_unique<fakeSession>(std::move(e), w, seen);
        },
        testWords);
    o.kinds = seen->kinds;
    o.closes = seen->closes;
    return o;
}

// A command line of exactly the given length, line feed not counted.
std::string lineOf(std::size_t length) {
    // The fill makes up the difference: head has 22 bytes and tail 2, so a length of 100 gets 76
    // letters. The length must be at least 24, or the unsigned subtraction wraps around.
    const std::string head = R"({"kind":"long","sdp":")";
    const std::string tail = R"("})";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

using strings = std::vector<std::string>;

// The expected kinds end before the first bad line: a line after it must not be handled, even a
// well-formed one.
TEST(MainLoop, HandlesLinesInOrderAndEndsWithOneClose) {
    const struct {
        const char* name;
        std::string input;
        std::optional<failure> result;
        strings kinds;
    } cases[] = {
        {"no input at all", "", std::nullopt, {}},
        {"two lines", "{\"kind\":\"a\"}\n{\"kind\":\"b\"}\n", std::nullopt, {"a", "b"}},
        {"last line without a line feed", "{\"kind\":\"a\"}\n{\"kind\":\"b\"}", std::nullopt, {"a", "b"}},
        {"CR LF lines", "{\"kind\":\"a\"}\r\n{\"kind\":\"b\"}\r", std::nullopt, {"a", "b"}},
        {"an empty line stops the loop", "{\"kind\":\"a\"}\n\n{\"kind\":\"b\"}\n", failure::unreadable, {"a"}},
        {"a lone CR is an empty line", "\r\n", failure::unreadable, {}},
        {"a channel out of range", "{\"kind\":\"offer\",\"channel\":70000}\n", failure::unreadable, {}},
        {"malformed JSON", "{\"kind\":\"a\"}\n{\"kind\":}\n{\"kind\":\"b\"}\n", failure::unreadable, {"a"}},
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 bytes cut lines in the middle and can part a CR from its LF, while the
        // largest delivers several lines in one read; the result must not depend on it.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
            const outcome o = runOn(pieces(c.input, piece));
            EXPECT_EQ(o.result, c.result) << c.name;
            EXPECT_EQ(o.kinds, c.kinds) << c.name;
            // One close without a reason, also when the input was unreadable: the failure comes
            // back as the result of run, not through the session.
            EXPECT_EQ(o.closes, strings{""}) << c.name;
            EXPECT_EQ(o.output, "{\"kind\":\"closed\"}\n") << c.name;
        }
    }
}

// With a line feed, maxLine - 1 bytes are the most that fit, and a CR takes one byte of them. A
// last line without a line feed may fill all maxLine bytes.
TEST(MainLoop, LineLimitCountsTheLineFeed) {
    const struct {
        const char* name;
        std::string input;
        std::optional<failure> result;
        strings kinds;
    } cases[] = {
        {"at the limit with its line feed", lineOf(maxLine - 1) + "\n{\"kind\":\"b\"}\n", std::nullopt, {"long", "b"}},
        {"one byte over", lineOf(maxLine) + "\n{\"kind\":\"b\"}\n", failure::lineTooLong, {}},
        {"a CR counts too", lineOf(maxLine - 1) + "\r\n", failure::lineTooLong, {}},
        {"a last line at the limit", "{\"kind\":\"a\"}\n" + lineOf(maxLine), std::nullopt, {"a", "long"}},
        {"a last line one over", "{\"kind\":\"a\"}\n" + lineOf(maxLine + 1), failure::lineTooLong, {"a"}},
    };
    for (const auto& c : cases) {
        const outcome o = runOn(pieces(c.input, 65521));
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_EQ(o.kinds, c.kinds) << c.name;
        EXPECT_EQ(o.output, "{\"kind\":\"closed\"}\n") << c.name;
    }
}

TEST(MainLoop, FailuresOfInputAndSetUp) {
    auto reads = std::make_shared<int>(0);
    const outcome broken = runOn([reads](char* into, std::size_t) -> std::ptrdiff_t {
        // The first read gives 14 bytes, a whole line of 13 and the start of another; the next one
        // fails. The whole line is still handled, the unfinished one is dropped.
        if ((*reads)++ > 0) return -1;
        std::memcpy(into, "{\"kind\":\"a\"}\n{", 14);
        return 14;
    });
    EXPECT_EQ(broken.result, failure::input);
    EXPECT_EQ(broken.kinds, strings{"a"});
    EXPECT_EQ(broken.output, "{\"kind\":\"closed\"}\n");

    std::string written;
    // Calls run directly because the factory in runOn always succeeds. Without a session there is
    // nobody to report "closed", so the output stays empty.
    const auto result = run(
        pieces("{\"kind\":\"a\"}\n", 100),
        [&](std::string_view line) {
            written += line;
            return true;
        },
        [](emitter, wordOf) -> std::variant<std::unique_ptr<session>, failure> { return failure::setup; }, testWords);
    EXPECT_EQ(result, failure::setup);
    EXPECT_EQ(written, "");
}

TEST(MainLoop, ABrokenOutputStopsTheLoop) {
    // The first report fails: nothing more is written or handled, even the
    // "closed" report of the end is not tried.
    const outcome early = runOn(pieces("{\"kind\":\"burst\"}\n{\"kind\":\"b\"}\n", 100), 0);
    EXPECT_EQ(early.result, failure::output);
    EXPECT_EQ(early.kinds, strings{"burst"});
    // The burst sends 2000 reports, yet the output is called once: after a failed write the
    // emitter must not try again, whichever thread reports next.
    EXPECT_EQ(early.writes, 1u);
    EXPECT_EQ(early.output, "");

    // Only the "closed" report of the end fails: so does the run.
    const outcome last = runOn(pieces("{\"kind\":\"a\"}\n", 100), 0);
    // The command itself reports nothing, so "closed" is the first write; its failure must replace
    // the result of a loop that otherwise ended well.
    EXPECT_EQ(last.result, failure::output);
    EXPECT_EQ(last.kinds, strings{"a"});
    EXPECT_EQ(last.writes, 1u);
}

TEST(MainLoop, ReportsFromManyThreadsNeverInterleave) {
    const outcome o = runOn(pieces("{\"kind\":\"burst\"}\n", 100));
    ASSERT_EQ(o.result, std::nullopt);
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at < o.output.size()) {
        const std::size_t end = o.output.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        // Torn lines would fail to decode, have another length than 300 or hold more than one
        // letter; the checks below cover each case.
        const auto m = decode(std::string_view(o.output).substr(at, end - at));
        ASSERT_TRUE(m.has_value());
        if (m->Kind == "text") {
            ASSERT_EQ(m->Text.size(), 300u);
            EXPECT_EQ(std::count(m->Text.begin(), m->Text.end(), m->Text[0]), 300);
        }
        ++lines;
        at = end + 1;
    }
    // Four threads with 500 reports each and the final "closed" make 2001 lines, so a lost report
    // is noticed as well.
    EXPECT_EQ(lines, 4u * 500u + 1u);
}

} // namespace
} // namespace voice
