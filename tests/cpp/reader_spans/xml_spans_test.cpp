/*
 * Exercises the string-level XML helpers, which find, cut out and rewrite elements without
 * building a tree. Finding the next open tag is the base: extraction compares local names on the
 * tags found, and the editing helpers rewrite the text around them. The tables fix the deliberate
 * limits of this approach, such as uncounted nesting and tags seen inside comments. The closing
 * tests then compare extraction with a simple reference search on random text, check that a set
 * attribute reads back, and feed in inputs with very many candidate tags.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/spans.hpp"

using namespace korvane::reader;
using Strings = std::vector<std::string>;

TEST(FindNextOpenTag, SkipsClosingTagsDeclarationsAndQuotedGt) {
    struct Case {
        std::string_view text;
        size_t from;
        std::optional<std::string_view> name;
        size_t start;
        std::string_view attrs;
    };
    // The attribute text runs from the end of the name up to the closing '>', so it keeps leading
    // white space and, for a self-closing tag, the final slash: <r/> gives "/". An empty name is
    // still a tag. The start is an offset into the whole text, not from the search position: the
    // declaration in the second row is 21 characters long, so r starts at 21.
    const Case cases[] = {
        {"<a x='1'>", 0, "a", 0, " x='1'"},
        {"<?xml version=\"1.0\"?><r/>", 0, "r", 21, "/"},
        {"</a><!-- c --><b>", 0, "b", 14, ""},
        {"<!-- <c:x k=\"v\"/> --><r/>", 0, "c:x", 5, " k=\"v\"/"},  // tags inside comments count
        {"<a k=\"1>2\" j='>'>t", 0, "a", 0, " k=\"1>2\" j='>'"},
        {"<a><b/>", 1, "b", 3, "/"},
        {"<\xC3\xA9l a='1'>", 0, "\xC3\xA9l", 0, " a='1'"},  // non-ASCII names
        {"<a\tb='1'>", 0, "a", 0, "\tb='1'"},
        {"<>", 0, "", 0, ""},
        {"no tags", 0, std::nullopt, 0, ""},
        {"text <", 0, std::nullopt, 0, ""},
        {"<abc", 0, std::nullopt, 0, ""},           // text ends inside the name
        {"<a k='1>", 0, std::nullopt, 0, ""},       // '>' only inside an open quote
        {"<a/>", 9, std::nullopt, 0, ""},           // start beyond the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto t = find_next_open_tag(c.text, c.from);
        ASSERT_EQ(t.has_value(), c.name.has_value());
        // Rows without a tag end here. Going on would dereference an empty optional.
        if (!t) continue;
        EXPECT_EQ(t->name, *c.name);
        EXPECT_EQ(t->start, c.start);
        EXPECT_EQ(t->attrs(c.text), c.attrs);
        EXPECT_EQ(c.text[t->gt()], '>');
    }
}

TEST(ExtractRawElement, MatchesLocalNamesAndStopsAtFirstCloseTag) {
    struct Case {
        std::string_view text;
        std::string_view tag;
        std::optional<std::string_view> want;
    };
    // The prefix is stripped from the element's name but not from the wanted tag, so "ser" finds
    // c:ser while "x:a" finds nothing. The close tag must repeat the full name exactly as opened.
    // With nested elements of the same name, the first close tag ends the piece, which leaves the
    // result unbalanced.
    const Case cases[] = {
        {"<c:chart><c:ser><c:idx val=\"0\"/></c:ser></c:chart>", "ser", "<c:ser><c:idx val=\"0\"/></c:ser>"},
        {"<a><a></a></a>", "a", "<a><a></a>"},                 // nesting is not counted
        {"<r><a>t</a ></r>", "a", std::nullopt},                 // no white space in the close tag
        {"<r><ab/><a k=\"1\" /></r>", "a", "<a k=\"1\" />"},   // another name with the same prefix text
        {"<r><x:a/></r>", "x:a", std::nullopt},                  // the wanted tag has no prefix
        {"<r><!-- <a/> --><a>1</a></r>", "a", "<a/>"},
        {"<r><a>1</a>", "b", std::nullopt},
        {"<r><a>unterminated", "a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.tag));
        auto got = extract_raw_element(c.text, c.tag);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

TEST(ExtractAllRawElements, ListsInDocumentOrderAndStopsAtMissingClose) {
    // The third x is never closed, so the listing ends there and keeps the two elements already
    // found.
    EXPECT_EQ(extract_all_raw_elements("<r><x/><x>1</x><x>2</r>", "x"), (Strings{"<x/>", "<x>1</x>"}));
    // The search resumes after a complete element, so the inner x is not listed a second time on
    // its own.
    EXPECT_EQ(extract_all_raw_elements("<r><x><x/></x><y:x a='1'/></r>", "x"),
              (Strings{"<x><x/></x>", "<y:x a='1'/>"}));
    EXPECT_EQ(extract_all_raw_elements("<r><y/></r>", "x"), Strings{});
}

TEST(ExtractRecords, ListsRecordsOfTheFirstContainer) {
    // The values 9 and 7 mark records that must not show up: one sits in a container with a
    // similar name, the other in a second cellXfs. Only 0 and 1 may be returned.
    std::string_view styles =
        "<styleSheet><cellStyleXfs><xf fontId=\"9\"/></cellStyleXfs>"
        "<cellXfs count=\"2\"><xf fontId=\"0\"/><xf fontId=\"1\"><alignment wrapText=\"1\"/></xf></cellXfs>"
        "<cellXfs><xf fontId=\"7\"/></cellXfs></styleSheet>";
    EXPECT_EQ(extract_records(styles, "cellXfs", "xf"),
              (Strings{"<xf fontId=\"0\"/>", "<xf fontId=\"1\"><alignment wrapText=\"1\"/></xf>"}));
    EXPECT_EQ(extract_records(styles, "dxfs", "dxf"), Strings{});
    EXPECT_EQ(extract_records("<cellXfs/>", "cellXfs", "xf"), Strings{});
}

TEST(RootHelpers, RootAttributesAndRelationshipIdPresence) {
    struct AttrsCase {
        std::string_view text;
        std::string_view root;
        std::optional<std::string_view> want;
    };
    // Outer white space and the closing slash are trimmed, but spacing between attributes is kept
    // as written. Nothing left after trimming, a different root name and empty text all give no
    // value, so a caller cannot tell these apart.
    const AttrsCase attrs_cases[] = {
        {"<workbook>", "workbook", std::nullopt},
        {"<x:workbook a=\"1\"/>", "workbook", "a=\"1\""},
        {"<?xml version=\"1.0\"?>\n<workbook xmlns=\"n\"  b='2' >", "workbook", "xmlns=\"n\"  b='2'"},
        {"<workbook  / >", "workbook", std::nullopt},
        {"<worksheet a=\"1\">", "workbook", std::nullopt},
        {"", "workbook", std::nullopt},
    };
    for (const AttrsCase& c : attrs_cases) {
        SCOPED_TRACE(std::string(c.text));
        auto got = extract_root_attrs(c.text, c.root);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }

    EXPECT_TRUE(root_tag_has_rid("<chart r:id=\"rId1\"/>"));
    // True because of the root's own plain id, since the prefix is not required. The child's r:id
    // plays no part, as the last but one check shows.
    EXPECT_TRUE(root_tag_has_rid("<chart id='x'><c r:id='y'/></chart>"));
    EXPECT_FALSE(root_tag_has_rid("<chart rid=\"rId1\"/>"));
    EXPECT_FALSE(root_tag_has_rid("<chart><c r:id='y'/></chart>"));  // only the root counts
    EXPECT_FALSE(root_tag_has_rid("plain text"));
}

TEST(RelationshipIds, DocumentOrderSkipsElementsWithoutIdAndStopsAtMalformedText) {
    // The entry without an Id is passed over, but the one with an unquoted value ends the listing,
    // so the well-formed rId9 behind it is not reported. The third entry shows that a prefix on
    // element or attribute does not matter and that the id is decoded to rId&1.
    std::string_view rels =
        "<?xml version=\"1.0\"?><Relationships xmlns=\"n\">"
        "<Relationship Id=\"rId3\" Type=\"t\" Target=\"a.xml\"/>"
        "<Relationship Type=\"t\" Target=\"b.xml\"/>"
        "<p:Relationship p:Id=\"rId&amp;1\" Target=\"c.xml\"></p:Relationship>"
        "<Relationship Id=\"rId2\"/>"
        "<Relationship Id=<broken/>"
        "<Relationship Id=\"rId9\"/>"
        "</Relationships>";
    EXPECT_EQ(relationship_ids(rels), (Strings{"rId3", "rId&1", "rId2"}));
    EXPECT_EQ(relationship_ids(""), Strings{});
}

TEST(EnsureRPrefixBound, KeepsAddsOrRefuses) {
    const std::string ns(kRelationshipsNamespace);
    EXPECT_EQ(ensure_r_prefix_bound("xmlns=\"main\" xmlns:r=\"" + ns + "\""),
              "xmlns=\"main\" xmlns:r=\"" + ns + "\"");
    EXPECT_EQ(ensure_r_prefix_bound("xmlns=\"main\""), "xmlns=\"main\" xmlns:r=\"" + ns + "\"");
    // The prefix already means something else here. A second declaration of xmlns:r would be a
    // duplicate attribute, so the helper returns no value and the caller has to handle that.
    EXPECT_EQ(ensure_r_prefix_bound("xmlns:r='urn:other'"), std::nullopt);
    // Only the exact name xmlns:r binds the prefix.
    EXPECT_EQ(ensure_r_prefix_bound("r='x'"), "r='x' xmlns:r=\"" + ns + "\"");
}

TEST(WithAttr, RewritesTheFirstOpenTag) {
    struct Case {
        std::string_view element, attr, value, want;
    };
    // The old attribute is removed and the new one added last, so x moves behind y. All kept
    // values are rewritten in double quotes, and an unknown entity is treated as literal text:
    // &nbsp; becomes &amp;nbsp;. Text in front of the tag is dropped, as with the declaration, and
    // so is text behind a self-closing tag, whereas text behind an ordinary open tag stays. Pass
    // one element, not a whole document.
    const Case cases[] = {
        {"<a x='1' y=\"2\">t</a>", "x", "3", "<a y=\"2\" x=\"3\">t</a>"},
        {"<c r:id=\"a\"/>", "id", "v", "<c id=\"v\"/>"},
        // A prefixed name replaces the attribute of that local name instead of doubling it.
        {"<pivotCache cacheId=\"1\" r:id=\"rId1\"/>", "r:id", "rId7", "<pivotCache cacheId=\"1\" r:id=\"rId7\"/>"},
        {"<a k=\"&nbsp;\" q='say \"hi\"'/>", "z", "1", "<a k=\"&amp;nbsp;\" q=\"say &quot;hi&quot;\" z=\"1\"/>"},
        {"<?xml version=\"1.0\"?><a b=\"1\"/>", "b", "2", "<a b=\"2\"/>"},
        {"<a/><b/>", "k", "v", "<a k=\"v\"/>"},
        {"<a k='1' / >", "k", "<&>", "<a k=\"&lt;&amp;&gt;\"/>"},
        {"<a x=\"1\" y=2 w=\"3\">rest", "z", "9", "<a x=\"1\" z=\"9\">rest"},  // attributes from the first malformed one are lost
        {"no tag here", "k", "v", "no tag here"},
        // Line breaks in values survive attribute-value normalisation of XML readers.
        {"<dataValidation prompt=\"a&#10;b\"/>", "sqref", "A1", "<dataValidation prompt=\"a&#10;b\" sqref=\"A1\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element));
        EXPECT_EQ(with_attr(c.element, c.attr, c.value), c.want);
    }
}

TEST(InsertBeforeClose, ExpandsSelfClosingRootOrInsertsBeforeLastClose) {
    struct Case {
        std::string_view text, insert, want;
    };
    // Two paths with different results for the surroundings. A self-closing root is returned as
    // just the expanded element, so "pre" and "post" vanish. Otherwise the text goes before the
    // last close tag, which is the outer one when names nest, and everything around it stays,
    // including the final line break.
    const Case cases[] = {
        {"<a/>", "t", "<a>t</a>"},
        {"<a k=\"1\" />", "t", "<a k=\"1\" >t</a>"},
        {"<a><b/></a>", "t", "<a><b/>t</a>"},
        {"<?xml version=\"1.0\"?><x:a><x:a></x:a></x:a>\n", "t", "<?xml version=\"1.0\"?><x:a><x:a></x:a>t</x:a>\n"},
        {"<a><b/>", "t", "<a><b/>"},  // no close tag: unchanged
        {"pre <a/> post", "t", "<a>t</a>"},
        {"", "t", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(insert_before_close(c.text, c.insert), c.want);
    }
}

TEST(WithChild, ReplacesInsertsOrRemoves) {
    struct Case {
        std::string_view text, tag;
        std::optional<std::string_view> child;
        std::string_view want;
    };
    // A child that exists is replaced in place, and a new one goes before the close tag. No child
    // means removal, which changes nothing if the element is absent. Matching ignores the prefix,
    // but the new child is inserted exactly as given, so its prefix is up to the caller.
    const Case cases[] = {
        {"<font><b/><sz val=\"11\"/></font>", "sz", "<sz val=\"12\"/>", "<font><b/><sz val=\"12\"/></font>"},
        {"<font><sz val=\"11\"/></font>", "b", "<b/>", "<font><sz val=\"11\"/><b/></font>"},
        {"<font/>", "b", "<b/>", "<font><b/></font>"},
        {"<font><b/><i/></font>", "b", std::nullopt, "<font><i/></font>"},
        {"<font><i/></font>", "b", std::nullopt, "<font><i/></font>"},
        {"<x:font><x:b val=\"1\"></x:b></x:font>", "b", "<x:b/>", "<x:font><x:b/></x:font>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.tag));
        EXPECT_EQ(with_child(c.text, c.tag, c.child), c.want);
    }
}

TEST(WithOrderedChild, InsertsBeforeTheFirstFollowingSibling) {
    // Lists siblings in the order they must appear. A new child goes before the first element
    // present that comes later in this list.
    constexpr std::array<std::string_view, 4> order = {"autoFilter", "sortState", "tableColumns", "tableStyleInfo"};
    struct Case {
        std::string_view text, tag;
        std::optional<std::string_view> child;
        std::string_view want;
    };
    // For sortState the next name, tableColumns, is absent, so the position comes from
    // tableStyleInfo. A tag that is last in the order, or not in it at all like extLst, is
    // appended. An element already present is replaced where it stands.
    const Case cases[] = {
        {"<table><tableColumns count=\"1\"/><tableStyleInfo/></table>", "autoFilter", "<autoFilter ref=\"A1:B2\"/>",
         "<table><autoFilter ref=\"A1:B2\"/><tableColumns count=\"1\"/><tableStyleInfo/></table>"},
        {"<table><tableStyleInfo/></table>", "sortState", "<sortState/>",
         "<table><sortState/><tableStyleInfo/></table>"},
        {"<table><autoFilter/></table>", "tableStyleInfo", "<tableStyleInfo/>",
         "<table><autoFilter/><tableStyleInfo/></table>"},
        {"<table><autoFilter ref=\"A1\"/><tableColumns/></table>", "autoFilter", "<autoFilter ref=\"B2\"/>",
         "<table><autoFilter ref=\"B2\"/><tableColumns/></table>"},
        {"<table><tableColumns/></table>", "extLst", "<extLst/>", "<table><tableColumns/><extLst/></table>"},
        {"<table><autoFilter/><tableColumns/></table>", "autoFilter", std::nullopt, "<table><tableColumns/></table>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.tag));
        EXPECT_EQ(with_ordered_child(c.text, c.tag, order, c.child), c.want);
    }
}

#include <random>

#include "xml/attrs.hpp"
#include "xml/scanner.hpp"

namespace {

// The plain form of the search, each candidate '<' scanned afresh: the reference that the
// library's search must agree with.
std::optional<OpenTag> plain_next_open_tag(std::string_view text, size_t pos) {
    while (pos < text.size()) {
        size_t lt = text.find('<', pos);
        // A '<' as the last character can start nothing, and reading the character after it would
        // run past the end.
        if (lt == std::string_view::npos || lt + 1 >= text.size()) return std::nullopt;
        if (text[lt + 1] == '/' || text[lt + 1] == '?' || text[lt + 1] == '!') {
            // Steps over the '<' only, not to the end of the comment or declaration. This is why
            // tags inside comments are found.
            pos = lt + 1;
            continue;
        }
        size_t i = lt + 1;
        while (i < text.size() && std::string_view("\t\n\f\r />").find(text[i]) == std::string_view::npos) ++i;
        // No later '<' could do better: its name would run into the same end of text without a
        // terminator.
        if (i == text.size()) return std::nullopt;
        char quote = 0;
        size_t j = i;
        // Looks for the first '>' outside quotes. A quote of the other kind inside a quoted run is
        // plain text, so only the character that opened the run can close it.
        for (; j < text.size(); ++j) {
            if (quote) {
                if (text[j] == quote) quote = 0;
            } else if (text[j] == '"' || text[j] == '\'') {
                quote = text[j];
            } else if (text[j] == '>') {
                break;
            }
        }
        // Gives up altogether instead of trying the next '<'. For <a k='1><b> the quote stays open
        // to the end, so b is not reported either.
        if (j == text.size()) return std::nullopt;
        // The middle value is the length of the attribute text. For <a x='1'> lt is 0, i is 2 and
        // j is 8, so the length is 6 and the '>' sits at 8.
        return OpenTag{lt, j - i, text.substr(lt + 1, i - lt - 1)};
    }
    return std::nullopt;
}

std::vector<std::string> plain_extract_all(std::string_view text, std::string_view tag) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (auto t = plain_next_open_tag(text, pos)) {
        std::string_view name = t->name.substr(t->name.rfind(':') == std::string_view::npos ? 0 : t->name.rfind(':') + 1);
        if (name != tag) {
            // Advances by one character only, because the wanted element may start inside this
            // one. In <<a> the first tag is named "<a", and the next search from offset 1 finds a.
            pos = t->start + 1;
            continue;
        }
        if (t->self_closing(text)) {
            out.emplace_back(text.substr(t->start, t->gt() + 1 - t->start));
            pos = t->gt() + 1;
            continue;
        }
        // Uses the full name with its prefix, so <x:a> is not ended by </a>.
        std::string close = "</" + std::string(t->name) + ">";
        size_t c = text.find(close, t->gt() + 1);
        // Ends the whole listing, not just this element, and what was collected before is still
        // returned.
        if (c == std::string_view::npos) break;
        out.emplace_back(text.substr(t->start, c + close.size() - t->start));
        pos = c + close.size();
    }
    return out;
}

}  // namespace

// On arbitrary tag-shaped text: found tags really are tags of the text, cut-out elements are
// pieces of it, and an attribute set by with_attr always reads back with its exact value.
TEST(SpanHelpersOnRandomText, InvariantsHold) {
    // Pieces are chosen to collide when joined: half-open tags, stray quotes, comment marks
    // without a partner and a byte that is not valid UTF-8.
    const std::string_view pieces[] = {"<", ">", "/", "a", "x:a", " ", "\t", "k", "x:k", "=", "\"", "'", "&amp;",
                                       "&#10;", "<!--", "-->", "</a>", "</x:a>", "<?", "?>", "b", "\xC3\xA9", "\xFF",
                                       "<b", "</b>", "<<", "'<", "\"<"};
    // Each value is hard to carry through an attribute: both quote kinds, markup, line breaks and
    // a tab, invalid UTF-8, control characters. "&amp;" is meant literally, so it must come back
    // as five characters and not as one ampersand.
    const std::string_view values[] = {"", "v", "a\"b'c", "<&>", "l1\nl2\r\tx", "\xC3\xA9\xFF", "&amp;", "\x7F\xC2\x85"};
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may map the numbers differently in another one.
    std::mt19937 rng(7);
    // Both bounds are inclusive, hence the minus one. A length of 0 is possible, so empty text is
    // tested too.
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1), value(0, std::size(values) - 1),
        length(0, 30);
    int well_formed_tags = 0;
    for (int round = 0; round < 60000; ++round) {
        std::string text;
        for (size_t n = length(rng); n > 0; --n) text.append(pieces[piece(rng)]);
        SCOPED_TRACE(text);

        if (auto t = find_next_open_tag(text, 0)) {
            ASSERT_EQ(text[t->start], '<');
            ASSERT_LT(t->gt(), text.size());
            ASSERT_EQ(text[t->gt()], '>');
            ASSERT_EQ(text.substr(t->start + 1, t->name.size()), t->name);

            // When the tag's own attributes are well-formed, the value set reads back exactly
            // (malformed attribute text is garbage in, garbage out).
            std::vector<Attr> attrs;
            // The slash of a self-closing tag is left out so that it is not parsed as part of the
            // attributes.
            bool well_formed = parse_attrs_strict(t->attrs_without_slash(text), attrs);
            for (const Attr& a : attrs)
                if (a.key.find_first_of("\"'") != std::string_view::npos) well_formed = false;
            std::string_view v = values[value(rng)];
            // Runs on malformed tags as well, though the result is compared only for well-formed
            // ones.
            std::string edited = with_attr(text, "k", v);
            auto back = span_attr_str(edited, "k");
            if (well_formed) {
                ++well_formed_tags;
                ASSERT_TRUE(back.has_value()) << edited;
                ASSERT_EQ(*back, v) << edited;
            }
        } else {
            ASSERT_EQ(with_attr(text, "k", "v"), text);
        }
        // Compares complete lists, so a difference in order, in extent or in where the listing
        // stops also fails.
        ASSERT_EQ(extract_all_raw_elements(text, "b"), plain_extract_all(text, "b"));
        ASSERT_EQ(extract_all_raw_elements(text, "a"), plain_extract_all(text, "a"));
        for (const std::string& el : extract_all_raw_elements(text, "a")) {
            ASSERT_NE(text.find(el), std::string::npos);
            ASSERT_EQ(el.front(), '<');
            ASSERT_EQ(el.back(), '>');
        }
    }
    // The generator must reach the interesting case often enough to mean something.
    EXPECT_GT(well_formed_tags, 1000);
}

// Parts may hold millions of '<' inside a comment, a CDATA section or a tag name; each is a
// candidate tag, and the search over them must stay linear.
TEST(SpanHelpersOnRandomText, ManyCandidateTagsBeforeTheElement) {
    // Large enough for the cost to show. Rescanning a run of n candidates each time takes about n
    // * n / 2 steps, here 20 billion. No time is asserted, so a slow search would show only as a
    // very long run.
    const size_t n = 200000;
    std::string runs[4];
    // With no white space between them, the '<' characters are read as part of one another's
    // names, which makes the name scan the long one.
    runs[0] = "<r><!-- " + std::string(n, '<') + " --><tableParts count=\"1\"/></r>";
    // The space ends each name at once, so here the search for the closing '>' is what runs to the
    // end of the comment.
    runs[1] = "<r><!--";
    for (size_t k = 0; k < n; ++k) runs[1] += "< ";
    runs[1] += "--><tableParts count=\"1\"/></r>";
    runs[2] = "<r><!--";
    // Quotes of both kinds: candidates start inside and outside the runs of earlier scans.
    for (size_t k = 0; k < n; ++k) runs[2] += (k % 2 == 0) ? "< '" : "< \"< \"";
    // This tail gives any scan an unquoted '>' whether it arrives outside quotes, inside single
    // quotes or inside double quotes.
    runs[2] += "'>'>\"> -->\"><tableParts count=\"1\"/></r>";
    // The same long names inside a real tag instead of a comment. The tag as a whole does not
    // match, so the '<' characters within its name are tried next.
    runs[3] = "<r><x" + std::string(n, '<') + "/><tableParts count=\"1\"/></r>";
    for (const std::string& text : runs) {
        auto el = extract_raw_element(text, "tableParts");
        ASSERT_TRUE(el.has_value());
        EXPECT_EQ(*el, "<tableParts count=\"1\"/>");
    }
}
