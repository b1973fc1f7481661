/*
 * Checks the parts beneath the stream writer separately: the XML of a row, the archive built
 * around the rows, and the accounting that decides whether a row may be added. The package test
 * writes rows through SheetPackageWriter to a descriptor, inspects the raw ZIP entries, then reads
 * the file back with both the stream reader and the workbook reader. The admission tests need no
 * file; they go through RowAdmission's checks in order and follow its running byte total. That
 * total changes on commit, so a refused row must leave it as it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reader/reader.hpp"
#include "stream/row_admission.hpp"
#include "stream/sheet_package.hpp"
#include "stream/stream_reader.hpp"
#include "stream_fixture.hpp"
#include "zip/zip_reader.hpp"

using korvane::stream::FailureKind;
using korvane::stream::PendingRow;
using korvane::stream::RowAdmission;
using korvane::stream::WriterLimits;
using korvane::types::ExcelError;
using korvane::types::Variant;
using namespace streamtest;

namespace {

// Elements of an initializer list are const, so they are copied into the vector one by one.
std::vector<Variant> vals(std::initializer_list<Variant> il) {
    std::vector<Variant> v;
    for (const auto& x : il) v.push_back(x);
    return v;
}

// append_row_xml adds to the end of a buffer; starting from an empty one isolates the XML of a
// single row.
std::string row_xml(uint64_t n, const std::vector<Variant>& values) {
    std::string out;
    korvane::stream::append_row_xml(out, n, values);
    return out;
}

TEST(SheetPackage, RowXml) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        uint64_t n;
        std::vector<Variant> values;
        std::string xml;
    };
    // A default Variant is Empty, so 26 empty values come before the 5 at index 26. Empty values
    // write no cell, but they still count for the column, which makes the result AA12.
    std::vector<Variant> wide(27);
    wide[26] = Variant::integer(5);
    // In the first case the empty fifth value leaves a gap: F1 follows D1. Floats are written
    // without an exponent, so 1.5e-7 becomes 0.00000015. A text that already looks like an escape,
    // such as _x0041_, has its underscore written as _x005F_, or a reader would turn it into the
    // letter A. The literal "a\x01" "b" is split because C++ would otherwise read the b as part of
    // the hex number.
    const std::vector<Case> cases = {
        {"the six kinds", 1,
         vals({Variant::integer(1), Variant::float_(2.5), Variant::str("a<b"), Variant::boolean(true), Variant(),
               Variant::error(ExcelError::NA)}),
         R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2.5</v></c>)"
         R"(<c r="C1" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>)"
         R"(<c r="D1" t="b"><v>1</v></c><c r="F1" t="e"><v>#N/A</v></c></row>)"},
        {"only empty values", 7, vals({Variant()}), R"(<row r="7"></row>)"},
        {"column 27", 12, wide, R"(<row r="12"><c r="AA12"><v>5</v></c></row>)"},
        {"floats without exponent", 3,
         vals({Variant::float_(1e21), Variant::float_(1.5e-7), Variant::float_(-0.0), Variant::float_(0.1),
               Variant::integer(INT64_MIN), Variant::boolean(false)}),
         R"(<row r="3"><c r="A3"><v>1000000000000000000000</v></c><c r="B3"><v>0.00000015</v></c>)"
         R"(<c r="C3"><v>-0</v></c><c r="D3"><v>0.1</v></c><c r="E3"><v>-9223372036854775808</v></c>)"
         R"(<c r="F3" t="b"><v>0</v></c></row>)"},
        {"non-finite floats become #NUM!", 2, vals({Variant::float_(std::nan("")), Variant::float_(-inf)}),
         R"(<row r="2"><c r="A2" t="e"><v>#NUM!</v></c><c r="B2" t="e"><v>#NUM!</v></c></row>)"},
        {"texts a part cannot carry raw", 1, vals({Variant::str("a\x01" "b"), Variant::str("_x0041_ & \"q\"")}),
         R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">a_x0001_b</t></is></c>)"
         R"(<c r="B1" t="inlineStr"><is><t xml:space="preserve">_x005F_x0041_ &amp; &quot;q&quot;</t></is></c></row>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(row_xml(c.n, c.values), c.xml) << c.name;
}

TEST(SheetPackage, ArchiveLayoutAndReadBack) {
    TempPath p;
    // The descriptor stays with the test: the package writer writes through it, and the test
    // closes it after finish and before reopening the file by path.
    int fd = ::open(p.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto w = korvane::stream::SheetPackageWriter::start(fd);
    ASSERT_TRUE(w.has_value()) << w.error();
    const std::vector<std::vector<Variant>> rows = {
        vals({Variant::integer(1), Variant::float_(2.5), Variant::str("a<b\x01"), Variant::boolean(true), Variant(),
              Variant::error(ExcelError::NA)}),
        vals({Variant()}),
        vals({Variant(), Variant::float_(std::nan("")), Variant::str(" padded ")}),
    };
    // Row numbers start at 1, so index 0 is written as row 1.
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_TRUE(w->write_row(i + 1, rows[i]).has_value());
    ASSERT_TRUE(w->finish().has_value());
    ::close(fd);

    auto a = korvane::zip::ZipArchive::open_file(p.path);
    ASSERT_TRUE(a.has_value()) << a.error();
    // The comparison goes by index, so the order of the entries is checked as well as their names.
    // A size of 0 marks the worksheet, whose length depends on its rows; the other parts are fixed
    // text with a known size.
    const std::vector<std::pair<std::string, uint64_t>> layout = {
        {"[Content_Types].xml", 645}, {"_rels/.rels", 261}, {"xl/workbook.xml", 249},
        {"xl/_rels/workbook.xml.rels", 389}, {"xl/worksheets/sheet1.xml", 0}, {"xl/styles.xml", 428}};
    ASSERT_EQ(a->size(), layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
        const auto& e = a->entry(i);
        EXPECT_EQ(e.name, layout[i].first);
        EXPECT_EQ(e.method, korvane::zip::kMethodDeflated) << e.name;
        // In the ZIP date format 0x0021 is day 1, month 1, year 1980. With the time at 0 as well,
        // the entries do not depend on when the file was written.
        EXPECT_EQ(e.dos_date, 0x0021) << e.name;
        EXPECT_EQ(e.dos_time, 0) << e.name;
        if (layout[i].second) {
            EXPECT_EQ(e.uncompressed_size, layout[i].second) << e.name;
        }
    }
    // Entry 4 is the worksheet in the layout above.
    std::string sheet = a->read_all(4).value();
    // The head: the used range (the NaN of row 3 is a cell; the empty row 2 adds none), padded
    // to its fixed length, then the rows as written.
    std::string rows_xml;
    for (size_t i = 0; i < rows.size(); ++i) rows_xml += row_xml(i + 1, rows[i]);
    // The dimension tag for A1:F3 takes 24 characters and the 25 spaces bring it to 49. F comes
    // from the six values of row 1, and 3 from the last row that has a cell.
    EXPECT_EQ(sheet, std::string(korvane::stream::kSheetOpening) + "<dimension ref=\"A1:F3\"/>" + std::string(25, ' ') +
                         "<sheetData>" + rows_xml + std::string(korvane::stream::kSheetClosing));

    // The stream reader reads back what was written (the NaN as #NUM!, the control
    // character restored from its escape).
    auto r = korvane::stream::StreamReaderCore::open(p.path, {});
    ASSERT_TRUE(r.has_value()) << r.error().text;
    std::vector<std::string> got;
    korvane::stream::StreamRow row;
    korvane::stream::StreamFailure f;
    while ((*r)->next(row, f) == korvane::stream::StreamReaderCore::Step::Row) got.push_back(show_row(row.number, row.values));
    EXPECT_EQ((*r)->termination_reason(), "eof");
    // Empty values come back only where a later cell follows them: the gap at E1 and the missing
    // A3 become "_", while row 2, whose one value was empty, comes back with its number and no
    // values.
    EXPECT_EQ(got, (std::vector<std::string>{"1:[1,f2.5,'a<b\x01',TRUE,_,#N/A]", "2:[]", "3:[_,#NUM!,' padded ']"}));

    // And the workbook reader accepts the whole package.
    auto book = korvane::reader::read_workbook_unexpanded(p.path, {});
    ASSERT_TRUE(book.has_value()) << book.error();
    ASSERT_EQ(book->size(), 1u);
    EXPECT_EQ((*book)[0].name, "Sheet1");
}

// Admits a row of values the way the binding layer does; "" when it was accepted.
std::string admit(RowAdmission& a, const std::vector<Variant>& values) {
    // The order matters: check_row comes before any value is looked at, then each item is checked
    // by its estimate before it is accepted, and check_complete runs on the full row. An early
    // return drops the pending row without a commit, so the total is untouched.
    if (auto f = a.check_row()) return f->text;
    PendingRow row;
    for (const auto& v : values) {
        // The estimate needs just the kind and the text length, so an oversized text can be
        // refused before it is stored in the row.
        uint64_t est = korvane::stream::estimated_item_bytes(v.is_str(), v.is_str() ? v.as_str().size() : 0);
        if (auto f = a.check_item(row, est)) return f->text;
        if (auto f = a.accept(row, v)) return f->text;
    }
    if (auto f = a.check_complete(row)) return f->text;
    a.commit(row);
    return "";
}

TEST(RowAdmission, Limits) {
    auto ints = [](size_t n) { return std::vector<Variant>(n, Variant::integer(1)); };
    auto text = [](size_t n) { return vals({Variant::str(std::string(n, 'x'))}); };
    struct Step {
        std::vector<Variant> row;
        std::string result;
        uint64_t pending_after;
    };
    struct Case {
        const char* name;
        WriterLimits limits;
        std::vector<Step> steps;
    };
    // A value that is not text is estimated at 56 bytes and a text at 56 plus its length, so 44
    // characters fit a limit of 100 exactly and 45 do not. Limits are inclusive: two integers give
    // 112 and pass a limit of 112, while a third makes 168. Under a total of 100, one row of 56
    // passes and a second would reach 112. An empty value also costs 56, but a row with no values
    // is refused.
    const std::vector<Case> cases = {
        {"columns", WriterLimits{.max_columns = 2},
         {{ints(3), "stream writer row exceeds the limit of 2 columns", 0}, {ints(2), "", 112}}},
        {"rows", WriterLimits{.max_rows = 1}, {{ints(1), "", 56}, {ints(1), "stream writer pending rows exceed the limit of 1 rows", 56}}},
        {"cumulative bytes", WriterLimits{.max_pending_bytes = 100},
         {{ints(1), "", 56}, {ints(1), "stream writer pending rows exceed the limit of 100 bytes", 56}}},
        {"per-row bytes", WriterLimits{.max_row_bytes = 100},
         {{text(45), "stream writer row exceeds max_row_bytes", 0}, {text(44), "", 100}}},
        {"per-row bytes across items", WriterLimits{.max_row_bytes = 112},
         {{ints(2), "", 112}, {ints(3), "stream writer row exceeds max_row_bytes", 112}}},
        {"empty row", WriterLimits{}, {{{}, "row must not be empty", 0}, {vals({Variant()}), "", 56}}},
        {"grid columns without a limit", WriterLimits{},
         {{ints(16385), "stream writer row exceeds the limit of 16384 columns", 0}, {ints(16384), "", 16384 * 56}}},
        {"grid columns above a given limit", WriterLimits{.max_columns = 20000},
         {{ints(16385), "stream writer row exceeds the limit of 16384 columns", 0}}},
    };
    for (const auto& c : cases) {
        // One instance serves all steps of a case, so a later step starts from the total the
        // earlier ones left. After a refusal the total must equal the one before it.
        RowAdmission a(c.limits);
        for (const auto& s : c.steps) {
            EXPECT_EQ(admit(a, s.row), s.result) << c.name;
            EXPECT_EQ(a.pending_bytes(), s.pending_after) << c.name;
        }
    }
}

TEST(RowAdmission, GridRowsHoldWithoutALimit) {
    // No limit and a limit of 5,000,000 must behave alike, since both are capped at the grid's
    // 1,048,576 rows.
    for (auto given : {std::optional<uint64_t>(), std::optional<uint64_t>(5'000'000)}) {
        // The byte limit is at its maximum because the rows add up to 1,048,576 * 56 = 58,720,256
        // bytes, and the row count must be what stops the writer.
        RowAdmission a(WriterLimits{.max_pending_bytes = std::numeric_limits<uint64_t>::max(), .max_rows = given});
        PendingRow row;
        // The row is filled by hand with the estimate that one integer would get, and committed
        // again and again without the checks. This reaches the grid's end quickly and leaves the
        // refusal to the check_row call below.
        row.values.push_back(Variant::integer(1));
        row.estimate = 56;
        for (uint64_t i = 0; i < korvane::stream::kGridRows; ++i) a.commit(row);
        auto f = a.check_row();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->kind, FailureKind::Value);
        EXPECT_EQ(f->text, "stream writer pending rows exceed the limit of 1048576 rows");
    }
    // Plain unsigned addition would wrap around to 54 here, and a huge total would then look small
    // and pass the limit.
    EXPECT_EQ(korvane::stream::saturating_add(std::numeric_limits<uint64_t>::max() - 1, 56),
              std::numeric_limits<uint64_t>::max());
}

}  // namespace
