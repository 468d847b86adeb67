// Time to the first packet and real-time factor of nubra-speak, side by side
// with an engine's own command line piped into opusenc, sentence by sentence.
//
//   speak_bench [rounds]
//
// nubra-speak runs once and is warmed up, as the host keeps it; each
// pipeline is started per sentence, as a command line has to be.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millis(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Every wait is bounded: nothing in the benchmark may hang.
constexpr int readTimeoutMs = 30'000;

struct Child {
    pid_t pid = -1;
    int in = -1;  // its standard input, or -1
    int out = -1; // its standard output
};

// Starts argv with pipes on the chosen ends; `stdinFrom` >= 0 becomes its input.
Child start(const std::vector<std::string>& argv, bool pipeInput, int stdinFrom = -1) {
    int outPipe[2];
    int inPipe[2] = {-1, -1};
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || (pipeInput && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeInput) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    } else if (stdinFrom >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdinFrom, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    child.out = outPipe[0];
    if (pipeInput) {
        ::close(inPipe[0]);
        child.in = inPipe[1];
    }
    return child;
}

// Reads what is there, waiting at most the timeout; 0 at end of input.
ssize_t readSome(int fd, std::uint8_t* buffer, std::size_t size) {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, readTimeoutMs) <= 0) {
        std::fprintf(stderr, "no output within %d ms\n", readTimeoutMs);
        std::exit(1);
    }
    return ::read(fd, buffer, size);
}

struct Timing {
    double firstMs = 0; // first output that carries audio
    double firstByteMs = 0;
    double totalMs = 0;
    double audioSeconds = 0;
};

// One sentence through the running nubra-speak: time to its first packet
// record and to its end mark.
Timing speakOnce(Child& program, const std::string& text, const std::string& language) {
    const std::string line = "{\"text\":\"" + text + "\",\"language\":\"" + language + "\",\"marksEnd\":true}\n";
    const auto begin = Clock::now();
    if (::write(program.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::perror("write");
        std::exit(1);
    }
    Timing timing;
    std::vector<std::uint8_t> pending;
    std::size_t packets = 0;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t count = readSome(program.out, buffer, sizeof buffer);
        if (count <= 0) {
            std::fprintf(stderr, "nubra-speak ended\n");
            std::exit(1);
        }
        if (timing.firstByteMs == 0) {
            timing.firstByteMs = timing.firstMs = millis(Clock::now() - begin);
        }
        pending.insert(pending.end(), buffer, buffer + count);
        std::size_t at = 0;
        while (pending.size() - at >= 2) {
            const std::size_t length = std::size_t{pending[at]} << 8 | pending[at + 1];
            if (pending.size() - at - 2 < length) {
                break;
            }
            at += 2 + length;
            if (length == 0) {
                timing.totalMs = millis(Clock::now() - begin);
                timing.audioSeconds = static_cast<double>(packets) * 0.02;
                return timing;
            }
            ++packets;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

// One sentence through `engine | opusenc`: time to opusenc's first byte, to
// its first audio page (after the two header pages) and to its end.
Timing pipeline(const std::vector<std::string>& engine) {
    const auto begin = Clock::now();
    Child synth = start(engine, false);
    Child encoder = start({OPUSENC_PROGRAM, "--quiet", "-", "-"}, false, synth.out);
    ::close(synth.out);
    Timing timing;
    std::vector<std::uint8_t> stream;
    std::uint8_t buffer[65536];
    std::size_t pages = 0;
    std::size_t scanned = 0;
    std::uint64_t granule = 0;
    while (true) {
        const ssize_t count = readSome(encoder.out, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        if (timing.firstByteMs == 0) {
            timing.firstByteMs = millis(Clock::now() - begin);
        }
        stream.insert(stream.end(), buffer, buffer + count);
        // Ogg pages: "OggS", version, type, granule (8 bytes), serial,
        // sequence, checksum, segment count, lacing values, body.
        while (stream.size() - scanned >= 27 && stream.size() - scanned >= 27u + stream[scanned + 26]) {
            const std::size_t segments = stream[scanned + 26];
            std::size_t body = 0;
            for (std::size_t i = 0; i < segments; ++i) {
                body += stream[scanned + 27 + i];
            }
            if (stream.size() - scanned < 27 + segments + body) {
                break;
            }
            std::uint64_t position = 0;
            std::memcpy(&position, &stream[scanned + 6], 8);
            if (++pages == 3 && timing.firstMs == 0) {
                timing.firstMs = millis(Clock::now() - begin);
            }
            if (pages >= 3) {
                granule = position;
            }
            scanned += 27 + segments + body;
        }
    }
    timing.totalMs = millis(Clock::now() - begin);
    timing.audioSeconds = static_cast<double>(granule) / 48'000;
    ::close(encoder.out);
    int status = 0;
    ::waitpid(synth.pid, &status, 0);
    ::waitpid(encoder.pid, &status, 0);
    return timing;
}

struct Summary {
    std::vector<double> first;
    std::vector<double> firstByte;
    std::vector<double> total;
    double audio = 0;
    double busy = 0;

    void add(const Timing& timing) {
        first.push_back(timing.firstMs);
        firstByte.push_back(timing.firstByteMs);
        total.push_back(timing.totalMs);
        audio += timing.audioSeconds;
        busy += timing.totalMs / 1000;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void report(const char* name, const Summary& summary) {
    std::printf("%-40s %9.1f %11.1f %9.1f %9.2f %8.3f\n", name, median(summary.first), median(summary.firstByte),
                median(summary.total), summary.audio, summary.busy / std::max(summary.audio, 1e-9));
}

const std::vector<std::string> english = {
    "Hello there, the weather is fine today.",
    "Please call me tomorrow morning before nine.",
    "The meeting has been moved to the large room on the second floor.",
    "Thank you very much for your help with the report.",
};
const std::vector<std::string> danish = {
    "Hej, vejret er godt i dag.",
    "Ring venligst til mig i morgen tidlig.",
    "Mødet er flyttet til det store lokale på anden sal.",
    "Tusind tak for din hjælp med rapporten.",
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 5, 1, 50);
    ::signal(SIGPIPE, SIG_IGN);

    Child program = start({SPEAK_PROGRAM}, true);
    speakOnce(program, "Warm up.", "en"); // the first sentence after start-up

    Summary oursEnglish, oursDanish, espeakEnglish, espeakDanish, fliteEnglish;
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    for (int round = 0; round < rounds && Clock::now() < deadline; ++round) {
        for (const auto& text : english) {
            oursEnglish.add(speakOnce(program, text, "en-US"));
            espeakEnglish.add(pipeline({ESPEAK_PROGRAM, "-v", "en-us", "--stdout", text}));
            fliteEnglish.add(pipeline({FLITE_PROGRAM, "-voice", "slt", "-t", text, "-o", "/dev/stdout"}));
        }
        for (const auto& text : danish) {
            oursDanish.add(speakOnce(program, text, "da-DK"));
            espeakDanish.add(pipeline({ESPEAK_PROGRAM, "-v", "gmq/da", "--stdout", text}));
        }
    }
    ::close(program.in);
    int status = 0;
    ::waitpid(program.pid, &status, 0);

    std::printf("medians over %d rounds of %zu sentences each (ms); real-time factor = busy time / audio time\n",
                rounds, english.size() + danish.size());
    std::printf("%-40s %9s %11s %9s %9s %8s\n", "", "first", "first byte", "total", "audio s", "RTF");
    report("nubra-speak, English (best voice)", oursEnglish);
    report("espeak-ng --stdout | opusenc, English", espeakEnglish);
    report("flite slt | opusenc, English", fliteEnglish);
    report("nubra-speak, Danish (espeak-ng)", oursDanish);
    report("espeak-ng --stdout | opusenc, Danish", espeakDanish);
    return 0;
}
