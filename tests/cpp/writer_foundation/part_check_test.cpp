// The check the save makes of its own XML parts: well-formedness and bound namespace
// prefixes, whether a part comes whole or in pieces cut anywhere.
#include <gtest/gtest.h>

#include <string>

#include <atomic>

#include "writer/cancellable_writer.hpp"
#include "writer/part_check.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

using namespace korvane;
using namespace korvane::writer;

namespace {

// The reason of the refusal ("" when the part passes), fed in pieces of `step` bytes.
std::string verdict(const std::string& text, size_t step) {
    // Stops at the first refused piece, so the text returned is that of the earliest fault
    // reported. step must be at least 1, or the loop would not advance. An empty text skips the
    // loop and is judged by finish alone.
    XmlPartChecker c("p.xml");
    for (size_t at = 0; at < text.size(); at += step)
        if (auto st = c.feed(std::string_view(text).substr(at, step)); !st) return st.error();
    // Some faults show only when no more input can come: after "<a>" every byte so far was
    // acceptable, and only the end reveals that the element was never closed.
    auto st = c.finish();
    return st ? std::string() : st.error().text();
}

TEST(PartCheck, WellFormedPartsWithBoundPrefixes) {
    const char* good[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a/>\n",
        "<a xmlns=\"urn:a\" xmlns:x=\"urn:x\"><x:b x:c=\"1\"/><!-- note --><?pi data?></a>",
        // A prefix declared on the element that uses it, and the xml prefix, always bound.
        "<a><ext xmlns:x14=\"urn:x14\"><x14:cf xml:space=\"preserve\">t</x14:cf></ext></a>",
        "<a>&lt;&gt;&amp;&quot;&apos;&#13;&#x1F600;<![CDATA[a & b < c]]></a>",
        "<a b='it&apos;s'>\xC3\xA9\xE2\x82\xAC</a>\n\n",
        "<a>x > y</a>",
    };
    // The first step exceeds the length of each text, so it arrives whole. One byte at a time cuts
    // inside every tag, reference, CDATA mark and multi-byte character: \xC3 and \xA9 come in
    // separate calls and must be joined before being judged. Three bytes puts the cuts elsewhere.
    for (const char* t : good) {
        EXPECT_EQ(verdict(t, 1 << 20), "") << t;
        EXPECT_EQ(verdict(t, 1), "") << t;
        EXPECT_EQ(verdict(t, 3), "") << t;
    }
}

// Two cases turn on namespace scope and identity. In the second, x is declared on b and ends with
// it, so the sibling x:c is unbound. In the fourth, p and q are bound to the same name "u", so p:k
// and q:k are one attribute given twice despite different spellings.
TEST(PartCheck, FaultsNameTheirReason) {
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {"<worksheet><x14:conditionalFormatting/></worksheet>",
         "the prefix x14 of element x14:conditionalFormatting is not bound to a namespace"},
        {"<a><b xmlns:x=\"u\"/><x:c/></a>", "the prefix x of element x:c is not bound to a namespace"},
        {"<a r:id=\"rId1\"/>", "the prefix r of attribute r:id is not bound to a namespace"},
        {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:k=\"1\" q:k=\"2\"/>", "attribute q:k given twice in <a>"},
        {"<a k=\"1\" k=\"2\"/>", "attribute k given twice in <a>"},
        {"<a xmlns:p=\"\"/>", "a namespace declaration xmlns:p that XML does not allow"},
        {"<a><b></a></b>", "the closing tag </a> where </b> belongs"},
        {"<a/><b/>", "a second root element <b>"},
        {"<a/>x", "text after the root element"},
        {"x<a/>", "text before the root element"},
        {"<a>", "the element <a> is not closed"},
        {"", "no root element"},
        {"<a>&nbsp;</a>", "an unknown entity &nbsp;"},
        {"<a>fish & chips</a>", "a bare '&' that begins no reference"},
        {"<a b=\"&#1;\"/>", "a character reference to U+0001, which XML does not allow in attribute b of <a>"},
        {"<a>\x01</a>", "the character U+0001, which XML does not allow"},
        {"<a>\xC3</a>", "ill-formed UTF-8"},
        {"<a>]]></a>", "']]>' in text"},
        {"<a><!-- a -- b --></a>", "'--' inside a comment"},
        {"<!DOCTYPE a><a/>", "a document type or other markup declaration"},
        {"<a/><?xml version=\"1.0\"?>", "an XML declaration that is not at the start"},
        {"<a b=\"1/>", "an unterminated tag"},
        {"<a b=1/>", "malformed attributes in <a>"},
        {"<1a/>", "a malformed element name '1a'"},
        {"</a>", "a closing tag </a> without an open element"},
    };
    for (const auto& c : cases) {
        // The cases hold only the reason; the part name and fixed wording are added here, so
        // changing the checker's opening words means changing this line and the other full
        // messages in this file.
        const std::string want = "saved part p.xml is not well-formed: " + c.reason;
        EXPECT_EQ(verdict(c.text, 1 << 20), want) << c.text;
        // The wording must not depend on where the input is cut. For "<a>\xC3</a>" the first byte
        // could still begin a valid character, so the checker has to wait for the next one before
        // it refuses; "]]>" likewise arrives over three calls.
        EXPECT_EQ(verdict(c.text, 1), want) << c.text;
    }
}

// The one-call form puts the given part name in its message. Names ending in .xml or .rels count
// as XML here, while .vml does not, although it is markup too.
TEST(PartCheck, WholeTextHelperAndXmlNames) {
    EXPECT_TRUE(check_xml_part("a.xml", "<a/>").has_value());
    EXPECT_EQ(check_xml_part("xl/worksheets/sheet1.xml", "<a><b></a>").error(),
              "saved part xl/worksheets/sheet1.xml is not well-formed: the closing tag </a> where </b> belongs");
    EXPECT_TRUE(is_xml_part_name("xl/_rels/workbook.xml.rels"));
    EXPECT_TRUE(is_xml_part_name("[Content_Types].xml"));
    EXPECT_FALSE(is_xml_part_name("xl/vbaProject.bin"));
    EXPECT_FALSE(is_xml_part_name("xl/drawings/vmlDrawing1.vml"));
}

// A streamed part is checked while it is written, in pieces, away from the writer: a fault
// early or late in a large part refuses the entry with the checker's text, a refusal of bytes
// written before a cancel comes first, and a clean part of many pieces ends its entry whole.
TEST(PartCheck, StreamedEntriesAreCheckedWhole) {
    std::string rows;
    // Each row takes 33 bytes plus the digits of its number, about 1.5 MB in all. That makes
    // roughly 1500 writes of 1000 bytes, so a fault in the tail comes long after one in the head.
    for (int i = 0; i < 40000; ++i) rows += "<row r=\"" + std::to_string(i + 1) + "\"><c><v>1.5</v></c></row>";
    const std::string bad = "saved part xl/worksheets/sheet1.xml is not well-formed: the closing tag </x> where </sheetData> belongs";
    struct Case {
        const char* what;
        // The rows go between head and tail. Both faulty cases use the same stray tag, so they
        // share one message whether it stands before or after the rows.
        std::string head, tail;
        bool cancel_after_head;
        std::string want;  // "" when the entry is written
    } cases[] = {
        {"clean", "<sheetData>", "</sheetData>", false, ""},
        {"fault early", "<sheetData></x>", "</sheetData>", false, bad},
        {"fault late", "<sheetData>", "</x></sheetData>", false, bad},
        {"fault then cancel", "<sheetData></x>", "</sheetData>", true, bad},
        {"cancel", "<sheetData>", "</sheetData>", true, "canceled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto zip = zip::ZipWriter::to_memory();
        std::atomic<bool> cancel{false};
        // The callback only writes; the verdict on the XML arrives through the status of
        // streamed_entry. The cancel flag is passed by address, so it must outlive this call.
        auto st = streamed_entry(zip, "xl/worksheets/sheet1.xml", zip::EntryOptions::deflated(1), &cancel,
                                 [&](CancellableWriter& w) -> Status {
                                     KV_TRY(w.write_all(c.head));
                                     // Set after the head has been written and before any row. In
                                     // "fault then cancel" the bad tag therefore precedes the
                                     // cancel, and its refusal must win over the cancellation.
                                     if (c.cancel_after_head) cancel = true;
                                     // Rows are 34 to 38 bytes long, so cuts at every 1000 bytes
                                     // often fall inside a tag or a number.
                                     for (size_t at = 0; at < rows.size(); at += 1000)
                                         KV_TRY(w.write_all(std::string_view(rows).substr(at, 1000)));
                                     return w.write_all(c.tail);
                                 });
        if (c.want.empty()) {
            ASSERT_TRUE(st) << st.error();
            ASSERT_TRUE(zip.finish());
            // The archive can be read back only after finish has completed it. It has one entry,
            // hence index 0, and comparing the full text shows that checking neither lost nor
            // reordered a piece.
            auto a = zip::ZipArchive::open_memory(zip.take_bytes());
            ASSERT_TRUE(a) << a.error();
            auto text = a->read_all(0);
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(*text, c.head + rows + c.tail);
        } else {
            ASSERT_FALSE(st);
            // "canceled" is only a marker in the table: this outcome is recognised by its failure
            // code, while faults are compared by their full text.
            if (c.want == "canceled") {
                EXPECT_EQ(st.error().code, FailureCode::Canceled) << st.error().text();
            } else {
                EXPECT_EQ(st.error().text(), c.want);
            }
            EXPECT_TRUE(zip.entry_open());  // the refused part's entry is never ended
        }
    }
}

}  // namespace
