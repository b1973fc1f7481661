// The pull scanner that every XML part of a package is read with. It turns the part text into
// a flat sequence of events (open tag, empty-element tag, closing tag, character data) whose
// names and values are views into the text. No namespaces are resolved: names are kept as
// written and consumers compare local names (the text after the last ':'), exact case.
//
// Typical use:
//
//     XmlIter it(text);
//     it.check_budget(budget);              // optional: deadline/cancellation every 256 events
//     it.attach(validator);                 // optional: per-part XML limits, same pass
//     while (const Ev* ev = it.next_ev()) {
//         if (ev->is_tag() && ev->is("c")) {
//             if (const Attr* r = ev->attr("r")) use(r->value());
//         }
//     }
//     if (!it.error().empty()) return fail(it.error());   // budget or limit stop
//     if (it.failed()) ...                                  // malformed input (no message)
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "xml/unescape.hpp"

namespace korvane::reader {

class XmlBudgetValidator;

// The white space of XML: space, TAB, LF and CR.
inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The part of a name after its last ':' (the whole name when it has none).
inline std::string_view local_name(std::string_view name) {
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// One attribute: the key exactly as written (prefix included) and the raw value between the
// quotes. value() decodes on demand and only allocates when the raw value holds an '&'.
struct Attr {
    std::string_view key;
    std::string_view raw;

    std::string_view local() const { return local_name(key); }
    // Whole key or local name equals name.
    bool matches(std::string_view name) const { return key == name || local() == name; }
    XmlText value() const { return xml_unescape_cow(raw); }
    std::string value_string() const { return xml_unescape(raw); }
};

// One scanner event. Views point into the part text given to the scanner.
struct Ev {
    enum Kind : uint8_t { Start, Empty, End, Text };

    Kind kind = Text;
    // Text only: the run came from a CDATA section (its content is never unescaped).
    bool cdata = false;
    // Start, Empty, End: the element name as written, prefix included.
    std::string_view name;
    // Text: the raw character data (a CDATA section: its content).
    std::string_view raw;
    // Start, Empty: the attributes in document order (a repeated key is kept twice).
    std::vector<Attr> attrs;
    // Byte span [begin, end) of the whole markup in the part text ("<c ...>", "</c>",
    // "<![CDATA[...]]>", or the text run).
    size_t begin = 0;
    size_t end = 0;
    // Nesting level: for Start/Empty/End the level of the element itself (the root is 1), for
    // Text the number of open elements around it.
    uint32_t depth = 0;

    bool is_tag() const { return kind == Start || kind == Empty; }
    std::string_view local() const { return local_name(name); }
    // Local name equals local_wanted (exact case).
    bool is(std::string_view local_wanted) const { return local() == local_wanted; }

    // The first attribute whose whole key or local name equals name; nullptr when none.
    const Attr* attr(std::string_view name) const;
    // Its decoded value.
    std::optional<XmlText> attr_value(std::string_view name) const;

    // Text: the decoded character data (borrowed when nothing was decoded). A CDATA section
    // is not unescaped, but its line ends are handled like those of any text.
    XmlText text() const { return cdata ? normalize_line_ends_cow(raw) : xml_unescape_cow(raw); }
    void append_text(std::string& out) const;
    // Text: byte length of text(), computed without allocating. The raw length bounds it from
    // above (decoding never lengthens a text).
    size_t text_size() const { return cdata ? line_ends_normalized_size(raw) : xml_unescaped_size(raw); }
};

// How often (in events) an attached budget check runs.
inline constexpr uint32_t kXmlCheckInterval = 256;

class XmlIter {
public:
    explicit XmlIter(std::string_view text) : text_(text), rest_(text) {}

    // The next event, or nullptr at the end of the input, on malformed input (failed() is
    // then true), or when a budget check or the attached validator stopped the scan (error()
    // then holds the message). The event and its attribute list live until the next call;
    // the list's storage is reused for every tag. Once nullptr, always nullptr.
    Ev* next_ev();

    // True once the scanner stopped on malformed input.
    bool failed() const { return failed_; }
    // Byte offset where the malformed markup began (valid when failed()).
    size_t fail_offset() const { return fail_offset_; }
    // The text not yet consumed, and how many bytes were consumed.
    std::string_view rest() const { return rest_; }
    size_t offset() const { return text_.size() - rest_.size(); }
    std::string_view text() const { return text_; }
    // Number of open elements after the last event (closing tags are not matched by name).
    uint32_t depth() const { return depth_; }

    // Ends the scan with a failure: next_ev() returns nullptr from now on and error() holds
    // it. failed() is not set.
    void stop(Failure failure);
    // The failure that stopped the scan, with its kind (a budget check's READER_TIMEOUT stays
    // a timeout): a budget check, the attached validator (its limit messages and, at the end,
    // its finish() checks), or stop(). Empty otherwise.
    const Failure& error() const { return error_; }

    // Runs fn(ctx) before the first event and then every `every` events; a failure stops the
    // scan with its message.
    using CheckFn = Status (*)(void* ctx);
    void set_check(CheckFn fn, void* ctx, uint32_t every = kXmlCheckInterval);
    // Budget-like object (const or not) with `Status check()`; null means no check.
    template <class Budget>
    void check_budget(Budget* budget, uint32_t every = kXmlCheckInterval) {
        if (budget == nullptr) return;
        set_check([](void* p) -> Status { return static_cast<Budget*>(p)->check(); },
                  const_cast<void*>(static_cast<const void*>(budget)), every);
    }

    // Feeds every event to the validator before returning it; a failing observation stops
    // the scan with its message, and at the end of the input (or on malformed input) the
    // validator's finish() result becomes error(). The validator must outlive the scan.
    void attach(XmlBudgetValidator& validator) { validator_ = &validator; }

private:
    bool scan();
    bool malformed(size_t at);
    bool end_of_input();

    std::string_view text_;
    std::string_view rest_;
    Ev ev_;
    Failure error_;
    XmlBudgetValidator* validator_ = nullptr;
    CheckFn check_ = nullptr;
    void* check_ctx_ = nullptr;
    uint32_t check_every_ = kXmlCheckInterval;
    uint32_t until_check_ = 0;
    uint32_t depth_ = 0;
    size_t fail_offset_ = 0;
    bool failed_ = false;
    bool done_ = false;
};

// Strict attribute parsing, as the scanner uses it on the text of an open tag after the
// element name (the closing '/' of an empty-element tag already removed). Appends to out;
// false on malformed attributes (out then holds an unspecified prefix).
bool parse_attrs_strict(std::string_view text, std::vector<Attr>& out);

// Lenient parsing for raw-text helpers: stops quietly at the first attribute without '=',
// with an empty key or an unquoted value and keeps what it read; a value without a closing
// quote runs to the end; '<' is allowed in values. Never fails.
std::vector<Attr> parse_attrs(std::string_view text);

// The first attribute whose key or local name equals name decides: true exactly for the
// values "true", "TRUE" and "1". No such attribute: false.
bool attr_is_true(std::span<const Attr> attrs, std::string_view name);

}  // namespace korvane::reader
