#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "stream/channel.hpp"

using korvane::stream::RecvStatus;
using Ch = korvane::stream::Channel<int, 2>;
using namespace std::chrono_literals;

TEST(Channel, TimeoutIsToldFromDisconnect) {
    auto [tx, rx] = Ch::make();
    int v = 0;
    EXPECT_EQ(rx.recv(v, 5ms), RecvStatus::Timeout);
    ASSERT_TRUE(tx.send(7));
    ASSERT_TRUE(tx.send(8));
    tx.close();
    // Queued messages come first, then the disconnect, with or without a time limit.
    EXPECT_EQ(rx.recv(v, 5ms), RecvStatus::Message);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(rx.recv(v), RecvStatus::Message);
    EXPECT_EQ(v, 8);
    EXPECT_EQ(rx.recv(v, 5ms), RecvStatus::Disconnected);
    EXPECT_EQ(rx.recv(v), RecvStatus::Disconnected);
}

TEST(Channel, SenderGoneWakesAWaitingReceiver) {
    auto [tx, rx] = Ch::make();
    auto waiting = std::async(std::launch::async, [&rx] {
        int v = 0;
        return rx.recv(v);
    });
    std::this_thread::sleep_for(20ms);
    tx.close();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), RecvStatus::Disconnected);
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = Ch::make();
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.send(2));
    std::atomic<bool> returned{false};
    auto blocked = std::async(std::launch::async, [&] {
        bool ok = tx.send(3);  // the channel is full: blocks
        returned = true;
        return ok;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    rx.close();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
    EXPECT_FALSE(tx.send(4));  // and every later send fails at once
}

TEST(Channel, CapacityTwoKeepsOrderAcrossThreads) {
    auto [tx, rx] = Ch::make();
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 20000; ++i) tx.send(i);
    });
    int v = -1, expect = 0;
    while (rx.recv(v) == RecvStatus::Message) {
        ASSERT_EQ(v, expect);
        ++expect;
    }
    producer.join();
    EXPECT_EQ(expect, 20000);
}
