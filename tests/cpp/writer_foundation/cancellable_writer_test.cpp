// CancellableWriter over a buffered writer: the flag test around every write, and the
// buffered writer's own behaviour without a flag.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "writer/cancellable_writer.hpp"

using namespace korvane;
using namespace korvane::writer;

namespace {

// A sink that records what reaches it and can set the flag when written to.
struct Recorder {
    std::vector<std::string> pieces;
    std::atomic<bool>* set_on_write = nullptr;
    BufferedWriter writer(size_t capacity) {
        return BufferedWriter(
            [this](std::string_view b) -> Status {
                pieces.emplace_back(b);
                if (set_on_write) set_on_write->store(true);
                return {};
            },
            capacity);
    }
};

// A sink that accepts nothing.
struct ZeroSink : ByteSink {
    Result<size_t> write(std::string_view) override { return size_t{0}; }
};

}  // namespace

TEST(CancellableWriter, FlagAroundWrites) {
    Recorder rec;
    auto inner = rec.writer(kWriterBufferSize);
    std::atomic<bool> flag{true};
    CancellableWriter w(inner, &flag);
    EXPECT_TRUE(w.write_all("").has_value());
    auto st = w.write_all("x");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "CANCELED: workbook save was canceled");
    flag = false;
    EXPECT_TRUE(w.write_all("abc").has_value());
    ASSERT_TRUE(inner.flush().has_value());
    EXPECT_EQ(rec.pieces, std::vector<std::string>{"abc"});
}

TEST(CancellableWriter, FlagSetByAWriteStopsTheNextOne) {
    // The downstream sets the flag when the buffer overflows into it: the write that caused
    // the overflow fails after it, and so does every later one.
    Recorder rec;
    std::atomic<bool> flag{false};
    rec.set_on_write = &flag;
    auto inner = rec.writer(4);
    CancellableWriter w(inner, &flag);
    EXPECT_TRUE(w.write_all("ab").has_value());
    auto st = w.write_all("cdef");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "CANCELED: workbook save was canceled");
    EXPECT_FALSE(w.write_all("g").has_value());
}

TEST(CancellableWriter, WithoutAFlagItIsTheBufferedWriter) {
    struct Case {
        size_t capacity;
        std::vector<std::string> writes;
        std::vector<std::string> downstream;
    } cases[] = {
        {4, {"ab", "c"}, {"abc"}},
        {4, {"ab", "cd"}, {"abcd"}},
        {4, {"abc", "de"}, {"abc", "de"}},
        {4, {"abcdef"}, {"abcdef"}},
        {4, {"a", "bcdefg", "h"}, {"a", "bcdefg", "h"}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto inner = rec.writer(c.capacity);
        CancellableWriter w(inner, nullptr);
        for (const auto& piece : c.writes) ASSERT_TRUE(w.write_all(piece).has_value());
        ASSERT_TRUE(inner.flush().has_value());
        EXPECT_EQ(rec.pieces, c.downstream);
    }
    ZeroSink zero;
    CancellableWriter w(zero, nullptr);
    auto st = w.write_all("x");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error(), "failed to write whole buffer");
}
