/*
 * Drives the table of channels through a fake channel that records what it is sent and whose
 * handlers the test fires by hand. Text written for a side and label waits until a channel with
 * that key is in use and open, then goes out in the order it was written. Incoming data runs the
 * other way, from the fake's message handler to the callback given to the table.
 */
#include "channels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voice {
namespace {

// Keeps the handlers the table installs, so that open() and receive() call them directly and
// nothing runs on another thread. The table must have the channel in use first, since calling an
// empty std::function throws.
struct fakeChannel final : dataChannel {
    std::string name;
    bool opened = false;
    std::vector<std::string> sent; // "t:" text or "b:" bytes
    std::function<void()> openHandler;
    std::function<void(std::span<const std::uint8_t>, bool)> messageHandler;

    explicit fakeChannel(std::string l, bool o = false) : name(std::move(l)), opened(o) {}
    std::string label() const override { return name; }
    bool isOpen() const override { return opened; }
    void sendText(std::string_view t) override { sent.push_back("t:" + std::string(t)); }
    void sendBytes(std::span<const std::uint8_t> d) override { sent.push_back("b:" + std::string(d.begin(), d.end())); }
    void onOpen(std::function<void()> h) override { openHandler = std::move(h); }
    void onMessage(std::function<void(std::span<const std::uint8_t>, bool)> h) override {
        messageHandler = std::move(h);
    }
    void open() {
        // Set before the handler runs, so isOpen() already answers true while the waiting text is
        // being sent.
        opened = true;
        openHandler();
    }
    void receive(std::string data, bool isString) {
        messageHandler(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), isString);
    }
};

message text(std::string side, std::string label, std::string t, bool isBytes = false) {
    message m;
    m.Kind = "text";
    m.Side = std::move(side);
    m.Label = std::move(label);
    m.Text = std::move(t);
    m.IsBytes = isBytes;
    return m;
}

using strings = std::vector<std::string>;

TEST(Channels, TextWaitsForItsChannelAndGoesOutOnceInOrder) {
    std::vector<message> reports;
    channels table([&](const message& m) { reports.push_back(m); });
    table.write(text("service", "oai-events", "one"));
    table.write(text("service", "oai-events", "two", true));
    // Same label but another side, so this text must not reach the service channel.
    table.write(text("app", "oai-events", "elsewhere"));

    auto ch = std::make_shared<fakeChannel>("oai-events");
    table.use("service", ch);
    // The key is the side and the label joined with nothing between them.
    EXPECT_TRUE(table.has("serviceoai-events"));
    EXPECT_FALSE(table.has("appoai-events"));
    EXPECT_TRUE(ch->sent.empty()); // not open yet
    // Written after use() but before the open event, so it has to queue behind the first two.
    table.write(text("service", "oai-events", "three"));
    ch->open();
    ch->openHandler(); // a second open event sends nothing again
    EXPECT_EQ(ch->sent, (strings{"t:one", "b:two", "t:three"}));
    table.write(text("service", "oai-events", "four"));
    EXPECT_EQ(ch->sent.back(), "t:four");
    EXPECT_TRUE(reports.empty());
}

TEST(Channels, AChannelAlreadyOpenGetsItsWaitingTextAtOnce) {
    channels table([](const message&) {});
    table.write(text("app", "", "agreed"));
    auto ch = std::make_shared<fakeChannel>("", true);
    table.use("app", ch); // the bare side name is the key of an empty label
    EXPECT_TRUE(table.has("app"));
    EXPECT_EQ(ch->sent, strings{"t:agreed"});
    // The text went out in use(), so a late open event must find nothing left to send.
    ch->openHandler();
    EXPECT_EQ(ch->sent, strings{"t:agreed"});
}

TEST(Channels, ReportsMessagesByKindAndUnreadableBytes) {
    std::vector<message> reports;
    channels table([&](const message& m) { reports.push_back(m); });
    auto ch = std::make_shared<fakeChannel>("oai-events", true);
    table.use("app", ch);
    ch->receive("{\"type\":1}", true);
    ch->receive("raw", false);
    // An empty message is still reported, as text with nothing in it.
    ch->receive("", true);
    ch->receive("\xFF\xFE", false);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], text("app", "oai-events", "{\"type\":1}"));
    EXPECT_EQ(reports[1], text("app", "oai-events", "raw", true));
    EXPECT_EQ(reports[2], text("app", "oai-events", ""));
    // FF FE is not UTF-8, so the report carries only the kind and the side, without label or data.
    message unreadable;
    unreadable.Kind = "unreadable";
    unreadable.Side = "app";
    EXPECT_EQ(reports[3], unreadable);
}

} // namespace
} // namespace voice
