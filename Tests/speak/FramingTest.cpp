// Packet records on a descriptor, and lines from one.
#include "text/LineReader.hpp"
#include "Support/PacketRecord.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace speak {
namespace {

namespace PacketRecord = support::PacketRecord;

// Owns both ends of a pipe. An end set to -1 counts as closed, so a test that closes one itself
// must set it to -1, or the destructor would close that number a second time.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~Pipe() {
        closeWriting();
        if (ends[0] >= 0) {
            ::close(ends[0]);
        }
    }
    void closeWriting() {
        if (ends[1] >= 0) {
            ::close(ends[1]);
            ends[1] = -1;
        }
    }
    // Gives everything written so far. The writing end is closed first because read returns 0 only
    // when no writer is left; with it open, the loop would block after the last byte. Nothing can
    // be written afterwards.
    std::vector<std::uint8_t> readAll() {
        closeWriting();
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        ssize_t count = 0;
        while ((count = ::read(ends[0], chunk, sizeof chunk)) > 0) {
            bytes.insert(bytes.end(), chunk, chunk + count);
        }
        return bytes;
    }
};

TEST(PacketRecord, LengthIsBigEndianBeforeTheBytes) {
    struct Case {
        std::size_t length;
        std::uint8_t high;
        std::uint8_t low;
    };
    // The high byte is the length divided by 256 and the low byte the rest: 300 is 1 * 256 + 44,
    // and 1500 is 5 * 256 + 220. 65535 is the most that two bytes hold.
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 1}, Case{255, 0, 255}, Case{256, 1, 0}, Case{300, 1, 44},
                         Case{1500, 5, 220}, Case{65535, 255, 255}}) {
        std::vector<std::uint8_t> packet(c.length);
        for (std::size_t i = 0; i < c.length; ++i) {
            // Multiples of 7, cut to a byte, repeat only after 256 steps, so bytes that are
            // shifted or swapped show up in the comparison.
            packet[i] = static_cast<std::uint8_t>(i * 7);
        }
        const auto framed = PacketRecord::frame(packet);
        ASSERT_TRUE(framed);
        const auto& record = *framed;
        ASSERT_EQ(record.size(), c.length + 2);
        EXPECT_EQ(record[0], c.high);
        EXPECT_EQ(record[1], c.low);
        EXPECT_TRUE(std::equal(packet.begin(), packet.end(), record.begin() + 2));
    }
}

TEST(PacketRecord, WritesRecordsAndEndMarksInOrder) {
    Pipe pipe;
    ASSERT_TRUE(PacketRecord::write(pipe.ends[1], std::vector<std::uint8_t>{9, 8, 7}));
    // An empty packet is written as its length alone, two zero bytes, which is the end mark.
    ASSERT_TRUE(PacketRecord::write(pipe.ends[1], {}));
    // One byte too long for the length field: the write is refused as a whole, and the bytes read
    // back below show no trace of it.
    EXPECT_FALSE(PacketRecord::write(pipe.ends[1], std::vector<std::uint8_t>(65536)));
    EXPECT_EQ(pipe.readAll(), (std::vector<std::uint8_t>{0, 3, 9, 8, 7, 0, 0}));
}

TEST(PacketRecord, ReportsAClosedReader) {
    Pipe pipe;
    ::close(pipe.ends[0]);
    pipe.ends[0] = -1;
    ::signal(SIGPIPE, SIG_IGN);
    // With no reader left, a write raises SIGPIPE, which would end the test program by default;
    // ignored, it becomes an error that write can report as false.
    EXPECT_FALSE(PacketRecord::write(pipe.ends[1], std::vector<std::uint8_t>{1}));
}

// Descriptors that whoever started the program left non-blocking: nothing is
// lost and nothing fails while the other side is slow.
TEST(NonBlockingDescriptors, RecordsAndLinesAllPassASlowPeer) {
    ::signal(SIGPIPE, SIG_IGN);
    {
        Pipe pipe;
        // Only the writing end is non-blocking: on a full pipe the system's write fails at once or
        // takes just part of the bytes, and the record must still go out whole.
        ASSERT_EQ(::fcntl(pipe.ends[1], F_SETFL, O_NONBLOCK), 0);
        const std::vector<std::uint8_t> packet(1000, 0x5A);
        std::vector<std::uint8_t> received;
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the pipe fills first
            std::uint8_t chunk[4096];
            ssize_t count = 0;
            while ((count = ::read(pipe.ends[0], chunk, sizeof chunk)) > 0) {
                received.insert(received.end(), chunk, chunk + count);
            }
        });
        constexpr int records = 300; // far more than a pipe holds
        // 300 records of 1002 bytes make 300,600 bytes, while a Linux pipe holds 65,536 by
        // default, so the writer meets a full pipe even after the reader wakes.
        for (int i = 0; i < records; ++i) {
            ASSERT_TRUE(PacketRecord::write(pipe.ends[1], packet)) << i;
        }
        // Must come before the join: the reader's loop ends only when the last writer closes, so
        // the other order would wait forever. After the join, the received bytes can be read
        // without a race.
        pipe.closeWriting();
        reader.join();
        EXPECT_EQ(received.size(), records * (packet.size() + 2));
    }
    {
        Pipe pipe;
        // Now the reading end is non-blocking: an empty pipe gives an error instead of waiting,
        // and the reader must not take that for the end of the input.
        ASSERT_EQ(::fcntl(pipe.ends[0], F_SETFL, O_NONBLOCK), 0);
        std::thread writer([&] {
            // "second" is split over two writes, so a partial line has to be kept between reads;
            // "third" has no newline and is completed only by the end of the input.
            for (const char* part : {"first\nsec", "ond\n", "third"}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the reader finds nothing yet
                ASSERT_GT(::write(pipe.ends[1], part, std::strlen(part)), 0);
            }
            pipe.closeWriting();
        });
        LineReader reader(pipe.ends[0]);
        std::vector<std::string> lines;
        std::string line;
        LineReader::Status status;
        while ((status = reader.next(line)) == LineReader::Status::line) {
            lines.push_back(line);
        }
        writer.join();
        // The loop stops at any status other than a line, so this check tells a proper end from
        // another outcome.
        EXPECT_EQ(status, LineReader::Status::end);
        EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
    }
}

TEST(LineReader, SplitsLinesWithoutTheirEnds) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const std::string longLine(200'000, 'x'); // longer than one read
    // No input gives no line, but a lone newline gives one empty line. A last line counts with or
    // without its newline, and a carriage return before the newline is dropped with it.
    for (const Case& c : {Case{"", {}}, Case{"a\n", {"a"}}, Case{"a", {"a"}}, Case{"\n", {""}},
                          Case{"a\r\nb\n\nc", {"a", "b", "", "c"}}, Case{longLine + "\ny", {longLine, "y"}}}) {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(c.input.data(), 1, c.input.size(), file), c.input.size());
        // LineReader reads the descriptor, not the FILE, so the buffered bytes must be flushed to
        // it first, and the offset both share moved back to the start.
        std::fflush(file);
        std::rewind(file);
        LineReader reader(::fileno(file));
        std::vector<std::string> lines;
        std::string line;
        LineReader::Status status;
        while ((status = reader.next(line)) == LineReader::Status::line) {
            lines.push_back(line);
        }
        EXPECT_EQ(status, LineReader::Status::end);
        EXPECT_EQ(lines, c.lines) << c.input.substr(0, 20);
        std::fclose(file);
    }
}

} // namespace
} // namespace speak
