#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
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

// Runs fn on its own thread and waits at most 5 seconds for its result. A thread that does
// not finish in time is left running (detached; fn must own what it uses) and the test fails
// instead of hanging.
template <class Fn>
std::optional<decltype(std::declval<Fn>()())> within_5s(Fn fn) {
    using R = decltype(fn());
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    std::thread t([fn = std::move(fn), done]() mutable { done->set_value(fn()); });
    if (result.wait_for(5s) != std::future_status::ready) {
        t.detach();
        return std::nullopt;
    }
    t.join();
    return result.get();
}

TEST(Channel, SenderGoneWakesAWaitingReceiver) {
    auto [tx, rx_end] = Ch::make();
    auto rx = std::make_shared<Ch::Receiver>(std::move(rx_end));
    std::thread closer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.close();
    });
    auto got = within_5s([rx] {
        int v = 0;
        return rx->recv(v);
    });
    closer.join();
    ASSERT_TRUE(got.has_value()) << "receiver still waiting";
    EXPECT_EQ(*got, RecvStatus::Disconnected);
}

TEST(Channel, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx_end, rx] = Ch::make();
    auto tx = std::make_shared<Ch::Sender>(std::move(tx_end));
    ASSERT_TRUE(tx->send(1));
    ASSERT_TRUE(tx->send(2));
    std::thread closer([rx = std::move(rx)]() mutable {
        std::this_thread::sleep_for(50ms);
        rx.close();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto sent = within_5s([tx] { return tx->send(3); });  // the channel is full: blocks
    closer.join();
    ASSERT_TRUE(sent.has_value()) << "sender still blocked";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);  // it did block until the close
    EXPECT_FALSE(*sent);
    EXPECT_FALSE(tx->send(4));  // and every later send fails at once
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
