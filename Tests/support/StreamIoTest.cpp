#include "Support/FileDescriptor.hpp"
#include "Support/StreamIo.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

struct Pipe {
    support::FileDescriptor read, write;
};

Pipe makePipe(int flags = 0) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, flags), 0);
    return {support::FileDescriptor(fds[0]), support::FileDescriptor(fds[1])};
}

TEST(FileDescriptor, ClosesOnceAndMoves) {
    Pipe pipe = makePipe();
    const int raw = pipe.read.get();
    support::FileDescriptor moved = std::move(pipe.read);
    EXPECT_FALSE(pipe.read.valid());
    EXPECT_EQ(moved.get(), raw);
    moved.reset();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// A non-blocking pipe whose buffer is smaller than what is written: writeAll
// must wait for the reader instead of failing with EAGAIN, and readFull must
// wait for bytes instead of returning early.
TEST(StreamIo, LoopsOverShortAndNonBlockingTransfers) {
    Pipe pipe = makePipe(O_NONBLOCK);
    const std::string sent(1 << 20, 'x');
    std::thread writer([&] {
        EXPECT_TRUE(support::writeAll(pipe.write.get(), sent));
        pipe.write.reset();
    });
    std::string head(1000, '\0');
    EXPECT_EQ(support::readFull(pipe.read.get(), std::as_writable_bytes(std::span(head))), 1000);
    std::string rest;
    EXPECT_TRUE(support::readToEnd(pipe.read.get(), rest, sent.size()));
    writer.join();
    EXPECT_EQ(head + rest, sent);
}

TEST(StreamIo, ReportsEndErrorsAndLimits) {
    Pipe pipe = makePipe();
    ASSERT_TRUE(support::writeAll(pipe.write.get(), "abcdef"));
    pipe.write.reset();
    std::string limited;
    EXPECT_FALSE(support::readToEnd(pipe.read.get(), limited, 4));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(limited, "abcd");

    std::byte buffer[8];
    EXPECT_EQ(support::readSome(pipe.read.get(), buffer), 0);
    EXPECT_EQ(support::readSome(-1, buffer), -1);
    EXPECT_FALSE(support::writeAll(-1, "x"));
    EXPECT_TRUE(support::waitReadable(pipe.read.get(), 0)); // end of input counts as readable
}

} // namespace
