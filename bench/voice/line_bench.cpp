// How long decoding a command line of the largest size takes: an offer whose
// description fills the 4 MiB line, a sound packet as long, and text full of
// escapes and non-ASCII letters. Prints the median of the runs per line.
//
// usage: voice_line_bench [RUNS]   (RUNS: 1 to 1000, default 30)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "message.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    if (runs < 1 || runs > 1000) {
        std::fprintf(stderr, "usage: voice_line_bench [RUNS 1..1000]\n");
        return 2;
    }
    struct sample {
        const char* name;
        std::string line;
    };
    std::vector<sample> lines;
    {
        std::string sdp = R"({"kind":"offer","sdp":")";
        const std::string unit = R"(a=candidate:1 1 UDP 2122260223 10.254.0.1 40000 typ host\r\n)";
        std::string line = sdp;
        while (line.size() + unit.size() + 3 < voice::maxLine - 1) line += unit;
        line += R"("})";
        lines.push_back({"offer, 4 MiB of description", line});
    }
    {
        std::string line = R"({"kind":"sound","side":"app","sound":")";
        const std::size_t room = (voice::maxLine - 1 - line.size() - 2) / 4 * 4;
        for (std::size_t i = 0; i < room; ++i)
            line += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
        line += R"("})";
        lines.push_back({"sound, 4 MiB of base64", line});
    }
    {
        std::string line = R"({"kind":"text","side":"app","label":"oai-events","text":")";
        const std::string unit =
            "{\\\"type\\\":\\\"r\\u00e9ponse\\\",\\\"n\\\":\\\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<&>\\\"}\\n";
        while (line.size() + unit.size() + 3 < voice::maxLine - 1) line += unit;
        line += R"("})";
        lines.push_back({"text, 4 MiB of escapes and UTF-8", line});
    }
    for (const sample& s : lines) {
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const auto decoded = voice::decode(s.line);
            const auto end = std::chrono::steady_clock::now();
            if (!decoded) {
                std::fprintf(stderr, "%s: did not decode\n", s.name);
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("%-36s %8zu bytes  median %7.2f ms  min %7.2f ms  %6.0f MB/s\n", s.name, s.line.size(), median,
                    ms.front(), static_cast<double>(s.line.size()) / median / 1000.0);
    }
    return 0;
}
