/*
 * Runs StreamReaderCore on small packages from the fixture and checks how a read starts, what it
 * delivers and what ends it. A typical test writes a workbook to a temporary path, opens it with
 * some ReaderOptions and passes the reader to drain, which turns rows and final outcome into text
 * to compare; failures at open are compared through open_failure. Cancellation tests keep the flag
 * they put in the options, so storing true in it acts on a reader that is already open. The last
 * test counts the threads of the whole process, so it first waits for workers of earlier tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream/stream_reader.hpp"
#include "stream_fixture.hpp"

using korvane::stream::FailureKind;
using korvane::stream::ReaderOptions;
using korvane::stream::StreamFailure;
using korvane::stream::StreamReaderCore;
using korvane::stream::StreamRow;
using Step = StreamReaderCore::Step;
using namespace streamtest;

namespace {

// Row i holds the number i in column A, so show_row gives "i:[i]" and a lost or repeated row shows
// up in the text. Zero gives an empty string.
std::string numbered_rows(int n) {
    std::string rows;
    for (int i = 1; i <= n; ++i) {
        std::string k = std::to_string(i);
        rows += "<row r=\"" + k + "\"><c r=\"A" + k + "\"><v>" + k + "</v></c></row>";
    }
    return rows;
}

// Holds the whole outcome of one read as text, so a test can compare it with plain literals.
struct Drained {
    std::vector<std::string> rows;
    std::string end;  // the termination reason, or "kind:text" of a failure
};

// The switch has no default, which lets a compiler warn when a new kind is added without a name
// here. The final return covers a value outside the enumerators.
std::string kind_name(FailureKind k) {
    switch (k) {
        case FailureKind::Value: return "ValueError";
        case FailureKind::OS: return "OSError";
        case FailureKind::Interrupted: return "InterruptedError";
        case FailureKind::Timeout: return "TimeoutError";
        case FailureKind::Internal: return "InternalError";
    }
    return "?";
}

// Reads until the first step that is not a row, then checks on behalf of each caller that the
// reader is closed and that a further call gives Stop, even when the read ended in a failure.
Drained drain(StreamReaderCore& r) {
    Drained d;
    StreamRow row;
    StreamFailure f;
    for (;;) {
        Step s = r.next(row, f);
        if (s == Step::Row) {
            // The same row object goes into each call, so its content is turned into text before
            // the next one.
            d.rows.push_back(show_row(row.number, row.values));
            continue;
        }
        // A stop without a reason becomes "?", which fails the caller's comparison instead of
        // throwing on an empty optional. A failure reads like "OSError:" followed by its text.
        d.end = s == Step::Stop ? std::string(r.termination_reason().value_or("?")) : kind_name(f.kind) + ":" + f.text.text();
        // An ended reader only ends the iteration from now on.
        EXPECT_EQ(r.next(row, f), Step::Stop);
        EXPECT_TRUE(r.closed());
        return d;
    }
}

// Gives "opened" on success, so cases that should work and cases that should fail fit in one
// table. A reader that did open is dropped on return.
std::string open_failure(const std::string& path, const ReaderOptions& o) {
    auto r = StreamReaderCore::open(path, o);
    if (r) return "opened";
    return kind_name(r.error().kind) + ":" + r.error().text.text();
}

// Reads the Linux status file of this process. The label "Threads:" is 8 characters long, and stoi
// skips the whitespace between it and the number. The result is -1 when no such line is found.
int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

TEST(StreamReader, MaxRowsStopsOnlyWhenAFurtherRowExists) {
    TempPath p;
    write_package(p.path, {{"S", sheet_xml(numbered_rows(5))}});
    struct Case {
        uint64_t max_rows;
        size_t rows;
        const char* reason;
    };
    // The sheet has 5 rows. A limit of 2 ends the read with "max_rows" because a third row exists,
    // while a limit of exactly 5 ends with "eof", since no sixth row was held back. A limit of 9
    // is never reached.
    for (const Case c : {Case{2, 2, "max_rows"}, Case{5, 5, "eof"}, Case{9, 5, "eof"}}) {
        ReaderOptions o;
        o.max_rows = c.max_rows;
        auto r = StreamReaderCore::open(p.path, o);
        ASSERT_TRUE(r.has_value()) << r.error().text;
        Drained d = drain(**r);
        EXPECT_EQ(d.rows.size(), c.rows) << c.max_rows;
        EXPECT_EQ(d.end, c.reason) << c.max_rows;
        EXPECT_EQ((*r)->rows_read(), c.rows);
        // limit_reached must agree with the reason: reading exactly as many rows as allowed does
        // not count as reaching the limit.
        EXPECT_EQ((*r)->limit_reached(), std::string(c.reason) == "max_rows");
    }
}

TEST(StreamReader, ConstructionFailures) {
    TempPath p;
    write_package(p.path, {{"Sheet2", sheet_xml("")}, {"FEUILLE É", sheet_xml("")}});
    TempPath empty;
    write_package(empty.path, {});
    // Starts from default options and applies one change, so each table entry shows just the
    // setting under test.
    auto with = [](auto set) {
        ReaderOptions o;
        set(o);
        return o;
    };
    struct Case {
        const char* name;
        std::string path;
        ReaderOptions options;
        std::string expect;
    };
    // The first case pairs a bad option with a path that does not exist. Getting the ValueError
    // rather than the OSError shows that options are checked before the file is touched. "Feuillé"
    // stays unknown because the sheet's name has a space before its last letter, which case
    // folding does not bridge, and the message keeps the accent as the caller wrote it.
    const std::vector<Case> cases = {
        {"zero max_rows before the file", "/nonexistent.xlsx", with([](ReaderOptions& o) { o.max_rows = 0; }),
         "ValueError:max_rows must be greater than zero"},
        {"zero max_row_bytes", p.path, with([](ReaderOptions& o) { o.max_row_bytes = 0; }),
         "ValueError:max_row_bytes must be greater than zero"},
        {"zero max_columns", p.path, with([](ReaderOptions& o) { o.max_columns = 0; }),
         "ValueError:max_columns must be greater than zero"},
        {"zero timeout_ms", p.path, with([](ReaderOptions& o) { o.timeout_ms = 0; }),
         "ValueError:timeout_ms must be greater than zero"},
        {"missing file", "/nonexistent.xlsx", {}, "OSError:No such file or directory (os error 2)"},
        {"no sheets", empty.path, {}, "OSError:Workbook has no sheets"},
        {"unknown sheet shown as written", p.path, with([](ReaderOptions& o) { o.sheet = "Feuillé"; }),
         "OSError:unknown sheet: Feuillé"},
        {"ASCII case folds", p.path, with([](ReaderOptions& o) { o.sheet = "SHEET2"; }), "opened"},
        {"every letter's case folds", p.path, with([](ReaderOptions& o) { o.sheet = "Feuille é"; }), "opened"},
    };
    for (const auto& c : cases) EXPECT_EQ(open_failure(c.path, c.options), c.expect) << c.name;
}

TEST(StreamReader, SheetChoiceAndMissingPart) {
    TempPath p;
    // The two sheets differ in row count, so reading the wrong one cannot give the expected rows.
    write_package(p.path, {{"First", sheet_xml(numbered_rows(1))}, {"Second", sheet_xml(numbered_rows(2))}});
    ReaderOptions second;
    second.sheet = "second";
    auto r = StreamReaderCore::open(p.path, second);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(drain(**r).rows, (std::vector<std::string>{"1:[1]", "2:[2]"}));

    TempPath missing;
    // The sheet is listed but has no part. Opening still succeeds, because the part is looked up
    // later: the failure arrives through next and leaves the reason "read_error".
    write_package(missing.path, {{"S", sheet_xml("")}}, nullptr, false, /*omit_parts=*/true);
    auto m = StreamReaderCore::open(missing.path, {});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(drain(**m).end, "OSError:specified file not found in archive");
    EXPECT_EQ((*m)->termination_reason(), "read_error");
}

TEST(StreamReader, RowsDeliveredBeforeAFailureStayDelivered) {
    TempPath p;
    // Column XFE is 24*676 + 6*26 + 5 = 16385, one past the last grid column XFD. The three rows
    // before it are valid.
    write_package(p.path, {{"S", sheet_xml(numbered_rows(3) + "<row r=\"4\"><c r=\"XFE4\"><v>1</v></c></row>")}});
    ReaderOptions o;
    o.max_columns = 100'000;  // acts as the grid's 16,384
    auto r = StreamReaderCore::open(p.path, o);
    ASSERT_TRUE(r.has_value());
    Drained d = drain(**r);
    EXPECT_EQ(d.rows.size(), 3u);
    // The message names 16384 and not the 100,000 asked for, so a larger option does not widen the
    // grid.
    EXPECT_EQ(d.end, "OSError:worksheet row exceeds the streaming limit of 16384 columns");
    EXPECT_EQ((*r)->rows_read(), 3u);
}

// The flag must be checked at the start of next, ahead of rows already waiting. Otherwise a
// canceled caller would go on receiving rows until the channel ran dry.
TEST(StreamReader, CancellationBetweenCallsWinsOverQueuedRows) {
    TempPath p;
    write_package(p.path, {{"S", sheet_xml(numbered_rows(10))}});
    ReaderOptions o;
    o.cancellation = korvane::reader::make_cancel_flag();
    auto r = StreamReaderCore::open(p.path, o);
    ASSERT_TRUE(r.has_value());
    StreamRow row;
    StreamFailure f;
    // Taking one row first shows that the read was running normally before the flag was set.
    ASSERT_EQ((*r)->next(row, f), Step::Row);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the worker fill the channel
    o.cancellation->store(true);
    ASSERT_EQ((*r)->next(row, f), Step::Failed);
    EXPECT_EQ(f.kind, FailureKind::Interrupted);
    // This text has no "READER_CANCELED: " prefix, unlike the one the worker reports in the
    // scanning test below. The two wordings show which side noticed the flag.
    EXPECT_EQ(f.text, "workbook stream was canceled");
    EXPECT_EQ((*r)->termination_reason(), "canceled");
    EXPECT_EQ((*r)->next(row, f), Step::Stop);

}

TEST(StreamReader, CloseKeepsAnEarlierReason) {
    TempPath p;
    write_package(p.path, {{"S", sheet_xml(numbered_rows(3))}});
    auto r = StreamReaderCore::open(p.path, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE((*r)->closed());
    // The reason stays empty while the reader is open, so having a value means that the read has
    // ended.
    EXPECT_FALSE((*r)->termination_reason().has_value());
    (*r)->close();
    EXPECT_EQ((*r)->termination_reason(), "closed");
    (*r)->close();
    EXPECT_EQ((*r)->termination_reason(), "closed");

    // The second reader ends by itself before close is called. A close that overwrote the reason
    // would turn "eof" into "closed" and hide that the sheet was read to its end.
    auto e = StreamReaderCore::open(p.path, {});
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(drain(**e).end, "eof");
    (*e)->close();
    EXPECT_EQ((*e)->termination_reason(), "eof");
}

// Megabytes of non-row tags before the first row keep the worker busy for far longer than
// a millisecond.
std::string slow_sheet() {
    std::string filler;
    // 24 << 20 is 25,165,824 bytes, which takes 6,291,456 of the 4-byte tags. Reserving up front
    // avoids copying the growing string over and over.
    filler.reserve(24 << 20);
    while (filler.size() < (24u << 20)) filler += "<x/>";
    return sheet_xml(filler + numbered_rows(1));
}

TEST(StreamReader, TimeoutAndCancellationWhileTheWorkerScans) {
    TempPath p;
    write_package(p.path, {{"S", slow_sheet()}}, nullptr, /*stored_sheets=*/true);
    ReaderOptions o;
    // The wait runs out while the worker is still in the filler, before the single row at the end
    // of the sheet, so no row may be delivered.
    o.timeout_ms = 1;
    auto r = StreamReaderCore::open(p.path, o);
    ASSERT_TRUE(r.has_value());
    Drained d = drain(**r);
    EXPECT_TRUE(d.rows.empty());
    EXPECT_EQ(d.end, "TimeoutError:stream reader timed out after 1 ms");
    EXPECT_EQ((*r)->termination_reason(), "timeout");

    // A flag set while the caller waits reaches the worker, which reports it.
    ReaderOptions c;
    c.cancellation = korvane::reader::make_cancel_flag();
    auto w = StreamReaderCore::open(p.path, c);
    ASSERT_TRUE(w.has_value());
    // The thread captures its own copy of the flag handle, which refers to the same flag the
    // reader watches. The short sleep gives drain time to be waiting inside next when the flag
    // changes.
    std::thread setter([flag = c.cancellation] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        flag->store(true);
    });
    Drained dc = drain(**w);
    // The thread must be joined before the test returns, because destroying a joinable std::thread
    // ends the process.
    setter.join();
    EXPECT_EQ(dc.end, "InterruptedError:READER_CANCELED: workbook stream was canceled");
    EXPECT_EQ((*w)->termination_reason(), "canceled");
}

TEST(StreamReader, DroppedReadersLeaveNoWorkerBehind) {
    // 1,000 readers on a 100,000-row sheet, one row read from each: every worker is blocked on
    // a full channel when its reader goes, and must end. A worker left behind never ends, so the
    // wait below is long enough for a loaded machine to wind down 1,000 threads.
    TempPath p;
    write_package(p.path, {{"S", sheet_xml(numbered_rows(100'000))}});
    // Workers of earlier tests may still be finishing their scans.
    for (int i = 0; i < 500 && thread_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The baseline is taken after earlier workers had up to 500 * 10 ms = 5 seconds to finish.
    // Threads still running here count as already present.
    int before = thread_count();
    {
        // Keeps the 1,000 readers alive together. They are destroyed when this block ends, so
        // their workers have to stop before the count below can fall.
        std::vector<std::unique_ptr<StreamReaderCore>> readers;
        for (int i = 0; i < 1000; ++i) {
            auto r = StreamReaderCore::open(p.path, {});
            ASSERT_TRUE(r.has_value());
            StreamRow row;
            StreamFailure f;
            // A delivered row proves that this reader's worker has started, so the test does not
            // count readers whose thread never ran.
            ASSERT_EQ((*r)->next(row, f), Step::Row);
            readers.push_back(std::move(*r));
        }
        // Let every worker fill its channel and fall asleep before the readers go.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A thread that an earlier test left to finish may end meanwhile, so the count may fall
    // below what it was; a worker left behind keeps it above.
    int after = -1;
    // Polls for at most 3000 * 10 ms = 30 seconds and stops as soon as the count is back at the
    // baseline, so a normal run does not wait that long.
    for (int i = 0; i < 3000 && (after = thread_count()) > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(after, before);
}

}  // namespace
