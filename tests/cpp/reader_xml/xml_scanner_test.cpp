/*
 * Exercises the pull scanner that turns XML text into start, empty, end and text events, and the
 * attribute parsers. A caller asks for the next event until it gets null, then has to find out why
 * the scan ended: failed() marks malformed syntax, while error() carries the message of a budget
 * or an explicit stop. The tests check the events delivered before such an end, and that later
 * requests keep returning null. They also cover offsets, depth, reuse of attribute storage and how
 * often a budget is consulted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/scanner.hpp"

using namespace korvane;
using namespace korvane::reader;

namespace {

// Compact rendering of the whole event stream: S/M/E for start, empty and end tags with
// their attributes (decoded), T for text (decoded), C for CDATA text; "!" when it failed.
std::string render(std::string_view text) {
    XmlIter it(text);
    std::string out;
    while (const Ev* ev = it.next_ev()) {
        if (!out.empty()) out += ' ';
        switch (ev->kind) {
        case Ev::Start: out += "S:"; break;
        case Ev::Empty: out += "M:"; break;
        case Ev::End: out += "E:"; break;
        case Ev::Text: out += ev->cdata ? "C:" : "T:"; break;
        }
        if (ev->kind == Ev::Text) {
            out += ev->text().view();
        } else {
            out += ev->name;
            for (const Attr& a : ev->attrs) {
                out += '[';
                out += a.key;
                out += '=';
                out += a.value().view();
                out += ']';
            }
        }
    }
    if (it.failed()) out += out.empty() ? "!" : " !";
    EXPECT_TRUE(it.rest().empty());
    EXPECT_EQ(it.next_ev(), nullptr);
    return out;
}

}  // namespace

TEST(XmlScanner, EventStreams) {
    struct Case {
        const char* text;
        const char* events;
    };
    // The scanner is looser than the budget validator: a repeated attribute or text without a root
    // element passes here. A slash ends a tag as empty only outside quotes, so <a x='1/'> is a
    // start tag. An empty CDATA section produces no event, which leaves just the two white-space
    // texts around it.
    const Case cases[] = {
        {"<a/>", "M:a"},
        {"<a />", "M:a"},
        {"<a/ >", "M:a"},
        {"<a x='1' / >", "M:a[x=1]"},
        {"<a x='1/'>", "S:a[x=1/]"},
        {"<?xml version=\"1.0\"?><r><!-- c --><?pi x?></r>", "S:r E:r"},
        {"<!---->", ""},
        {"<!-->x", "T:x"},            // "<!--" followed by '>' is a whole comment
        {"<?>y", "T:y"},
        {"<r> <![CDATA[]]>\n</r>", "S:r T:  T:\n E:r"},
        {"<r><![CDATA[a &amp; <b>]]></r>", "S:r C:a &amp; <b> E:r"},
        {"<r a=\"x>y\" b='q\"'/>", "M:r[a=x>y][b=q\"]"},
        {"<r a='1'b=\"2\"/>", "M:r[a=1][b=2]"},
        {"<r a='1' a='2'/>", "M:r[a=1][a=2]"},
        {"<r  a = '&lt;&amp;' />", "M:r[a=<&]"},
        {"<x:r x:a='1'>t&gt;</ x:r >", "S:x:r[x:a=1] T:t> E:x:r"},
        {"<r>\xC2\xA0</r\xC2\xA0>", "S:r T:\xC2\xA0 E:r"},   // U+00A0 is white space for names
        {"text only", "T:text only"},
        // Malformed input: events before the fault are delivered, then the scanner stops.
        {"<r><!DOCTYPE r></r>", "S:r !"},
        {"<!ENTITY x 'y'>", "!"},
        {"<r><![CDATA[x</r>", "S:r !"},
        {"<r><!-- open", "S:r !"},
        {"<?xml", "!"},
        {"<r a='<'/>", "!"},
        {"<r a=1/>", "!"},
        {"<r a/>", "!"},
        {"<r ='1'/>", "!"},
        {"<r a='1/>", "!"},
        {"<r", "!"},
        {"<r>x<", "S:r T:x !"},
        {"< r/>", "!"},
        {"<>", "!"},
        {"</>", "!"},
        {"</ >", "!"},
        {"</r", "!"},
        {"<!x>", "!"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(c.text), c.events) << "input: " << c.text;
}

TEST(XmlScanner, OffsetsDepthAndLocalNames) {
    // The element and attribute prefixes are there to show that local() and is() look only at the
    // part after the colon.
    std::string_view text = "<x:root xmlns:x='u'><x:c r='A1'>v</x:c><e/></x:root>";
    XmlIter it(text);
    struct Seen {
        Ev::Kind kind;
        std::string span;
        uint32_t depth;
        std::string local;
    };
    std::vector<Seen> seen;
    while (const Ev* ev = it.next_ev()) {
        // Each event is copied before the next request, because the scanner may reuse its storage.
        // The begin and end offsets form a half-open range into the input, so the substring is the
        // tag or text as written.
        seen.push_back({ev->kind, std::string(text.substr(ev->begin, ev->end - ev->begin)), ev->depth,
                        std::string(ev->local())});
        if (ev->is_tag() && ev->is("c")) {
            ASSERT_NE(ev->attr("r"), nullptr);
            EXPECT_EQ(ev->attr_value("r")->view(), "A1");
            EXPECT_EQ(ev->attr("missing"), nullptr);
        }
    }
    ASSERT_FALSE(it.failed());
    // The size must be certain before the loop below indexes six entries.
    ASSERT_EQ(seen.size(), 6u);
    // A start tag and its end tag report the same depth, and text has the depth of the element
    // around it. An empty tag reports the level it would occupy, here 2, although it does not stay
    // open.
    const Seen want[] = {
        {Ev::Start, "<x:root xmlns:x='u'>", 1, "root"}, {Ev::Start, "<x:c r='A1'>", 2, "c"},
        {Ev::Text, "v", 2, ""},                          {Ev::End, "</x:c>", 2, "c"},
        {Ev::Empty, "<e/>", 2, "e"},                     {Ev::End, "</x:root>", 1, "root"},
    };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[i].kind, want[i].kind) << i;
        EXPECT_EQ(seen[i].span, want[i].span) << i;
        EXPECT_EQ(seen[i].depth, want[i].depth) << i;
        EXPECT_EQ(seen[i].local, want[i].local) << i;
    }
    // After a complete document the depth is back at zero and the offset stands at the end of the
    // input.
    EXPECT_EQ(it.depth(), 0u);
    EXPECT_EQ(it.offset(), text.size());
}

TEST(XmlScanner, FailOffsetPointsAtTheFault) {
    std::string_view text = "<r><a/>\n<!DOCTYPE x>";
    XmlIter it(text);
    while (it.next_ev() != nullptr) {
    }
    ASSERT_TRUE(it.failed());
    // The offset is that of the '<' that opens the bad construct, here 8, and not the place where
    // scanning gave up.
    EXPECT_EQ(it.fail_offset(), text.find("<!DOCTYPE"));
    // A syntax fault sets failed() but leaves no message, so testing error() alone would miss it.
    EXPECT_TRUE(it.error().empty());
}

TEST(XmlScanner, AttributeStorageIsReusedAcrossTags) {
    std::string text = "<r>";
    for (int i = 0; i < 100; ++i) text += "<c a='1' b='2' c='3'/>";
    text += "</r>";
    XmlIter it(text);
    // Holds the address of the attribute array from the first empty tag. Equal addresses on later
    // tags show that nothing is reallocated, and also that a caller must not keep attributes past
    // the next event.
    const Attr* first_storage = nullptr;
    int tags_with_attrs = 0;
    while (const Ev* ev = it.next_ev()) {
        if (ev->kind != Ev::Empty) continue;
        ASSERT_EQ(ev->attrs.size(), 3u);
        if (first_storage == nullptr) first_storage = ev->attrs.data();
        EXPECT_EQ(ev->attrs.data(), first_storage);
        ++tags_with_attrs;
    }
    EXPECT_EQ(tags_with_attrs, 100);
}

namespace {
struct CountingBudget {
    int calls = 0;
    // Calls are counted from 1, so -1 matches none of them and the budget does not refuse.
    int fail_on = -1;
    Status check() {
        ++calls;
        if (calls == fail_on) return fail("READER_CANCELED: workbook read was canceled");
        return {};
    }
};
}  // namespace

TEST(XmlScanner, BudgetIsCheckedEveryIntervalAndStopsTheScan) {
    std::string text = "<r>";
    for (int i = 0; i < 1000; ++i) text += "<c/>";
    text += "</r>";  // 1002 events

    CountingBudget quiet;
    XmlIter a(text);
    a.check_budget(&quiet, 256);
    size_t events = 0;
    while (a.next_ev() != nullptr) ++events;
    EXPECT_EQ(events, 1002u);
    // With an interval of 256 the next check would come before event 1025, which a stream of 1002
    // events does not reach.
    EXPECT_EQ(quiet.calls, 4);  // before events 1, 257, 513, 769
    EXPECT_TRUE(a.error().empty());

    // The second check falls before event 257, so exactly 256 events are delivered before the
    // stop.
    CountingBudget stopping{0, 2};
    XmlIter b(text);
    b.check_budget(&stopping, 256);
    events = 0;
    while (b.next_ev() != nullptr) ++events;
    EXPECT_EQ(events, 256u);
    EXPECT_EQ(b.error(), "READER_CANCELED: workbook read was canceled");
    // Being stopped by the budget is not a syntax fault, so only error() reports it.
    EXPECT_FALSE(b.failed());
    EXPECT_EQ(b.next_ev(), nullptr);

    // A budget needs just a check() method that returns a Status; this one is const and is passed
    // through a pointer to const. It refuses at once, so no event may come out whatever the
    // default interval is.
    struct Expired {
        Status check() const { return fail("READER_TIMEOUT: workbook read exceeded its deadline"); }
    };
    const Expired expired;
    XmlIter d(text);
    d.check_budget(&expired);
    EXPECT_EQ(d.next_ev(), nullptr);
    EXPECT_EQ(d.error(), "READER_TIMEOUT: workbook read exceeded its deadline");

    XmlIter c(text);
    // A null budget turns the checks off. The cast gives the null pointer a budget type.
    c.check_budget(static_cast<CountingBudget*>(nullptr));
    events = 0;
    while (c.next_ev() != nullptr) ++events;
    EXPECT_EQ(events, 1002u);
}

TEST(XmlScanner, StopEndsTheScanWithItsMessage) {
    XmlIter it("<r><a/><b/></r>");
    ASSERT_NE(it.next_ev(), nullptr);
    // Stopping after the first event must hold back the remaining ones, and the given message is
    // then what error() returns.
    it.stop(Failure("enough"));
    EXPECT_EQ(it.next_ev(), nullptr);
    EXPECT_EQ(it.error(), "enough");
    EXPECT_FALSE(it.failed());
}

TEST(XmlAttributes, StrictAndLenientParsing) {
    struct Case {
        const char* text;
        bool strict_ok;
        const char* lenient;  // key=value pairs read by the lenient parser
    };
    // The strict parser only reports whether the whole text is well formed, while the lenient one
    // keeps what it read before a fault. It does not resume after an unquoted value, so " a=1
    // b='2'" yields nothing, but it accepts an unclosed value up to the end of the text.
    const Case cases[] = {
        {" a='1' b=\"2\"", true, "a=1;b=2;"},
        {"a='1'b='2'", true, "a=1;b=2;"},
        {" a = '1' ", true, "a=1;"},
        {" a='x&amp;y'", true, "a=x&y;"},
        {" a='1' b", false, "a=1;"},
        {" a=1 b='2'", false, ""},
        {" ='1' b='2'", false, ""},
        {" a='1' b='<x'", false, "a=1;b=<x;"},
        {" a='1' b='open", false, "a=1;b=open;"},
        {" a b='1'", false, "a b=1;"},   // the lenient parser does not check key characters
        {" a=", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<Attr> strict;
        EXPECT_EQ(parse_attrs_strict(c.text, strict), c.strict_ok) << c.text;
        std::string got;
        for (const Attr& a : parse_attrs(c.text)) {
            got += a.key;
            got += '=';
            got += a.value().view();
            got += ';';
        }
        EXPECT_EQ(got, c.lenient) << c.text;
    }
}

TEST(XmlAttributes, AttrIsTrue) {
    struct Case {
        const char* attrs;
        bool want;
    };
    // Only 1, true and TRUE count as true. Matching ignores the prefix, so x:hidden can be the
    // first match and decide the result even when a plain hidden follows with another value.
    const Case cases[] = {
        {"hidden='true'", true},   {"hidden='TRUE'", true},  {"hidden='1'", true},
        {"hidden='True'", false},  {"hidden='yes'", false},  {"hidden='on'", false},
        {"x:hidden='1'", true},    {"other='1'", false},     {"", false},
        {"hidden='0' hidden='1'", false},                     // the first match decides
        {"x:hidden='1' hidden='0'", true},
        {"hidden='&#49;'", true},                             // the decoded value counts
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attr_is_true(parse_attrs(c.attrs), "hidden"), c.want) << c.attrs;
    }
}
