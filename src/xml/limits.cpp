/*
 * Enforces the size and structure rules of one XML part in two stages. The text checks run first
 * and decide whether a validator is created at all; the validator then takes the scanner's events
 * in document order and keeps running counts and a stack of open element names. The names it
 * stores are views into the scanned text, which must outlive it. The first failure is final: the
 * counts and the stack may disagree afterwards, so no further event may be observed.
 */
#include "xml/limits.hpp"

#include <cstring>

#include <algorithm>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "xml/unescape.hpp"

namespace korvane::reader {
namespace {

// Per 8-byte word: a high bit in every byte that is below 0x20, equal to 0xED or equal to 0xEF
// (may flag neighbours of such bytes too; the bytes are then checked one by one).
inline uint64_t suspicious_bytes(uint64_t x) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    // Sets the high bit of each zero byte. XOR with a repeated 0xED or 0xEF turns exactly the
    // matching bytes into zero, so one test serves both values. A borrow can flag a neighbour of a
    // real hit, but a zero result proves that the word holds no hit.
    auto zero_byte = [](uint64_t v) { return (v - ones) & ~v & highs; };
    // Subtracting 0x20 leaves the high bit set for 0x1F (giving 0xFF) but also for 0xA0 (giving
    // 0x80); the ~x mask drops bytes that had the high bit to begin with.
    uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    return below_space | zero_byte(x ^ (ones * 0xED)) | zero_byte(x ^ (ones * 0xEF));
}

// A character that XML 1.0 does not allow: a control character below U+0020 other than TAB,
// LF and CR, a surrogate code point (encoded ED A0..ED BF), U+FFFE or U+FFFF (EF BF BE,
// EF BF BF). DEL and the C1 controls U+0080..U+009F are allowed: spreadsheet applications
// write them raw in cell text.
bool has_forbidden_control(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t word;
            // The copy makes the load valid at any alignment.
            std::memcpy(&word, p + i, 8);
            if (suspicious_bytes(word) == 0) {
                i += 8;
                continue;
            }
        }
        // Only the flagged word, or the tail shorter than eight bytes, is walked byte by byte. The
        // lookahead is bounded by n and not by stop, so a sequence that begins in the last byte of
        // this word and continues in the next one is still recognised. ED A0 80 (U+D800) is caught
        // here, while ED 9F BF (U+D7FF) passes.
        size_t stop = i + 8 < n ? i + 8 : n;
        for (; i < stop; ++i) {
            unsigned char c = p[i];
            if (c < 0x20) {
                if (c != '\t' && c != '\n' && c != '\r') return true;
            } else if (c == 0xED && i + 1 < n && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF) {
                return true;
            } else if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
                return true;
            }
        }
    }
    return false;
}

// Folds only the text, so lower_word must already be lower case. The position must not exceed
// text.size(), or the unsigned subtraction wraps round.
bool ascii_iprefix(std::string_view text, size_t at, std::string_view lower_word) {
    if (text.size() - at < lower_word.size()) return false;
    for (size_t i = 0; i < lower_word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

// "<!doctype" or "<!entity" anywhere, comments and CDATA sections included.
bool has_declaration(std::string_view text) {
    // '!' is rare in package parts, '<' is everywhere: look for the '!' and check the byte
    // before it.
    size_t at = 1;
    // Starting at 1 keeps text[at - 1] in range; a '!' at position 0 has no '<' before it and
    // cannot open a declaration.
    while ((at = text.find('!', at)) != std::string_view::npos) {
        if (text[at - 1] == '<' &&
            (ascii_iprefix(text, at - 1, "<!doctype") || ascii_iprefix(text, at - 1, "<!entity"))) {
            return true;
        }
        ++at;
    }
    return false;
}

// The unit brings its own leading space, so callers pass " bytes" for sizes and an empty string
// for plain counts.
std::string limit_message(std::string_view head, std::string_view part, uint64_t max, std::string_view unit) {
    std::string m(head);
    m += part;
    m += " (maximum is ";
    append_uint(m, max);
    m += unit;
    m += ')';
    return m;
}

bool all_white(std::string_view s) { return unicode::trim(s).empty(); }

// Name equality without a memcmp call for the short names of element and attribute keys.
inline bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace

XmlTextChecks XmlTextChecks::of(std::string_view text) {
    XmlTextChecks c;
    c.add(text);
    return c;
}

void XmlTextChecks::add(std::string_view piece) {
    // A flag once set stays set, and its scan is skipped for later pieces, so the result does not
    // depend on the order in which pieces are added.
    if (!forbidden_control) forbidden_control = has_forbidden_control(piece) || has_forbidden_char_ref(piece);
    if (!declaration) declaration = has_declaration(piece);
}

Result<XmlBudgetValidator> XmlBudgetValidator::create(std::string_view part_name, std::string_view text,
                                                      XmlLimits limits) {
    return create(part_name, XmlTextChecks::of(text), limits);
}

Result<XmlBudgetValidator> XmlBudgetValidator::create(std::string_view part_name, const XmlTextChecks& checks,
                                                      XmlLimits limits) {
    // When both flags are set, the control character is the one reported.
    if (checks.forbidden_control) {
        return fail("XML document contains a forbidden control character: " + std::string(part_name));
    }
    if (checks.declaration) {
        return fail("XML document uses a forbidden DTD or entity declaration: " + std::string(part_name));
    }
    return XmlBudgetValidator(part_name, limits);
}

Status XmlBudgetValidator::observe_element(const Ev& ev) {
    // Depth 0 means that no element is open, so this element is a root; a second one is refused
    // even when the first was an Empty element.
    if (depth_ == 0) {
        if (root_seen_) return fail("XML document has multiple root elements: " + part_name_);
        root_seen_ = true;
    }
    // Tested before counting, so exactly max_elements are accepted and the next one fails.
    if (element_count_ >= limits_.max_elements) {
        return fail(limit_message("XML document has too many elements: ", part_name_, limits_.max_elements, ""));
    }
    ++element_count_;
    // Only a Start opens a level, because no End event follows an Empty. Each accepted Start
    // raises depth_ and pushes one name, which keeps the stack size equal to depth_.
    if (ev.kind == Ev::Start) {
        ++depth_;
        if (depth_ > kXmlMaxDepth) {
            return fail(limit_message("XML document is nested too deeply: ", part_name_, kXmlMaxDepth, ""));
        }
        open_elements_.push_back(ev.name);
    }
    const auto& attrs = ev.attrs;
    // Up to eight attributes are compared pairwise, at most 28 comparisons; longer lists go
    // through the set, so the cost does not grow with the square of the count. Keys are compared
    // as written, so a:x and b:x are different names.
    const bool hashed = attrs.size() > 8;
    if (hashed) attr_names_.clear();
    for (size_t i = 0; i < attrs.size(); ++i) {
        const Attr& a = attrs[i];
        bool duplicate = false;
        if (hashed) {
            duplicate = !attr_names_.insert(a.key).second;
        } else {
            for (size_t j = 0; j < i && !duplicate; ++j) duplicate = same_name(attrs[j].key, a.key);
        }
        if (duplicate) {
            std::string m = "XML element has a duplicate attribute: " + part_name_ + " (";
            m += ev.name;
            m += ')';
            return fail(std::move(m));
        }
        if (attribute_count_ >= limits_.max_attributes) {
            return fail(limit_message("XML document has too many attributes: ", part_name_, limits_.max_attributes, ""));
        }
        ++attribute_count_;
        // Decoding never lengthens a value, so only a raw value over the limit needs measuring.
        if (a.raw.size() > kXmlMaxAttrValueBytes && xml_unescaped_size(a.raw) > kXmlMaxAttrValueBytes) {
            return fail(limit_message("XML attribute value is too long: ", part_name_, kXmlMaxAttrValueBytes, " bytes"));
        }
    }
    return {};
}

Status XmlBudgetValidator::observe(const Ev& ev) {
    switch (ev.kind) {
    case Ev::Start:
    case Ev::Empty:
        return observe_element(ev);
    case Ev::End: {
        // This test also protects back() and pop_back() below from an empty stack.
        if (depth_ == 0) return fail("XML document has an unmatched closing tag: " + part_name_);
        --depth_;
        std::string_view open = open_elements_.back();
        open_elements_.pop_back();
        if (!same_name(open, ev.name)) {
            std::string m = "XML document has mismatched closing tag: " + part_name_ + " (expected </";
            m += open;
            m += ">, got </";
            m += ev.name;
            m += ">)";
            return fail(std::move(m));
        }
        return {};
    }
    case Ev::Text:
        // The raw length is the cheap test; the decoded size is measured only when the raw text is
        // over the limit.
        if (ev.raw.size() > kXmlMaxTextBytes && ev.text_size() > kXmlMaxTextBytes) {
            return fail(limit_message("XML text node is too long: ", part_name_, kXmlMaxTextBytes, " bytes"));
        }
        // Text is decoded here only outside the root, where white space alone is accepted.
        if (depth_ == 0 && !all_white(ev.text().view())) {
            return fail("XML document has non-whitespace text outside the root element: " + part_name_);
        }
        return {};
    }
    return {};
}

Status XmlBudgetValidator::finish(bool failed) const {
    // Malformed syntax is reported first, since a scan that stopped early usually leaves elements
    // open as well and that message would hide the cause.
    if (failed) return fail("XML document has malformed syntax: " + part_name_);
    if (depth_ > 0) return fail("XML document has unclosed elements: " + part_name_);
    if (!root_seen_) return fail("XML document has no root element: " + part_name_);
    return {};
}

Status validate_xml_budget(std::string_view part_name, std::string_view text, XmlLimits limits,
                           XmlIter::CheckFn check, void* check_ctx) {
    Result<XmlBudgetValidator> v = XmlBudgetValidator::create(part_name, text, limits);
    if (!v) return fail(std::move(v.error()));
    XmlIter it(text);
    if (check != nullptr) it.set_check(check, check_ctx);
    it.attach(*v);
    // The body is empty because next_ev itself passes each event to the attached validator and
    // calls finish() at the end of the input. Whichever step failed first, its message is in
    // it.error().
    while (it.next_ev() != nullptr) {
    }
    if (!it.error().empty()) return fail(it.error());
    return {};
}

}  // namespace korvane::reader
