/*
 * Pins the limits and well-formedness rules that an XML part must pass, together with the exact
 * message for each refusal. Small documents cover structure, declarations and forbidden
 * characters; generated ones sit exactly on a numeric limit and then one past it. Most tests call
 * the one-shot validation, while the last attaches a validator to a scanner and sees the same
 * faults arrive as events are pulled. Limits come from a default set or the larger sheet set, and
 * a read budget can only lower them.
 */
#include <gtest/gtest.h>

#include <string>

#include "reader/budget.hpp"
#include "xml/limits.hpp"

using namespace korvane;
using namespace korvane::reader;

namespace {

// Folding success and failure into one string lets a table hold either outcome. The call passes no
// limits, so the defaults apply.
std::string check(std::string_view text) {
    Status s = validate_xml_budget("p.xml", text);
    return s ? std::string("ok") : s.error();
}

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    // Reserving the full size avoids repeated regrowth, which matters for the repeats of a million
    // pieces below.
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

TEST(XmlBudget, StructureAndDeclarations) {
    struct Case {
        std::string text;
        std::string want;
    };
    // The order of the checks is part of what is pinned, because a text with several faults must
    // report a fixed one. The row with an embedded NUL gives its length, 8, since the constructor
    // would otherwise stop at the NUL. The reference &#55296; is U+D800. In the accepted row,
    // &amp;#0; decodes once to the text &#0; and is not decoded again, and &#0 without a semicolon
    // is no reference.
    const Case cases[] = {
        {"<?xml version='1.0'?>\n<r a='1'><c/>t</r>\r\n\t ", "ok"},
        {"\xC2\xA0<r>\t\n\r\xC2\xA0</r>", "ok"},   // U+00A0 passes and is white space
        {"<r/>&#32;", "ok"},                        // decoded white space outside the root
        {"<r/>x", "XML document has non-whitespace text outside the root element: p.xml"},
        {"<r/><![CDATA[x]]>", "XML document has non-whitespace text outside the root element: p.xml"},
        {"<a/><b/>", "XML document has multiple root elements: p.xml"},
        {"<a></b>", "XML document has mismatched closing tag: p.xml (expected </a>, got </b>)"},
        {"<x:a></a>", "XML document has mismatched closing tag: p.xml (expected </x:a>, got </a>)"},
        {"</a>", "XML document has an unmatched closing tag: p.xml"},
        {"<a><b></b>", "XML document has unclosed elements: p.xml"},
        {"", "XML document has no root element: p.xml"},
        {"  <!-- only a comment -->", "XML document has no root element: p.xml"},
        {"<a><b", "XML document has malformed syntax: p.xml"},
        {"<a><b x=1/></a>", "XML document has malformed syntax: p.xml"},
        // A fault is reported only after the events before it passed their checks.
        {"<a/><b/><c", "XML document has multiple root elements: p.xml"},
        {"<a x='1' y='2' x='3'/>", "XML element has a duplicate attribute: p.xml (a)"},
        {"<q:e a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a5=''/>",
         "XML element has a duplicate attribute: p.xml (q:e)"},
        {"<e a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' a10=''/>", "ok"},
        {"<e x:a='' y:a=''/>", "ok"},                // keys compare as written
        // Declarations, in any case, wherever they stand.
        {"<!DOCTYPE r><r/>", "XML document uses a forbidden DTD or entity declaration: p.xml"},
        {"<r><!-- <!doctype x> --></r>", "XML document uses a forbidden DTD or entity declaration: p.xml"},
        {"<r><![CDATA[<!EnTiTy x>]]></r>", "XML document uses a forbidden DTD or entity declaration: p.xml"},
        {"<r/><!doctyp", "XML document has malformed syntax: p.xml"},
        // Characters XML 1.0 forbids: C0 except TAB/LF/CR, surrogates, U+FFFE and U+FFFF; also
        // in values and comments, and after a long run of ordinary text.
        {"<r>\x1F</r>", "XML document contains a forbidden control character: p.xml"},
        {"<r a='\x01'/>", "XML document contains a forbidden control character: p.xml"},
        {"<r><!-- \x0C --></r>", "XML document contains a forbidden control character: p.xml"},
        {std::string("<r>\0</r>", 8), "XML document contains a forbidden control character: p.xml"},
        {"<r>\xEF\xBF\xBE</r>", "XML document contains a forbidden control character: p.xml"},
        {"<r>abcdefghijklmnop\xEF\xBF\xBF</r>", "XML document contains a forbidden control character: p.xml"},
        {"<r>\xED\xA0\x80</r>", "XML document contains a forbidden control character: p.xml"},
        // The same characters written as character references, in text and in values; the
        // characters XML allows pass however they are written.
        {"<r>a&#0;b</r>", "XML document contains a forbidden control character: p.xml"},
        {"<r a='&#x1F;'/>", "XML document contains a forbidden control character: p.xml"},
        {"<r>&#xFFFE;</r>", "XML document contains a forbidden control character: p.xml"},
        {"<r>&#55296;</r>", "XML document contains a forbidden control character: p.xml"},
        {"<r a='&#9;&#10;&#13;'>&#x7F;&#32;&#xFFFD;&#x10FFFF;&amp;#0;&#0</r>", "ok"},
        // DEL and the C1 controls are allowed (spreadsheet applications write them raw), as are
        // the neighbours of the forbidden code points.
        {"<r>\x7F</r>", "ok"},
        {"<r><!-- \xC2\x85 --></r>", "ok"},
        {"<r a='\xC2\x81'>\xC2\x9F\xC2\x80</r>", "ok"},
        {"<r>\xEF\xBF\xBD\xED\x9F\xBF\xEF\xBC\x81 \xEC\x95\x88</r>", "ok"},
        // The control-character check runs over the whole text before the declaration check.
        {"<!DOCTYPE r><r>\x0B</r>", "XML document contains a forbidden control character: p.xml"},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.text), c.want) << "input: " << c.text;
}

TEST(XmlBudget, ElementCountBoundary) {
    // The root plus 999,999 children is exactly 1,000,000 elements.
    std::string ok = "<r>" + repeat("<c/>", 999'999) + "</r>";
    EXPECT_EQ(check(ok), "ok");
    std::string over = "<r>" + repeat("<c/>", 1'000'000) + "</r>";
    EXPECT_EQ(check(over), "XML document has too many elements: p.xml (maximum is 1000000)");
}

TEST(XmlBudget, SheetPartsHaveLargerLimitsThatTheBudgetLowers) {
    // A sheet part passes where another part stops; the read budget lowers either limit and
    // never raises one.
    std::string elements = "<r>" + repeat("<c/>", 1'000'000) + "</r>";
    // Two attributes on each of 1,000,001 children make 2,000,002, just over the default attribute
    // limit of 2,000,000, and the children also pass the default element limit.
    std::string attributes = "<r>" + repeat("<c a='1' b='2'/>", 1'000'001) + "</r>";
    EXPECT_EQ(check(elements), "XML document has too many elements: p.xml (maximum is 1000000)");
    EXPECT_TRUE(validate_xml_budget("p.xml", elements, kSheetXmlLimits).has_value());
    EXPECT_TRUE(validate_xml_budget("p.xml", attributes, kSheetXmlLimits).has_value());

    ReadBudget budget;
    // An untouched budget leaves the sheet limit at its full value.
    EXPECT_EQ(xml_limits_under(&budget, kSheetXmlLimits).max_elements, 16'000'000u);
    // One value lies above the sheet limit and one below it, so the smaller side has to win in
    // both directions: 20,000,000 leaves 16,000,000 in place, while 1,500,000 replaces the larger
    // attribute limit.
    budget.max_xml_elements = 20'000'000;
    budget.max_xml_attributes = 1'500'000;
    XmlLimits lowered = xml_limits_under(&budget, kSheetXmlLimits);
    EXPECT_EQ(lowered.max_elements, 16'000'000u);
    EXPECT_EQ(lowered.max_attributes, 1'500'000u);
    // Without a limits argument the defaults are the starting point, and the budget's 20,000,000
    // does not raise them either.
    EXPECT_EQ(xml_limits_under(&budget).max_elements, 1'000'000u);
    EXPECT_EQ(validate_xml_budget("p.xml", attributes, lowered).error(),
              "XML document has too many attributes: p.xml (maximum is 1500000)");
    // The root counts as an element, so two children reach the limit of 3 and a third child
    // exceeds it.
    budget.max_xml_elements = 3;
    EXPECT_TRUE(validate_xml_budget("p.xml", "<r><c/><c/></r>", xml_limits_under(&budget, kSheetXmlLimits)).has_value());
    EXPECT_EQ(validate_xml_budget("p.xml", "<r><c/><c/><c/></r>", xml_limits_under(&budget, kSheetXmlLimits)).error(),
              "XML document has too many elements: p.xml (maximum is 3)");
}

TEST(XmlBudget, ValidationStopsAtTheBudgetsDeadlineWithItsKind) {
    ReadBudget budget;
    budget.cancellation = make_cancel_flag();
    // The flag is raised before validation starts, so even this tiny, well-formed document must be
    // refused. The budget therefore has to be consulted early and not only after a long run of
    // events.
    budget.cancellation->store(true);
    Status s = validate_xml_budget("p.xml", "<r><c/></r>", {}, &budget);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "READER_CANCELED: workbook read was canceled");
    // The kind is checked apart from the text, so callers can tell a cancellation from a malformed
    // part without parsing the message.
    EXPECT_TRUE(s.error().is(FailureCode::ReaderCanceled));
}

TEST(XmlBudget, DepthBoundary) {
    // The innermost <e/> sits one level below the n open elements, so the accepted case has 1024
    // open tags and still one more element inside them.
    auto nested = [](size_t n) { return repeat("<d>", n) + "<e/>" + repeat("</d>", n); };
    EXPECT_EQ(check(nested(1024)), "ok");  // empty-element tags do not count as open
    EXPECT_EQ(check(nested(1025)), "XML document is nested too deeply: p.xml (maximum is 1024)");
}

TEST(XmlBudget, AttributeCountBoundary) {
    // 100 attributes per element (the hashed duplicate check), 20,000 elements: 2,000,000.
    std::string tag = "<e";
    // The names differ within a tag so that the duplicate check stays silent and only the total is
    // tested.
    for (int i = 0; i < 100; ++i) tag += " a" + std::to_string(i) + "=''";
    tag += "/>";
    std::string body = repeat(tag, 20'000);
    EXPECT_EQ(check("<r>" + body + "</r>"), "ok");
    // One attribute on the root brings the total to 2,000,001, the smallest excess possible.
    EXPECT_EQ(check("<r z=''>" + body + "</r>"),
              "XML document has too many attributes: p.xml (maximum is 2000000)");
}

TEST(XmlBudget, AttributeValueSizeCountsDecodedBytes) {
    const size_t max = 16'777'216;
    EXPECT_EQ(check("<r a='" + std::string(max, 'v') + "'/>"), "ok");
    EXPECT_EQ(check("<r a='" + std::string(max + 1, 'v') + "'/>"),
              "XML attribute value is too long: p.xml (maximum is 16777216 bytes)");
    // Raw text longer than the limit, decoded exactly at it.
    EXPECT_EQ(check("<r a='&amp;&amp;" + std::string(max - 2, 'v') + "'/>"), "ok");
    // U+20AC takes three bytes in UTF-8, so the decoded size is 3 + max - 2 = max + 1, one byte
    // too many.
    EXPECT_EQ(check("<r a='&#x20AC;" + std::string(max - 2, 'v') + "'/>"),
              "XML attribute value is too long: p.xml (maximum is 16777216 bytes)");
}

TEST(XmlBudget, TextSizeCountsDecodedBytesAndRawCdata) {
    const size_t max = 67'108'864;
    const std::string msg = "XML text node is too long: p.xml (maximum is 67108864 bytes)";
    std::string text(max, 't');
    EXPECT_EQ(check("<r>" + text + "</r>"), "ok");
    // "&amp;" is 5 raw bytes but 1 decoded byte.
    EXPECT_EQ(check("<r>&amp;" + text.substr(1) + "</r>"), "ok");
    // The reference adds one decoded byte to a text that already fills the limit, giving max + 1.
    EXPECT_EQ(check("<r>&amp;" + text + "</r>"), msg);
    EXPECT_EQ(check("<r><![CDATA[" + std::string(max, 'c') + "]]></r>"), "ok");
    // CDATA is not decoded, so &amp; counts as five bytes and the total is 5 + max - 4 = max + 1.
    // Counted as one decoded byte it would have stayed below the limit.
    EXPECT_EQ(check("<r><![CDATA[&amp;" + std::string(max - 4, 'c') + "]]></r>"), msg);
}

TEST(XmlBudget, ValidatorAttachedToTheScanner) {
    std::string_view text = "<r><a></b></r>";
    // Creating the validator already checks the text for forbidden declarations, so the result has
    // to be tested before use. The structure rules are applied later, as the scanner produces
    // events.
    auto v = XmlBudgetValidator::create("w.xml", text);
    ASSERT_TRUE(v.has_value());
    XmlIter it(text);
    it.attach(*v);
    int events = 0;
    while (it.next_ev() != nullptr) ++events;
    EXPECT_EQ(events, 2);  // the mismatched closing tag is never handed out
    EXPECT_EQ(it.error(), "XML document has mismatched closing tag: w.xml (expected </a>, got </b>)");

    std::string_view cut = "<r><a/>";
    auto v2 = XmlBudgetValidator::create("w.xml", cut);
    ASSERT_TRUE(v2.has_value());
    XmlIter it2(cut);
    it2.attach(*v2);
    // Unclosed elements can be known only at the end of the text. The loop therefore ends with
    // null just as for a good document, and the caller must look at error() to tell the two apart.
    while (it2.next_ev() != nullptr) {
    }
    EXPECT_EQ(it2.error(), "XML document has unclosed elements: w.xml");
    // The count is read from the validator after the scan, so attaching it must let the scan
    // update this same object, which has to stay alive until then.
    EXPECT_EQ(v2->element_count(), 2u);

    // The refusal comes from create() itself, before a scanner exists.
    auto refused = XmlBudgetValidator::create("w.xml", "<!ENTITY x 'y'><r/>");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "XML document uses a forbidden DTD or entity declaration: w.xml");
}
