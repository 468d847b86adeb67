// nubra-speak under bad input and broken pipes: it ends with its word and
// status, never crashes or hangs, and what it wrote before stays whole.
#include "ProgramRun.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace speak::testing {
namespace {

using Records = std::vector<std::vector<std::uint8_t>>;
using Clock = std::chrono::steady_clock;

const std::string program = SPEAK_PROGRAM;

// The text goes in unescaped, so callers must pass what is valid inside a JSON string. Further
// members in extra have to begin with their own comma.
std::string line(const std::string& text, const std::string& language, const std::string& extra = "") {
    return R"({"text":")" + text + R"(","language":")" + language + "\"" + extra + "}\n";
}

// The last one makes espeak-ng print a note of its own ("Full dictionary is
// not installed for 'be'"), which must reach neither stream.
const std::string good = line("Hello there, the weather is fine today.", "en-US", R"(,"marksEnd":true)") +
                         line("Hej, vejret er godt i dag.", "da") + line("Dobry dzien", "be");

// The output of the good sentences alone: every run below that starts with
// them must have written exactly these bytes before it stopped.
const std::vector<std::uint8_t>& goodOutput() {
    // The static makes the program run once, at the first call, and later callers compare against
    // the same bytes. The checks inside therefore belong to whichever test asks first.
    static const std::vector<std::uint8_t> output = [] {
        const ProgramResult run = runProgram({program}, good);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(parseRecords(run.out));
        return run.out;
    }();
    return output;
}

TEST(SpeakFaults, BadInputEndsWithItsWordAndKeepsEarlierPackets) {
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        // The factor is odd, so every run of 256 steps yields each byte value once, line feeds
        // included. The bytes are the same in each run of the test, which keeps a failure
        // repeatable.
        garbage.push_back(static_cast<char>((i * 7919 + 13) % 256));
    }
    // The explicit length is needed because a plain C string would end at its first NUL.
    const std::string nul("\0\0\0\n", 4);
    const std::string huge = std::string(10 << 20, 'x') + "\n"; // a 10 MB line
    // Brackets that do match, so depth is what is tried here: a parser that calls itself for each
    // level would run out of stack.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']') + "\n";
    struct Case {
        const char* name;
        std::string input;
    };
    for (const Case& c : {
             Case{"garbage bytes", garbage},
             Case{"NUL bytes", nul},
             Case{"NUL inside the object", std::string("{\"text\":\"a\0b\",\"language\":\"en\"}\n", 31)},
             Case{"invalid UTF-8 in a string", "{\"text\":\"caf\xE9\",\"language\":\"fr\"}\n"},
             Case{"overlong UTF-8", "{\"text\":\"\xC0\xAF\",\"language\":\"en\"}\n"},
             Case{"lone surrogate escape", R"({"text":"\ud800","language":"en"})"
                                           "\n"},
             Case{"invalid UTF-8 outside strings", "\xFF\xFE{}\n"},
             Case{"truncated JSON at the end of input", R"({"text":"Hello","lang)"},
             Case{"truncated JSON before a line feed", "{\"text\":\"Hello\",\"language\":\"en\"\n"},
             Case{"a 10 MB line", huge},
             Case{"arrays nested a million deep", deep},
             Case{"objects left open a million deep",
                  [] {
                      std::string open;
                      // Unlike the arrays above, these objects are never closed, so the line is
                      // both deep and incomplete.
                      for (int i = 0; i < 1'000'000; ++i) {
                          open += R"({"a":)";
                      }
                      return open + "\n";
                  }()},
             Case{"a carriage return alone", "\r\n"},
         }) {
        // Each input is tried as the first thing the program reads and again after good sentences.
        for (const bool afterGood : {false, true}) {
            // Good sentences follow the bad input as well, to show that the program stops there
            // instead of skipping a line. An input without a line feed of its own runs into the
            // first of them and spoils it.
            const ProgramResult run = runProgram({program}, (afterGood ? good : "") + c.input + good);
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_EQ(run.err, "bad_input") << c.name;
            // Exact equality covers both sides: earlier packets must be complete, and nothing of
            // the bad line or the sentences after it may appear.
            EXPECT_EQ(run.out, afterGood ? goodOutput() : std::vector<std::uint8_t>{}) << c.name;
        }
    }
}

TEST(SpeakFaults, OddButValidSentencesAreSpoken) {
    struct Case {
        const char* name;
        std::string input;
        bool audible;
    };
    for (const Case& c : {
             // Text after an escaped NUL is not spoken, but nothing breaks.
             Case{"escaped NUL in the text", line(R"(Hello\u0000there)", "en", R"(,"marksEnd":true)"), true},
             Case{"control characters", line(R"(\u0001\u0007\u001b[2J\t\b)", "da", R"(,"marksEnd":true)"), false},
             Case{"markup is plain text",
                  line(R"(<speak><break time=\"9999s\"/>&amp;</speak>)", "en", R"(,"marksEnd":true)"), true},
             // Flite's tokeniser used to overrun its heap on these.
             Case{"a word then 400 full stops", line("Hello" + std::string(400, '.'), "en", R"(,"marksEnd":true)"),
                  true},
             Case{"a word then 2000 mixed marks",
                  line(
                      "Hello" +
                          [] {
                              std::string marks;
                              // Eight marks in each of 250 rounds make the 2000.
                              for (int i = 0; i < 250; ++i) {
                                  marks += "!?,.:;()";
                              }
                              return marks;
                          }() +
                          " there",
                      "en-GB", R"(,"marksEnd":true)"),
                  true},
             // espeak-ng used to overrun its stack on these.
             Case{"100 capitals with full stops",
                  line(
                      [] {
                          std::string chain;
                          for (int i = 0; i < 100; ++i) {
                              chain += "A.";
                          }
                          return chain;
                      }(),
                      "da", R"(,"marksEnd":true)"),
                  true},
             Case{"100 small letters with full stops and spaces",
                  line(
                      [] {
                          std::string chain;
                          for (int i = 0; i < 100; ++i) {
                              // A space follows every twentieth letter, which splits the chain
                              // into five runs of 20.
                              chain += i % 20 == 19 ? "b. " : "b.";
                          }
                          return chain;
                      }(),
                      "de", R"(,"marksEnd":true)"),
                  true},
             Case{"100 decimals on lines of their own",
                  line(
                      [] {
                          std::string chain;
                          for (int i = 0; i < 100; ++i) {
                              // The raw string keeps the backslash and the n as two characters.
                              // The JSON parser turns them into a line feed inside the text, while
                              // the input stays a single line.
                              chain += R"(.5\n)";
                          }
                          return chain;
                      }(),
                      "fr", R"(,"marksEnd":true)"),
                  true},
             Case{"a 10 MB unknown member",
                  R"({"pad":")" + std::string(10 << 20, 'p') +
                      R"(","text":"Hello","language":"en","marksEnd":true})"
                      "\n",
                  true},
             Case{"an unknown member nested a million deep",
                  R"({"text":"Hello","language":"en","x":)" + std::string(1'000'000, '[') +
                      std::string(1'000'000, ']') +
                      R"(,"marksEnd":true})"
                      "\n",
                  true},
             Case{"rates far out of range",
                  line("Hello", "en", R"(,"rate":-1e30,"marksEnd":true)") +
                      line("Hej", "da", R"(,"rate":3e38,"marksEnd":true)"),
                  true},
         }) {
        const ProgramResult run = runProgram({program}, c.input);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        const auto records = parseRecords(run.out);
        ASSERT_TRUE(records) << c.name;
        ASSERT_FALSE(records->empty()) << c.name;
        // This must hold before back is called below, which needs at least one record.
        EXPECT_TRUE(records->back().empty()) << c.name << ": the end mark comes last";
        const Decoded decoded = decodePackets(*records);
        // Each input line asks for an end mark, so line feeds count the marks expected; the case
        // of two rates has two. Escaped line feeds inside a text are two other characters and are
        // not counted.
        const std::size_t marks = static_cast<std::size_t>(std::count(c.input.begin(), c.input.end(), '\n'));
        // Equality means that the end marks are the only records failing the 960-sample check, so
        // the speech packets are all well formed.
        EXPECT_EQ(decoded.badPackets, static_cast<int>(marks)) << c.name; // the end marks decode to nothing
        if (c.audible) {
            // Control characters alone need not give any sound, so that case is checked only for
            // its status and its records.
            EXPECT_GT(audibleSeconds(decoded.samples, 48'000), 0.2) << c.name;
        }
    }
}

// nubra-speak on two pipes, as the host runs it; every wait is bounded.
class Session {
public:
    // The pipe ends the program gets become its descriptors 0 and 1, while standard error goes to
    // a file, which cannot fill up and block it.
    explicit Session(bool ignoreBrokenPipes) : errors_(errorsDir_.path() / "err") {
        int in[2];
        int out[2];
        // Close-on-exec keeps the original descriptors out of the program; dup2 clears the flag on
        // the copies it makes. If the program inherited the writing end of its own input, it would
        // never see that input end.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The test itself writes into a pipe that the program may have
        // closed. The program must end on a gone reader whether SIGPIPE kills
        // it or is ignored (an ignored signal stays ignored across exec).
        ::signal(SIGPIPE, SIG_IGN);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The ignored SIGPIPE set above would pass to the program. Listing the signal here puts it
        // back to its default action in the child only, so the test process itself stays
        // protected.
        if (!ignoreBrokenPipes) {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        }
        // argv wants writable characters, hence a copy of the path.
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // With the program's ends closed on this side, the pipes have one holder at each end:
        // reading reports the end once the program has gone, and a write to it then fails instead
        // of waiting.
        in_ = in[1];
        out_ = out[0];
    }
    ~Session() {
        closeInput();
        closeOutput();
        // A process already reaped by wait must not be signalled, because its id may belong to
        // another process by then.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void write(const std::string& bytes) {
        std::size_t at = 0;
        // A write to a pipe may take only part of the bytes, and it blocks while the pipe is full,
        // so a long text gets through only as fast as the program reads. A failed write leaves
        // this method, but the calling test goes on.
        while (at < bytes.size()) {
            const ssize_t count = ::write(in_, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(count, 0);
            at += static_cast<std::size_t>(count);
        }
    }
    void closeInput() {
        if (in_ >= 0) {
            ::close(in_);
            // The -1 makes a second call do nothing, so the destructor can close what a test has
            // closed already. Otherwise it could close a descriptor number that has been reused.
            in_ = -1;
        }
    }
    void closeOutput() {
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }
    // Reads until `count` bytes have come, the output ends or the deadline.
    std::vector<std::uint8_t> read(std::size_t count, Clock::time_point deadline) {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[65536];
        while (bytes.size() < count && Clock::now() < deadline) {
            pollfd ready{out_, POLLIN, 0};
            // Waiting in steps of 50 ms lets the loop check the deadline even when no output
            // comes.
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            // No more than the bytes still wanted are taken; the surplus stays in the pipe for the
            // next call. Tests rely on this when they join the results of two reads.
            const ssize_t got = ::read(out_, chunk, std::min(sizeof chunk, count - bytes.size()));
            // Zero means that the writing end is closed, so the caller gets fewer bytes than it
            // asked for.
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }
    // The raw wait status, or nothing when the program is still running at
    // the deadline.
    std::optional<int> wait(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped now and can be neither waited for nor killed again; the
                // destructor looks at this flag.
                exited_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // What the program wrote on standard error so far.
    std::string errors() const {
        // Complete only after wait has returned a status, since the program may still be writing
        // before that.
        const std::vector<std::uint8_t> bytes = readFile(errors_);
        return {bytes.begin(), bytes.end()};
    }
    // Resident memory in MB, read from /proc; -1 once the process is gone.
    double residentMegabytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        // Reading word by word is enough, as the number in kB follows its label after white space.
        for (std::string field; status >> field;) {
            if (field == "VmRSS:") {
                double kilobytes = 0;
                status >> kilobytes;
                return kilobytes / 1024;
            }
        }
        // A process that has ended but has not been reaped keeps its status file without this
        // field, so it gives -1 as well.
        return -1;
    }

private:
    // Declared before errors_, because members are constructed in this order and the path is built
    // from the directory.
    TempDir errorsDir_;
    std::filesystem::path errors_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

TEST(SpeakFaults, EndsWhenTheReaderOfItsOutputGoes) {
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += line("This sentence goes on for a while, so that there is always more to write.", "en");
    }
    // First with the signal at its default, which would kill the program on a write without a
    // reader, then with it ignored, where the write fails with an error instead.
    for (const bool ignoreBrokenPipes : {false, true}) {
        Session session(ignoreBrokenPipes);
        session.write(many); // standard input stays open: only the gone reader can end it
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Waiting for some output first makes sure that the program is in the middle of speaking
        // when its reader goes.
        EXPECT_EQ(session.read(100, deadline).size(), 100u);
        // This was the only reading end, so from here on the program's writes to the pipe fail.
        session.closeOutput();
        const std::optional<int> status = session.wait(deadline);
        ASSERT_TRUE(status) << "still running after its reader went";
        // Whatever the signal's disposition it was started with, the
        // program ends with its word, not by the signal.
        ASSERT_TRUE(WIFEXITED(*status)) << ignoreBrokenPipes;
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(session.errors(), "output_failed");
    }
}

// A text of any length is spoken as it is read: the first packet comes soon,
// memory stays bounded while the reader takes its time, and a reader that
// goes stops it at once. The bounds are loose: they catch a program that
// holds the whole text's audio, not a slow one.
TEST(SpeakFaults, LongTextsStreamInBoundedMemory) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Whole units are added until the size is reached, so the text may run over by part of a unit:
    // 100'000 bytes of "word " are exactly 20'000 words.
    const auto repeated = [](const std::string& unit, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) {
            text += unit;
        }
        return text;
    };
    for (const Case& c : {Case{"100 KB without marks", repeated("word ", 100'000)},
                          Case{"100 KB of clauses", repeated("the weather is fine today, ", 100'000)},
                          Case{"10 MB of sentences", repeated("This goes on. ", 10'000'000)}}) {
        Session session(true);
        // The whole text is one line and so one sentence object. Input is not closed, which leaves
        // the lost reader as the reason to stop.
        session.write(line(c.text, "en"));
        // The clock starts after the write, so the time taken to hand over 10 MB does not count
        // against the first packet.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Two bytes are the length field of the first record, enough to show that output has
        // begun.
        EXPECT_GE(session.read(2, deadline).size(), 2u) << c.name << ": no packet yet";
        // Ten seconds of audio or more, read slowly: the synthesiser must wait.
        double most = 0;
        for (int i = 0; i < 20; ++i) {
            // At most 1000 bytes are taken every 20 ms, so the 20 rounds last at least 0.4 s and
            // take no more than 20'000 bytes. The peak over the rounds is kept, since memory may
            // rise and fall.
            EXPECT_FALSE(session.read(1000, deadline).empty()) << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            most = std::max(most, session.residentMegabytes());
        }
        EXPECT_LT(most, 300) << c.name << ": memory grows with the text";
        session.closeOutput();
        // A fresh limit of ten seconds, so that slow reading above does not shorten the time
        // allowed for stopping.
        const std::optional<int> status = session.wait(Clock::now() + std::chrono::seconds(10));
        ASSERT_TRUE(status) << c.name << ": still running after its reader went";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << c.name;
        EXPECT_EQ(session.errors(), "output_failed") << c.name;
    }
}

// Output that cannot be written, and standard streams closed at start.
TEST(SpeakFaults, UnusableStandardStreamsEndWithTheirWord) {
    struct Case {
        const char* name;
        int closed;      // a standard descriptor closed at start, or -1
        bool fullOutput; // standard output on /dev/full
        const char* word;
    };
    for (const Case& c :
         {Case{"output on a full device", -1, true, "output_failed"},
          Case{"standard input closed", 0, false, "bad_input"},
          Case{"standard output closed", 1, false, "output_failed"}, Case{"standard error closed", 2, false, ""}}) {
        TempDir dir;
        const auto in = dir.path() / "in";
        const auto out = dir.path() / "out";
        const auto err = dir.path() / "err";
        std::ofstream(in) << good;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        // Opening /dev/full succeeds and each write to it fails for lack of space, so the error
        // shows only once the program writes.
        posix_spawn_file_actions_addopen(&actions, 1, c.fullOutput ? "/dev/full" : out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // File actions run in the order they were added, so the descriptor is opened first and
        // then closed. Before the opens, the close would be undone by them.
        if (c.closed >= 0) {
            posix_spawn_file_actions_addclose(&actions, c.closed);
        }
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0) << c.name;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // Polling with a deadline turns a hang into a failure of this case. The blocking waitpid
        // after the kill reaps the process and fills in the status checked below.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << c.name << ": still running";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
        const std::vector<std::uint8_t> words = readFile(err);
        // With standard error closed there is nowhere to put a word, so the exit status alone
        // reports that failure.
        EXPECT_EQ(std::string(words.begin(), words.end()), c.word) << c.name;
        if (c.closed >= 0) {
            // The input holds good sentences, so an empty file shows that a missing descriptor
            // stops the program before it writes any packet, even when output itself is usable.
            EXPECT_TRUE(readFile(out).empty()) << c.name;
        }
    }
}

TEST(SpeakFaults, InputClosedWhileSpeakingFinishesTheSentence) {
    const std::string first = line("Hello there, the weather is fine today.", "en-US", R"(,"marksEnd":true)");
    // A run with the sentence alone gives the bytes expected below. The comparison needs the
    // program to give the same output for the same input each time.
    const std::vector<std::uint8_t> alone = runProgram({program}, first).out;
    ASSERT_TRUE(parseRecords(alone));
    struct Case {
        const char* name;
        std::string rest; // written after the first sentence has begun to come out
        int status;
    };
    // An end of input between lines is a normal finish with status 0. Half a line is a failure
    // with status 1, yet the sentence before it must still come out in full.
    for (const Case& c : {Case{"at a line end", "", 0}, Case{"inside a line", R"({"text":"Hej","langu)", 1}}) {
        Session session(true);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        session.write(first);
        // These two bytes are taken out of the pipe, so they are kept and joined with the rest
        // further down.
        std::vector<std::uint8_t> out = session.read(2, deadline); // speaking has begun
        session.write(c.rest);
        session.closeInput();
        // Asking for one byte more than could be needed lets extra output show up in the
        // comparison. Otherwise the read ends when the program closes its output.
        const std::vector<std::uint8_t> more = session.read(alone.size() + 1, deadline);
        out.insert(out.end(), more.begin(), more.end());
        const std::optional<int> status = session.wait(deadline);
        ASSERT_TRUE(status) << c.name;
        ASSERT_TRUE(WIFEXITED(*status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(*status), c.status) << c.name;
        EXPECT_EQ(out, alone) << c.name;
    }
}

} // namespace
} // namespace speak::testing
