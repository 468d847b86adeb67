// Memory, descriptors and threads of one nubra-speak over a long run of
// sentences pushed as fast as it takes them, with every end mark accounted
// for and every record checked.
//
//   speak_memory_bench [sentences=2000] [seconds=900]
//
// A writer thread pushes all sentences at once (only the pipe holds them
// back) and keeps standard input open to the end; the main thread reads the output as it comes and, at every
// end mark, samples VmRSS, VmHWM, open descriptors and threads of the process
// from /proc. The run stops after the last end mark or at the time bound,
// whichever comes first.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    std::size_t sentence = 0;
    long rssKb = 0;
    long peakKb = 0;
    int descriptors = 0;
    int threads = 0;
};

long statusField(pid_t pid, const char* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(status, line)) {
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

int descriptorCount(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        count += entry->d_name[0] != '.';
    }
    ::closedir(directory);
    return count;
}

Sample sample(pid_t pid, std::size_t sentence) {
    return {sentence, statusField(pid, "VmRSS"), statusField(pid, "VmHWM"), descriptorCount(pid),
            static_cast<int>(statusField(pid, "Threads"))};
}

// Sentences of a few seconds each, in both engines and at several rates, so
// that every voice path and resampler runs again and again.
std::string sentenceLine(std::size_t index) {
    static const char* const texts[][2] = {
        {"Hello there, the weather is fine today, and tomorrow it will be even better.", "en-US"},
        {"Please call me tomorrow morning before nine, or leave a message after the tone.", "en-GB"},
        {"Hej, vejret er godt i dag, og i morgen bliver det endnu bedre.", "da-DK"},
        {"Guten Tag, wie geht es Ihnen heute, und was machen Sie am Wochenende?", "de"},
        {"Tusind tak for din hjælp med rapporten, den var virkelig god.", "da"},
    };
    static const char* const rates[] = {"", R"(,"rate":0.4)", R"(,"rate":0.5)", R"(,"rate":0.6)"};
    const auto& text = texts[index % std::size(texts)];
    return std::string(R"({"text":")") + text[0] + R"(","language":")" + text[1] + "\"" +
           rates[(index / std::size(texts)) % std::size(rates)] + R"(,"marksEnd":true})" + "\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t sentences =
        static_cast<std::size_t>(std::clamp(argc > 1 ? std::atol(argv[1]) : 2000L, 10L, 100'000L));
    const long seconds = std::clamp(argc > 2 ? std::atol(argv[2]) : 900L, 10L, 3600L);
    ::signal(SIGPIPE, SIG_IGN);

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string path = SPEAK_PROGRAM;
    char* args[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", path.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);

    const auto begin = Clock::now();
    const auto deadline = begin + std::chrono::seconds(seconds);
    std::thread writer([fd = in[1], sentences] {
        for (std::size_t i = 0; i < sentences; ++i) {
            const std::string line = sentenceLine(i);
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                break; // the program has gone
            }
        }
    });

    std::vector<Sample> samples;
    std::vector<std::uint8_t> pending;
    std::uint8_t chunk[65536];
    std::size_t marks = 0;
    std::size_t packets = 0;
    std::size_t oversized = 0;
    bool timedOut = false;
    while (marks < sentences) {
        if (Clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) {
            continue;
        }
        const ssize_t count = ::read(out[0], chunk, sizeof chunk);
        if (count <= 0) {
            break;
        }
        pending.insert(pending.end(), chunk, chunk + count);
        std::size_t at = 0;
        while (pending.size() - at >= 2) {
            const std::size_t length = std::size_t{pending[at]} << 8 | pending[at + 1];
            if (pending.size() - at - 2 < length) {
                break;
            }
            at += 2 + length;
            if (length == 0) {
                ++marks;
                if (marks == 1 || marks % 20 == 0 || marks == sentences) {
                    samples.push_back(sample(pid, marks));
                }
            } else {
                ++packets;
                oversized += length > 1500;
            }
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    // Standard input ends only now, so that the last sample was taken from
    // the running process.
    writer.join();
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    if (samples.size() < 2) {
        std::fprintf(stderr, "too few sentences came back (%zu)\n", marks);
        return 1;
    }
    // After the first tenth the process has met every voice and format; from
    // then on nothing may grow.
    const Sample& settled = *std::find_if(samples.begin(), samples.end(), [&](const Sample& s) {
        return s.sentence >= std::max<std::size_t>(sentences / 10, 1);
    });
    const Sample& last = samples.back();
    long lowest = settled.rssKb;
    long highest = settled.rssKb;
    for (const Sample& s : samples) {
        if (s.sentence >= settled.sentence) {
            lowest = std::min(lowest, s.rssKb);
            highest = std::max(highest, s.rssKb);
        }
    }
    std::printf("sentences sent %zu, end marks back %zu, packets %zu (%.0f s of audio = %.2f h), records over 1500 "
                "bytes %zu, left inside a record %zu bytes\n",
                sentences, marks, packets, static_cast<double>(packets) * 0.02,
                static_cast<double>(packets) * 0.02 / 3600, oversized, pending.size());
    std::printf("wall %.1f s (%.1f x real time)%s; exit %s %d\n", elapsed,
                static_cast<double>(packets) * 0.02 / elapsed, timedOut ? ", STOPPED AT THE TIME BOUND" : "",
                WIFEXITED(status) ? "status" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    std::printf("%10s %10s %10s %6s %8s\n", "sentence", "VmRSS kB", "VmHWM kB", "fds", "threads");
    const std::size_t step = std::max<std::size_t>(samples.size() / 10, 1);
    for (std::size_t i = 0; i < samples.size(); i += step) {
        const Sample& s = samples[i];
        std::printf("%10zu %10ld %10ld %6d %8d\n", s.sentence, s.rssKb, s.peakKb, s.descriptors, s.threads);
    }
    std::printf("%10zu %10ld %10ld %6d %8d\n", last.sentence, last.rssKb, last.peakKb, last.descriptors, last.threads);
    std::printf("after sentence %zu: VmRSS %ld..%ld kB (spread %ld kB), at the end %+ld kB; fds %+d, threads %+d\n",
                settled.sentence, lowest, highest, highest - lowest, last.rssKb - settled.rssKb,
                last.descriptors - settled.descriptors, last.threads - settled.threads);
    const bool flat = !timedOut && marks == sentences && pending.empty() && oversized == 0 &&
                      last.rssKb - settled.rssKb < 4096 && last.descriptors == settled.descriptors &&
                      last.threads == settled.threads && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%s\n", flat ? "FLAT: nothing lost, nothing grew" : "NOT FLAT");
    return flat ? 0 : 1;
}
