/*
 * Checks StreamWriterCore from creation to the published file. A test creates a writer in a fresh
 * directory and appends rows; the writer keeps a temporary file in that directory until close puts
 * the finished workbook at the destination, while abort or destruction discards it. Listing the
 * directory shows which of these happened. In these tests append and close return an optional
 * failure, so an empty result means success. The constructor checks cover limits that are refused
 * before a file is left behind.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/stream_reader.hpp"
#include "stream/stream_writer.hpp"
#include "stream_fixture.hpp"

using korvane::stream::FailureKind;
using korvane::stream::StreamWriterCore;
using korvane::types::Variant;
using namespace streamtest;

namespace {

// A fresh directory, emptied and removed with the fixture.
struct TempDir {
    std::string path;
    // mkdtemp fills in the X characters of the array and returns a pointer to it, so the name is
    // copied into path before the array goes out of scope.
    TempDir() {
        char tmpl[] = "/tmp/korvane-stream-writer-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    // The names are sorted because readdir gives no fixed order and the tests compare whole lists.
    // The entries "." and ".." are skipped, so an empty directory gives an empty list.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") out.push_back(n);
            }
            ::closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // rmdir works only on an empty directory, so leftover files go first. This handles plain
    // files, not subdirectories.
    ~TempDir() {
        for (const auto& n : names()) ::unlink((path + "/" + n).c_str());
        ::rmdir(path.c_str());
    }
};

// Creates a writer without explicit limits. A failure is recorded here with its text, and the null
// result makes the caller's own assertion stop the test.
std::unique_ptr<StreamWriterCore> make(const std::string& path) {
    auto w = StreamWriterCore::create(path, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(w.has_value()) << (w ? std::string() : w.error().text.text());
    return w ? std::move(*w) : nullptr;
}

std::vector<Variant> one(int64_t v) {
    std::vector<Variant> r;
    r.push_back(Variant::integer(v));
    return r;
}

TEST(StreamWriter, LifecycleLeavesOnlyWhatWasPublished) {
    struct Case {
        const char* name;
        std::vector<const char*> steps;  // "append", "close", "abort", "drop"
        std::vector<std::string> files;  // what the directory holds at the end
    };
    const std::vector<Case> cases = {
        {"close publishes", {"append", "close"}, {"out.xlsx"}},
        {"close twice", {"append", "close", "close"}, {"out.xlsx"}},
        {"abort discards", {"append", "abort"}, {}},
        {"abort after close keeps the file", {"append", "close", "abort"}, {"out.xlsx"}},
        {"close after abort creates nothing", {"append", "abort", "close"}, {}},
        {"dropping an open writer discards", {"append", "drop"}, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string dest = dir.path + "/out.xlsx";
        // The writer is declared after the directory, so it is destroyed first and can discard its
        // temporary file before the directory is removed.
        auto w = make(dest);
        ASSERT_TRUE(w);
        // One file is there before a row is appended, so creation itself makes the temporary file,
        // next to the destination.
        EXPECT_EQ(dir.names().size(), 1u) << c.name << ": the temporary file";
        // Copying each step into a std::string makes the comparisons below compare text; with the
        // stored pointers they would compare addresses.
        for (std::string step : c.steps) {
            if (step == "append") {
                EXPECT_FALSE(w->append(one(1)).has_value());
            } else if (step == "close") {
                // Closing must also succeed when the writer was already closed or aborted. After
                // an abort it reports no failure, yet no file appears.
                EXPECT_FALSE(w->close().has_value()) << c.name;
                EXPECT_TRUE(w->closed());
                EXPECT_EQ(w->pending_bytes(), 0u);
            } else if (step == "abort") {
                w->abort();
                EXPECT_TRUE(w->closed());
            } else {
                // Destroys the writer without closing it. The pointer is null afterwards, which is
                // why the checks after the loop ask for it first.
                w.reset();
            }
        }
        // An exact match also proves that the temporary file is gone: after a close the directory
        // holds out.xlsx and nothing else.
        EXPECT_EQ(dir.names(), c.files) << c.name;
        if (w) {
            auto f = w->append(one(2));
            ASSERT_TRUE(f.has_value());
            EXPECT_EQ(f->kind, FailureKind::Value);
            EXPECT_EQ(f->text, "stream writer is closed");
            // The refused row is not counted, and ending the writer does not reset the count,
            // unlike pending_bytes, which goes back to 0 on close.
            EXPECT_EQ(w->row_count(), 1u) << c.name;
        }
    }
}

TEST(StreamWriter, PublishedFileReadsBack) {
    TempDir dir;
    std::string dest = dir.path + "/book.xlsx";
    {
        // The writer lives in its own block, so it is closed and destroyed before the file is
        // opened for reading.
        auto w = make(dest);
        ASSERT_TRUE(w);
        for (int64_t i = 1; i <= 1000; ++i) ASSERT_FALSE(w->append(one(i * 7)).has_value());
        EXPECT_EQ(w->row_count(), 1000u);
        // Each row holds one integer, estimated at 56 bytes, so 1000 rows give 56,000. The total
        // keeps growing with the rows until close.
        EXPECT_EQ(w->pending_bytes(), 56'000u);
        ASSERT_FALSE(w->close().has_value());
    }
    auto r = korvane::stream::StreamReaderCore::open(dest, {});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    korvane::stream::StreamRow row;
    korvane::stream::StreamFailure f;
    uint32_t n = 0;
    while ((*r)->next(row, f) == korvane::stream::StreamReaderCore::Step::Row) {
        ++n;
        // Row n must read as its number and 7 times that, for example "3:[21]". Stopping at the
        // first mismatch avoids up to a thousand failures with the same cause.
        ASSERT_EQ(show_row(row.number, row.values), std::to_string(n) + ":[" + std::to_string(n * 7) + "]");
    }
    // The loop also ends on a failure, so both the count and the "eof" reason are needed to show
    // that the whole sheet was read.
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ((*r)->termination_reason(), "eof");
}

TEST(StreamWriter, ConstructorChecks) {
    TempDir dir;
    std::string dest = dir.path + "/x.xlsx";
    // A writer that was created is dropped when the lambda returns, which discards its temporary
    // file. The directory check further down relies on this.
    auto legacy = [&](std::optional<uint64_t> p, std::optional<uint64_t> r, std::optional<uint64_t> c) {
        auto w = StreamWriterCore::create(dest, p, r, c);
        return w ? std::string("ok") : std::string(w.error().text);
    };
    // The second argument arrives as max_pending_bytes, although the error text calls it
    // max_work_bytes.
    auto bounded = [&](uint64_t rb, uint64_t wb, uint64_t r, uint64_t c) {
        auto w = StreamWriterCore::create_bounded(dest, rb, wb, r, c);
        if (!w) return std::string(w.error().text);
        EXPECT_EQ((*w)->limits().max_row_bytes, rb);
        EXPECT_EQ((*w)->limits().max_pending_bytes, wb);
        return std::string("ok");
    };
    EXPECT_EQ(legacy(0, std::nullopt, std::nullopt), "max_pending_bytes must be greater than zero");
    EXPECT_EQ(legacy(std::nullopt, 0, std::nullopt), "max_rows must be greater than zero");
    EXPECT_EQ(legacy(std::nullopt, std::nullopt, 0), "max_columns must be greater than zero");
    EXPECT_EQ(legacy(std::nullopt, std::nullopt, std::nullopt), "ok");
    const std::string ranges = "bounded writer requires 1..1048576 rows and 1..16384 columns";
    EXPECT_EQ(bounded(0, 1, 1, 1), "max_row_bytes and max_work_bytes must be greater than zero");
    // The row and column values are out of range here too, but the byte message comes back, so the
    // byte limits are checked first.
    EXPECT_EQ(bounded(1, 0, 0, 0), "max_row_bytes and max_work_bytes must be greater than zero");
    EXPECT_EQ(bounded(1, 1, 0, 1), ranges);
    EXPECT_EQ(bounded(1, 1, 1048577, 1), ranges);
    EXPECT_EQ(bounded(1, 1, 1, 0), ranges);
    EXPECT_EQ(bounded(1, 1, 1, 16385), ranges);
    // The largest allowed values are accepted; one more of either, 1048577 rows or 16385 columns,
    // is refused above.
    EXPECT_EQ(bounded(100, 1000, 1048576, 16384), "ok");
    // No writer was left open: nothing but what a published writer leaves.
    EXPECT_TRUE(dir.names().empty());

    // The temporary file needs the destination's directory, so a missing one is reported as an OS
    // failure on creation, before rows have been collected.
    auto missing = StreamWriterCore::create(dir.path + "/no/such/dir.xlsx", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, FailureKind::OS);
}

}  // namespace
