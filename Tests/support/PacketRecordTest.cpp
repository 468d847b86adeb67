#include "Support/PacketRecord.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PacketRecord, FramesBigEndianLengths) {
    EXPECT_EQ(support::PacketRecord::frame(Bytes{}), (Bytes{0, 0}));
    EXPECT_EQ(support::PacketRecord::frame(Bytes{7, 8, 9}), (Bytes{0, 3, 7, 8, 9}));
    const auto largest = support::PacketRecord::frame(Bytes(0xFFFF, 1));
    ASSERT_TRUE(largest);
    EXPECT_EQ((*largest)[0], 0xFF);
    EXPECT_EQ((*largest)[1], 0xFF);
    EXPECT_FALSE(support::PacketRecord::frame(Bytes(0x10000, 1)));
}

// Records split at every possible place still come out whole and in order.
TEST(PacketRecordReader, ReassemblesRecordsFedInPieces) {
    const Bytes stream{0, 2, 'a', 'b', 0, 0, 1, 0x00, 'c'}; // "ab", end mark, a 256-byte record begun
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        support::PacketRecordReader reader;
        std::vector<Bytes> packets;
        for (const auto& piece : {std::span(stream).first(cut), std::span(stream).subspan(cut)}) {
            reader.feed(piece);
            while (auto packet = reader.next()) packets.push_back(*packet);
        }
        EXPECT_EQ(packets, (std::vector<Bytes>{{'a', 'b'}, {}}));
        EXPECT_EQ(reader.pending(), 3u); // the cut-short record
    }
}

} // namespace
