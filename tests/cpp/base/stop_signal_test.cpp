// The stop signal of long work: flags and deadlines seen at the next charge, the order of the
// reasons, a stop that stays, and the thread's current signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/stop_signal.hpp"

using namespace korvane;
using namespace std::chrono;

namespace {
constexpr std::string_view kCanceled = "CANCELED: test work was canceled";
constexpr std::string_view kTimeout = "TIMEOUT: test work exceeded its deadline";
}  // namespace

TEST(StopSignal, ReasonsInTheirOrder) {
    struct Case {
        bool cancel, interrupt, late;
        StopSignal::Reason want;
        const char* text;
        FailureCode code;
    };
    const Case cases[] = {
        {true, true, true, StopSignal::Reason::Canceled, kCanceled.data(), FailureCode::Canceled},
        {false, true, true, StopSignal::Reason::Interrupted, kCanceled.data(), FailureCode::Canceled},
        {false, false, true, StopSignal::Reason::Timeout, kTimeout.data(), FailureCode::Timeout},
        {false, false, false, StopSignal::Reason::None, nullptr, FailureCode::General},
    };
    for (const auto& c : cases) {
        std::atomic<bool> cancel{c.cancel}, interrupt{c.interrupt};
        const auto deadline = steady_clock::now() + (c.late ? -seconds(1) : hours(1));
        StopSignal s(&cancel, deadline, &interrupt, kCanceled, kTimeout);
        const Status st = s.check();
        EXPECT_EQ(s.reason(), c.want);
        if (!c.text) {
            EXPECT_TRUE(st);
            continue;
        }
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), c.text);
        EXPECT_EQ(st.error().code, c.code);
    }
}

TEST(StopSignal, FlagsAreSeenAtTheNextChargeAndTheStopStays) {
    std::atomic<bool> cancel{false};
    StopSignal s(&cancel, std::nullopt, nullptr, kCanceled, kTimeout);
    for (int i = 0; i < 1000; ++i) ASSERT_FALSE(s.charge());
    cancel = true;
    EXPECT_TRUE(s.charge());
    // Clearing the flag does not undo a stop: every later charge answers true.
    cancel = false;
    EXPECT_TRUE(s.charge(1000));
    EXPECT_TRUE(s.tripped());
}

TEST(StopSignal, ADeadlineIsSeenWithoutAClockReadAtTheNextCharge) {
    StopSignal s(nullptr, steady_clock::now() + milliseconds(20), nullptr, kCanceled, kTimeout);
    // The first charge reads the clock; the next ones would not for another
    // kUnitsPerClockRead units, but the watcher raises the signal's own flag at the deadline.
    ASSERT_FALSE(s.charge());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(s.charge());
    EXPECT_EQ(s.reason(), StopSignal::Reason::Timeout);
}

TEST(StopSignal, ManySignalsWithDeadlinesStopEachAtItsOwn) {
    // Signals of many runs, most dropped before their deadline: each live one still trips.
    std::vector<std::unique_ptr<StopSignal>> kept;
    for (int i = 0; i < 3000; ++i) {
        auto s = std::make_unique<StopSignal>(nullptr, steady_clock::now() + milliseconds(10 + i % 40), nullptr,
                                              kCanceled, kTimeout);
        ASSERT_FALSE(s->charge());
        if (i % 100 == 0) kept.push_back(std::move(s));
    }
    auto far = std::make_unique<StopSignal>(nullptr, steady_clock::now() + hours(1), nullptr, kCanceled, kTimeout);
    ASSERT_FALSE(far->charge());
    std::this_thread::sleep_for(milliseconds(400));
    for (auto& s : kept) EXPECT_TRUE(s->charge());
    EXPECT_FALSE(far->charge());
}

TEST(StopSignal, TheThreadsSignalIsScoped) {
    EXPECT_EQ(current_stop_signal(), nullptr);
    EXPECT_FALSE(stop_requested());
    EXPECT_TRUE(stop_status());
    std::atomic<bool> cancel{true};
    StopSignal outer(&cancel, std::nullopt, nullptr, kCanceled, kTimeout);
    StopSignal inner;
    {
        StopScope a(&outer);
        EXPECT_TRUE(stop_requested());
        EXPECT_EQ(stop_status().error(), kCanceled);
        {
            StopScope b(&inner);
            EXPECT_FALSE(stop_requested());
            // Another thread has no signal of its own.
            bool other = true;
            std::thread([&] { other = stop_requested(); }).join();
            EXPECT_FALSE(other);
        }
        EXPECT_EQ(current_stop_signal(), &outer);
    }
    EXPECT_EQ(current_stop_signal(), nullptr);
}
