/*
 * Exercises the limits placed on reading ZIP workbooks: option checks, the budget's work count,
 * deadline and cancel flag, the archive guard, and the readers that return entry contents.
 * Archives are built in memory from craft entries whose declared sizes, flags or CRC can be
 * overwritten before the build, so that a header disagrees with the data behind it. open_crafted
 * turns such entries into an archive that is handed to the guard or a reader, while readers that
 * take a path get their bytes through TempZip. A default ReadBudget has no work limit, so a test
 * sets just the fields it is about. Many failures are compared by their exact text, so rewording a
 * message means changing these tests too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>

#include "base/utf8.hpp"
#include "reader/budget.hpp"
#include "reader/budget_clock.hpp"
#include "reader/budgeted_read.hpp"
#include "reader/entry_reader.hpp"
#include "reader/read_options.hpp"
#include "reader/zip_guard.hpp"
#include "zip/zip_craft.hpp"
#include "zip/zip_reader.hpp"

using namespace korvane::reader;
using korvane::zip::ZipArchive;

namespace {

// Throws when the archive cannot be opened, because a function that returns a value cannot use the
// ASSERT macros; gtest reports the exception as a failure of the running test.
ZipArchive open_crafted(const std::vector<craft::Entry>& entries) {
    auto a = ZipArchive::open_memory(craft::build(entries));
    if (!a) throw std::runtime_error(a.error());
    return std::move(*a);
}

// Owns a file on disk for as long as the object lives, so it must outlive each use of path. A copy
// would unlink the same path a second time, so pass it by reference.
struct TempZip {
    std::string path;
    explicit TempZip(const std::string& bytes) {
        // This has to be a writable array: mkstemp replaces the six X characters in place, and
        // path is copied from it after that.
        char tmpl[] = "/tmp/korvane-guard-XXXXXX";
        int fd = mkstemp(tmpl);
        (void)!write(fd, bytes.data(), bytes.size());
        close(fd);
        path = tmpl;
    }
    // Removal in the destructor also covers a test that returns early from a failed ASSERT.
    ~TempZip() { unlink(path.c_str()); }
};

}  // namespace

// An absent value is valid, but zero is refused. With both values zero, the message about work
// units shows that they are tested before the timeout.
TEST(ReadOptions, Validate) {
    struct Case {
        std::optional<uint64_t> units, timeout;
        const char* message;  // nullptr: valid
    } cases[] = {
        {std::nullopt, std::nullopt, nullptr},
        {1, 1, nullptr},
        {0, std::nullopt, "max_work_units must be greater than zero"},
        {std::nullopt, 0, "read timeout_ms must be greater than zero"},
        {0, 0, "max_work_units must be greater than zero"},
    };
    for (auto& c : cases) {
        ReadOptions o;
        o.max_work_units = c.units;
        o.timeout_ms = c.timeout;
        auto st = o.validate();
        if (c.message)
            EXPECT_EQ(st.error(), c.message);
        else
            EXPECT_TRUE(st);
    }
}

// A timeout too large for the clock gives no deadline instead of wrapping round to a time in the
// past.
TEST(ReadBudget, DeadlineSaturatesAndChecksInOrder) {
    auto now = ReadClock::now();
    EXPECT_FALSE(deadline_after_ms(now, std::numeric_limits<uint64_t>::max()));
    // A thousandth of the largest value is still about 584,000 years in milliseconds, so this one
    // gives no deadline either.
    EXPECT_FALSE(deadline_after_ms(now, std::numeric_limits<uint64_t>::max() / 1000));
    auto d = deadline_after_ms(now, 1500);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d - now, std::chrono::milliseconds(1500));

    ReadOptions huge;
    huge.timeout_ms = std::numeric_limits<uint64_t>::max();
    ReadBudget b = ReadBudget::from_options(huge);
    // With no deadline stored, check() has nothing to compare with the clock and passes.
    EXPECT_FALSE(b.deadline_ticks);
    EXPECT_TRUE(b.check());

    // The deadline a minute away is kept as clock ticks that read back as that time.
    ReadOptions minute;
    minute.timeout_ms = 60000;
    const auto before = ReadClock::now();
    ReadBudget m = ReadBudget::from_options(minute);
    ASSERT_TRUE(m.deadline_ticks);
    // The two bounds hold however slowly the test runs. The budget took its start time after
    // `before`, so the deadline lies at least 60000 ms past that; the clock is read again after
    // the budget was made, so at most 60000 ms can remain.
    EXPECT_GE(clock_time(*m.deadline_ticks) - before, std::chrono::milliseconds(60000));
    EXPECT_LE(clock_time(*m.deadline_ticks) - ReadClock::now(), std::chrono::milliseconds(60000));
    EXPECT_TRUE(m.check());

    // The budget gets a deadline that has already passed, and it stays in place below so that the
    // timeout and the cancellation hold at once.
    b.deadline_ticks = clock_ticks(ReadClock::now() - std::chrono::seconds(1));
    EXPECT_EQ(b.check().error(), kReadTimeout);
    b.cancellation = make_cancel_flag();
    b.cancellation->store(true);
    EXPECT_EQ(b.check().error(), kReadCanceled);  // cancellation is tested first
}

TEST(ReadBudget, Charge) {
    ReadBudget b;
    b.max_work_units = 100;
    EXPECT_TRUE(b.charge(100, "a"));  // equal to the limit passes
    // The charge is added before the comparison: 100 + 1 gives 101, which is the number in the
    // message.
    EXPECT_EQ(b.charge(1, "xl/b.xml").error(),
              "READER_WORK_BUDGET: workbook read exceeded max_work_units at xl/b.xml (101 > 100)");
    // Adding the largest 64-bit value to 101 would wrap round to 100, which would pass the limit,
    // so overflow has an error of its own.
    EXPECT_EQ(b.charge(std::numeric_limits<uint64_t>::max(), "c").error(), kWorkOverflow);
    // The refused charge of 1 stays counted, while the overflowing one leaves the counter as it
    // was.
    EXPECT_EQ(b.work_used, 101u);
}

// The guard's limits at their boundaries, on directories that declare sizes the archive does
// not hold (a compressed size of 0 skips the ratio test).
TEST(ZipGuard, LimitsAtTheirBoundaries) {
    // Makes an entry that holds csize bytes and then overwrites the size it claims to unpack to.
    // An entry can so declare 256 MiB or more without the test allocating that much.
    auto declared = [](std::string name, uint64_t usize, uint64_t csize = 0) {
        craft::Entry e = craft::stored(std::move(name), std::string(static_cast<size_t>(csize), 'x'));
        e.usize = usize;
        e.csize = csize;
        return e;
    };
    // The cap is 268435456 bytes, and four entries of that size add up to exactly 1073741824, the
    // limit for the total.
    const uint64_t cap = kMaxZipEntrySize;
    // The ratio is cut to a whole number before it is compared: 10009 bytes from 10 is 1000.9 and
    // passes, while 1001 from 1 fails. In the last case the first entry has already added to the
    // counter, so the second overflows it, and that error comes before the one for an oversized
    // entry.
    struct Case {
        const char* what;
        std::vector<craft::Entry> entries;
        const char* message;  // nullptr: passes
    } cases[] = {
        {"entry at the size limit", {declared("big", cap)}, nullptr},
        {"entry above the size limit", {declared("big", cap + 1)},
         "ZIP entry is too large: big (268435457 bytes; maximum is 268435456)"},
        {"total at the limit", {declared("a", cap), declared("b", cap), declared("c", cap), declared("d", cap)}, nullptr},
        {"total above the limit",
         {declared("a", cap), declared("b", cap), declared("c", cap), declared("d", cap), declared("e", 1)},
         "ZIP archive expands beyond the maximum size (1073741825 bytes; maximum is 1073741824)"},
        {"ratio 1000", {declared("r", 1000, 1)}, nullptr},
        {"ratio 1000.9", {declared("r", 10009, 10)}, nullptr},
        {"ratio 1001", {declared("r", 1001, 1)},
         "ZIP entry has an excessive compression ratio: r (1001:1; maximum is 1000:1)"},
        {"compressed size 0", {declared("r", 5000000, 0)}, nullptr},
        {"counter overflow before the size check", {declared("a", 1), declared("huge", UINT64_MAX)},
         "READER_WORK_BUDGET: work counter overflowed"},
    };
    for (auto& c : cases) {
        ZipArchive a = open_crafted(c.entries);
        // Each case gets a new budget, since work counted for one archive would otherwise carry
        // over to the next. The counter runs even without a limit, which the overflow case needs.
        ReadBudget b;  // no work limit
        auto st = validate_zip_archive_with_budget(a, b);
        if (c.message)
            EXPECT_EQ(st.error(), c.message) << c.what;
        else
            EXPECT_TRUE(st) << c.what << ": " << st.error();
    }
}

// A name is refused when it starts with a separator, has a component that is exactly two dots, or
// contains a NUL. Dots that are part of a longer component, as in "..a/b", are accepted.
TEST(ZipGuard, PathRule) {
    struct Case {
        // A std::string with an explicit length is needed for the name with a NUL inside, which
        // would end a plain C string early.
        std::string name;
        bool safe;
    } cases[] = {
        {"xl/workbook.xml", true}, {"a/..b", true},       {"..a/b", true},         {"a\\x", true},
        {"a\\..b\\c", true},       {"../x", false},       {"a/../b", false},       {"a/..", false},
        {"..", false},             {"/x", false},         {"\\x", false},          {std::string("a\0b", 3), false},
        // A backslash separates components as a slash does.
        {"..\\x", false},          {"a\\..\\b", false},     {"a/..\\b", false},      {"a\\..", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(zip_entry_name_is_safe(c.name), c.safe) << c.name;
        // The name under test comes second, after a harmless entry, so the guard has to look past
        // the first entry to find it.
        ZipArchive a = open_crafted({craft::stored("ok.xml", "x"), craft::stored(c.name, "y")});
        auto st = validate_zip_archive(a);
        if (c.safe)
            EXPECT_TRUE(st) << c.name;
        else
            EXPECT_EQ(st.error(), "ZIP entry has an unsafe path: " + c.name);
    }
}

TEST(ZipGuard, DuplicateEntryNames) {
    // Two entries of one name: readers that take the first or the last would see different
    // contents, so the archive is refused wherever the copies stand.
    ZipArchive twice = open_crafted({craft::stored("xl/workbook.xml", "<a/>"), craft::stored("docProps/app.xml", "x"),
                                     craft::stored("xl/workbook.xml", "<b/>")});
    // The copies are first and third with another entry between them, so comparing neighbours
    // would not find them.
    EXPECT_EQ(validate_zip_archive(twice).error(), "ZIP archive has a duplicate entry: xl/workbook.xml");
    // Names that differ only in letter case or by a separator are different entries.
    EXPECT_TRUE(validate_zip_archive(open_crafted(
        {craft::stored("xl/a.xml", "1"), craft::stored("xl/A.xml", "2"), craft::stored("xl\\a.xml", "3")})));
}

TEST(ZipGuard, EntryCountWorkUnitsAndStops) {
    std::vector<craft::Entry> entries;
    // Numbering from 1 makes the name match the position: e25 is the 25th entry, as the work limit
    // message below expects.
    for (int i = 1; i <= 10001; ++i) entries.push_back(craft::stored("e" + std::to_string(i), ""));
    ZipArchive too_many = open_crafted(entries);
    EXPECT_EQ(validate_zip_archive(too_many).error(), "ZIP archive has too many entries (10001; maximum is 10000)");
    // Dropping one entry leaves exactly 10000, the highest count that passes.
    entries.pop_back();
    EXPECT_TRUE(validate_zip_archive(open_crafted(entries)));

    // 25 empty entries cost 25 * 4096 = 102400 units: the 25th charge crosses 100000.
    entries.resize(25);
    ZipArchive a = open_crafted(entries);
    ReadBudget b;
    b.max_work_units = 100000;
    // The first 24 entries come to 98304 units and pass, so the error names the entry whose charge
    // went over the limit.
    EXPECT_EQ(validate_zip_archive_with_budget(a, b).error(),
              "READER_WORK_BUDGET: workbook read exceeded max_work_units at e25 (102400 > 100000)");

    ReadBudget canceled;
    canceled.cancellation = make_cancel_flag();
    canceled.cancellation->store(true);
    EXPECT_EQ(validate_zip_archive_with_budget(a, canceled).error(), kReadCanceled);
    ReadBudget late;
    // A deadline set to the present moment is already due when the guard checks it.
    late.deadline_ticks = clock_ticks(ReadClock::now());
    EXPECT_EQ(validate_zip_archive_with_budget(a, late).error(), kReadTimeout);

    // An entry the archive reader cannot open fails the guard with the reader's text.
    auto enc = craft::stored("secret.xml", "x");
    // Bit 0 of the ZIP flags marks an entry as encrypted. The data here is plain; the flag alone
    // makes the reader refuse it.
    enc.flags = 1;
    EXPECT_EQ(validate_zip_archive(open_crafted({enc})).error(),
              "unsupported ZIP archive: encrypted entries are not supported: secret.xml");
}

// Puts one good entry and four damaged ones in a single archive and reads them by name, so each
// failure can be tied to its own entry and the damaged neighbours do not disturb the good one.
TEST(TextReaders, Failures) {
    // Five million equal bytes deflate to very little, and the header then claims 100. The reader
    // has to compare what it inflates with the declared size, because the header gives no hint of
    // the excess.
    auto bomb = craft::deflated("bomb.xml", std::string(5'000'000, 'a'));
    bomb.usize = 100;
    auto bad_crc = craft::deflated("crc.xml", "<a>text</a>");
    // The compressed data stays intact, so the entry inflates normally and fails only when the
    // checksum is compared.
    bad_crc.crc = 99;
    ZipArchive a = open_crafted({craft::stored("ok.xml", "<a>\xc3\xa9</a>"), craft::stored("bin.xml", "<a>\xff</a>"),
                                 bomb, bad_crc, craft::stored("bad.xml", "<a><b></a>")});
    ReadBudget b;
    EXPECT_EQ(*zip_read_text_with_budget(a, "ok.xml", b), "<a>\xc3\xa9</a>");
    EXPECT_EQ(*zip_read_text_for_stream(a, "ok.xml"), "<a>\xc3\xa9</a>");
    EXPECT_EQ(zip_read_text_with_budget(a, "xl/workbook.xml", b).error(),
              "xl/workbook.xml: specified file not found in archive");
    EXPECT_EQ(zip_read_text_for_stream(a, "xl/workbook.xml").error(),
              "xl/workbook.xml: specified file not found in archive");
    // "Unvalidated" refers to the XML checks; invalid UTF-8 is still refused by this reader.
    EXPECT_EQ(zip_read_text_unvalidated_with_budget(a, "bin.xml", b).error(), kNotUtf8);
    EXPECT_EQ(zip_read_text_unvalidated_with_budget(a, "bomb.xml", b).error(),
              "ZIP entry inflates beyond its declared size: bomb.xml (100 bytes declared)");
    EXPECT_EQ(zip_read_text_unvalidated_with_budget(a, "crc.xml", b).error(), "ZIP entry failed its CRC-32 check: crc.xml");
    // The XML limits apply to the validating readers only.
    EXPECT_TRUE(zip_read_text_unvalidated_with_budget(a, "bad.xml", b));
    // In this entry </a> arrives while <b> is still open, which both validating readers refuse.
    EXPECT_FALSE(zip_read_text_with_budget(a, "bad.xml", b));
    EXPECT_FALSE(zip_read_text_for_stream(a, "bad.xml"));
}

// A flag set while an entry is being read stops the read at the next check.
TEST(BudgetedRead, CancellationDuringARead) {
    // The body is far larger than the 4096-byte buffer, so the entry is not finished after the
    // first read and the second call has something left to stop.
    std::string body(400000, 'z');
    ZipArchive a = open_crafted({craft::deflated("part.xml", body)});
    ReadBudget b;
    b.cancellation = make_cancel_flag();
    auto r = a.open_entry(size_t{0});
    ASSERT_TRUE(r);
    BudgetedRead br(std::move(*r), b);
    char buf[4096];
    auto first = br.read(buf, sizeof buf);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, sizeof buf);
    // The flag is set through b after br was built, and the next read sees it: raising it does not
    // need access to the reader.
    b.cancellation->store(true);
    EXPECT_EQ(br.read(buf, sizeof buf).error(), kReadCanceled);

    // Through the text reader: canceled before the read starts.
    EXPECT_EQ(zip_read_text_unvalidated_with_budget(a, "part.xml", b).error(), kReadCanceled);
}

// The same bytes are read once from a file by path and once from an archive in memory, so both
// kinds of raw reader meet the same short entry.
TEST(RawReaders, ReadCopyAndMap) {
    auto short_entry = craft::stored("short.bin", "12345");
    short_entry.usize = 10;  // declares more than it holds; the CRC matches the five bytes
    std::string bytes = craft::build({craft::stored("[Content_Types].xml", "<Types/>"),
                                      craft::stored("xl/media/image1.png", "PNG"),
                                      craft::stored("xl/worksheets/sheet1.xml", "<worksheet/>"),
                                      craft::stored("xl/_rels/workbook.xml.rels", "<Relationships/>"),
                                      craft::stored("xl/", ""), craft::stored("docProps/app.xml", "new"),
                                      short_entry});
    TempZip file(bytes);
    auto got = read_raw_zip_entry_if_present(file.path, "xl/media/image1.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value(), "PNG");
    auto none = read_raw_zip_entry_if_present(file.path, "xl/absent.xml");
    ASSERT_TRUE(none);
    // A missing entry is a success with an empty optional inside, which callers can tell apart
    // from a read that failed.
    EXPECT_FALSE(none->has_value());
    // As the checksum agrees with the five stored bytes, it is the length comparison that has to
    // catch this entry.
    EXPECT_EQ(read_raw_zip_entry_if_present(file.path, "short.bin").error(),
              "ZIP entry was truncated: short.bin (5 of 10 bytes)");
    EXPECT_EQ(read_raw_zip_entry_if_present("/nonexistent/x.xlsx", "a").error(), "No such file or directory (os error 2)");

    // The guard runs even when the entry asked for is small.
    TempZip unsafe(craft::build({craft::stored("small", "s"), craft::stored("../evil", "e")}));
    EXPECT_EQ(read_raw_zip_entry_if_present(unsafe.path, "small").error(), "ZIP entry has an unsafe path: ../evil");

    auto a = ZipArchive::open_memory(bytes);
    ASSERT_TRUE(a);
    std::string buffer = "prefix:";
    // The contents are appended, so text already in the buffer is kept; a caller that wants the
    // entry alone must start with an empty string.
    ASSERT_TRUE(copy_raw_zip_entry(*a, "xl/media/image1.png", buffer));
    EXPECT_EQ(buffer, "prefix:PNG");
    // This message does not name the entry, unlike the one from the text readers, so a caller that
    // needs the name has to add it.
    EXPECT_EQ(copy_raw_zip_entry(*a, "nope", buffer).error(), "specified file not found in archive");
    EXPECT_EQ(copy_raw_zip_entry(*a, "short.bin", buffer).error(),
              "ZIP passthrough entry was truncated: short.bin (5 of 10 bytes)");

    auto map = read_raw_zip_entries_from_archive(*a);
    ASSERT_TRUE(map) << map.error();
    // The worksheet, the relationships and the content types arrive with their text. The image and
    // docProps/app.xml are listed with an empty value although they hold data, and the directory
    // entry xl/ is left out. short.bin is listed as empty too, so its wrong length does not fail
    // the whole map.
    std::map<std::string, std::string> expect = {
        {"[Content_Types].xml", "<Types/>"}, {"xl/media/image1.png", ""},
        {"xl/worksheets/sheet1.xml", "<worksheet/>"}, {"xl/_rels/workbook.xml.rels", "<Relationships/>"},
        {"docProps/app.xml", ""}, {"short.bin", ""}};
    EXPECT_EQ(*map, expect);
}

// The text readers' UTF-8 check skips ASCII a word at a time; a sequence placed at every
// offset of a run of ASCII, whatever its alignment, is judged as the whole-text check does.
TEST(TextReaders, Utf8CheckAtEveryAlignment) {
    const std::vector<std::pair<std::string, bool>> seqs = {
        {"\xc3\xa9", true},          {"\xe2\x82\xac", true},     {"\xf0\x9f\x98\x80", true},
        {"\xff", false},             {"\x80", false},            {"\xc3", false},
        {"\xe2\x82", false},         {"\xed\xa0\x80", false},    {"\xc0\xaf", false},
        {"\xc3\xa9\x80", false},     {"\xf0\x9f\x98\x80\x80", false}, {"\xf4\x90\x80\x80", false},
    };
    std::vector<craft::Entry> entries;
    std::vector<std::pair<std::string, bool>> expect;
    for (size_t s = 0; s < seqs.size(); ++s) {
        // Twenty offsets cover more than two eight-byte words, so each sequence is tried at every
        // position within a word and also across the border between two.
        for (size_t at = 0; at < 20; ++at) {
            // With no tail the sequence ends the text, so one that is cut short runs into the end;
            // a tail of 9 leaves more than an eight-byte word of ASCII after it.
            for (size_t tail : {0, 1, 9}) {
                std::string text = std::string(at, 'a') + seqs[s].first + std::string(tail, 'b');
                std::string name = "p" + std::to_string(entries.size()) + ".xml";
                // The expected result in the table is first held against the whole-text check, so
                // a wrong table entry stops the test here and is not blamed on the reader.
                ASSERT_EQ(korvane::utf8::valid(text), seqs[s].second) << name;
                entries.push_back(craft::stored(name, text));
                expect.emplace_back(name, seqs[s].second);
            }
        }
    }
    ZipArchive a = open_crafted(entries);
    ReadBudget b;
    for (const auto& [name, ok] : expect) {
        auto r = zip_read_text_unvalidated_with_budget(a, name, b);
        EXPECT_EQ(r.has_value(), ok) << name;
        // error() may be asked for only when the read failed; a wrong success has already been
        // reported by the line above.
        if (!ok && !r) {
            EXPECT_EQ(r.error(), kNotUtf8) << name;
        }
    }
}

// The surveyed read looks at the text in pieces as they arrive (64 KiB reads): whatever
// straddles a read boundary is found as in the whole text.
TEST(TextReaders, SurveyAcrossReadBoundaries) {
    // The position in this array is the index given to has(): 0 for tableParts, 1 for pane, 2 for
    // a word that is in none of the texts and must stay unfound.
    const std::string_view markers[] = {"tableParts", "pane", "absent"};
    struct Case {
        std::string insert;
        bool utf8_ok, control, declaration, table, pane;
    };
    // In the row that is not valid UTF-8 the remaining flags are not compared, because the read
    // fails. The row with "tablePart" lacks the final s, so a partial match must not count.
    const std::vector<Case> cases = {
        {"<tableParts/>", true, false, false, true, false},
        {"<x:pane/>", true, false, false, false, true},
        {"<!DOCTYPE x>", true, false, true, false, false},
        {"<a>\x01</a>", true, true, false, false, false},
        {"<a>\xef\xbf\xbe</a>", true, true, false, false, false},
        {"<a>\xe2\x82\xac</a>", true, false, false, false, false},
        {"<a>\xe2\x82</a>", false, false, false, false, false},
        {"<a>tablePart</a>", true, false, false, false, false},
    };
    const size_t boundary = 65536;
    std::vector<craft::Entry> entries;
    std::vector<std::string> names;
    for (size_t c = 0; c < cases.size(); ++c) {
        // The insert starts a few bytes before the boundary, so every split point inside it is tried.
        for (size_t back = 1; back < cases[c].insert.size(); ++back) {
            // The opening tag takes 3 bytes and the filler 65536 - 3 - back, so the insert starts
            // at offset 65536 - back. With back at 5, "<tabl" lies before the boundary and
            // "eParts/>" after it.
            std::string text = "<r>" + std::string(boundary - 3 - back, 'x') + cases[c].insert + "</r>";
            names.push_back("s" + std::to_string(c) + "_" + std::to_string(back) + ".xml");
            entries.push_back(craft::deflated(names.back(), text));
        }
    }
    ZipArchive a = open_crafted(entries);
    ReadBudget b;
    size_t k = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        // These loops must run exactly like the ones that built the entries, since k walks through
        // names in that order. It is advanced in the loop header so that the continue below does
        // not skip the step.
        for (size_t back = 1; back < cases[c].insert.size(); ++back, ++k) {
            const Case& want = cases[c];
            // A new survey for each entry keeps marks found in one text from showing up in the
            // next.
            TextSurvey s;
            auto r = zip_read_text_surveyed(a, names[k], b, markers, s);
            ASSERT_EQ(r.has_value(), want.utf8_ok) << names[k];
            if (!r) {
                EXPECT_EQ(r.error(), kNotUtf8);
                continue;
            }
            EXPECT_EQ(s.xml.forbidden_control, want.control) << names[k];
            EXPECT_EQ(s.xml.declaration, want.declaration) << names[k];
            EXPECT_EQ(s.has(0), want.table) << names[k];
            EXPECT_EQ(s.has(1), want.pane) << names[k];
            EXPECT_FALSE(s.has(2)) << names[k];
        }
    }
}
