/*
 * Splits XML text into Start, Empty, End and Text events, one for each call of next_ev. Each call
 * scans the next piece, then runs the periodic check, then hands the event to the attached
 * validator; a failure in either one ends the iteration and is kept in error_. Names, attribute
 * keys and raw values are views into the scanned text, and one event object is reused, so its
 * contents hold only until the next call. Nesting is merely counted here; matching the names of
 * open and close tags is left to the validator.
 */
#include "xml/scanner.hpp"

#include <cstring>

#include "base/unicode.hpp"
#include "xml/limits.hpp"

namespace korvane::reader {
namespace {

// ASCII white space as tag names end at it: space, TAB, LF, FF, CR.
inline bool is_name_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The ASCII members of the Unicode White_Space property.
inline bool is_ascii_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// White_Space trimming with an ASCII fast path; other bytes go to the Unicode helper.
std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_ascii_white(s.front())) s.remove_prefix(1);
    if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) return unicode::trim_start(s);
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_ascii_white(s.back())) s.remove_suffix(1);
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) return unicode::trim_end(s);
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool key_is_valid(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (is_name_break(c) || c == '<' || c == '>') return false;
    }
    return true;
}

// Index of the first c at or after from, or n. Short runs (the common case between tags and
// inside attribute values) are scanned inline; long ones go to memchr.
inline size_t find_byte(const char* s, size_t n, size_t from, char c) {
    if (from >= n) return n;
    size_t i = from;
    // At most 32 bytes are tested inline before memchr takes over.
    size_t inline_end = n - from > 32 ? from + 32 : n;
    for (; i < inline_end; ++i) {
        if (s[i] == c) return i;
    }
    if (i >= n) return n;
    const void* hit = std::memchr(s + i, c, n - i);
    return hit == nullptr ? n : static_cast<size_t>(static_cast<const char*>(hit) - s);
}

size_t find_in(std::string_view s, size_t from, std::string_view needle) {
    return from > s.size() ? std::string_view::npos : s.find(needle, from);
}

}  // namespace

// The first match wins; the pointer goes into attrs and is invalid once the scanner moves to the
// next event.
const Attr* Ev::attr(std::string_view wanted) const {
    for (const Attr& a : attrs) {
        if (a.matches(wanted)) return &a;
    }
    return nullptr;
}

std::optional<XmlText> Ev::attr_value(std::string_view wanted) const {
    const Attr* a = attr(wanted);
    if (a == nullptr) return std::nullopt;
    return a->value();
}

void Ev::append_text(std::string& out) const {
    // A CDATA section has no entity references, so "&amp;" inside it stays five characters; only
    // its line ends are normalised.
    if (cdata) normalize_line_ends_append(out, raw);
    else xml_unescape_append(out, raw);
}

// Appends the pairs to out and returns false at the first flaw, leaving the pairs read before it
// in out. For r="A1" s = '3' it gives r with A1 and s with 3.
bool parse_attrs_strict(std::string_view text, std::vector<Attr>& out) {
    const char* s = text.data();
    const size_t n = text.size();
    size_t i = 0;
    for (;;) {
        while (i < n && is_ascii_white(s[i])) ++i;
        if (i < n && static_cast<unsigned char>(s[i]) >= 0x80) {
            std::string_view t = trim_start(text.substr(i));
            // The trimmed view is a suffix of text, so n minus its length is the index where it
            // begins.
            i = n - t.size();
        }
        if (i >= n) return true;
        size_t eq = find_byte(s, n, i, '=');
        if (eq >= n) return false;
        std::string_view key = trim_end(text.substr(i, eq - i));
        // The key is everything up to '=', so a name without a value runs into the next one: a
        // b="1" gives the key "a b", which is refused for its inner space.
        if (!key_is_valid(key)) return false;
        size_t v = eq + 1;
        while (v < n && is_ascii_white(s[v])) ++v;
        if (v < n && static_cast<unsigned char>(s[v]) >= 0x80) {
            std::string_view t = trim_start(text.substr(v));
            v = n - t.size();
        }
        if (v >= n) return false;
        char quote = s[v];
        if (quote != '"' && quote != '\'') return false;
        size_t close = v + 1;
        while (close < n && s[close] != quote) {
            // XML forbids a raw '<' in an attribute value, while '>' may stand there.
            if (s[close] == '<') return false;
            ++close;
        }
        if (close >= n) return false;
        out.push_back(Attr{key, text.substr(v + 1, close - v - 1)});
        i = close + 1;
    }
}

// The tolerant counterpart of parse_attrs_strict: at the first flaw it returns what it has so far,
// and it does not check the characters of a key.
std::vector<Attr> parse_attrs(std::string_view text) {
    std::vector<Attr> out;
    for (;;) {
        text = trim_start(text);
        if (text.empty()) return out;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) return out;
        std::string_view key = trim(text.substr(0, eq));
        if (key.empty()) return out;
        std::string_view after = trim_start(text.substr(eq + 1));
        if (after.empty()) return out;
        char quote = after.front();
        if (quote != '"' && quote != '\'') return out;
        size_t close = after.find(quote, 1);
        // A value without a closing quote takes the rest of the text and ends the list.
        if (close == std::string_view::npos) {
            out.push_back(Attr{key, after.substr(1)});
            return out;
        }
        out.push_back(Attr{key, after.substr(1, close - 1)});
        text = after.substr(close + 1);
    }
}

// The first matching attribute decides; a missing one, or another spelling such as "True", counts
// as false.
bool attr_is_true(std::span<const Attr> attrs, std::string_view name) {
    for (const Attr& a : attrs) {
        if (a.matches(name)) {
            XmlText v = a.value();
            return v == "true" || v == "TRUE" || v == "1";
        }
    }
    return false;
}

// Ends the iteration with a failure from the check or the validator. Since done_ is set, finish()
// is not run and cannot replace the message.
void XmlIter::stop(Failure failure) {
    error_ = std::move(failure);
    done_ = true;
    rest_ = text_.substr(text_.size());
}

void XmlIter::set_check(CheckFn fn, void* ctx, uint32_t every) {
    check_ = fn;
    check_ctx_ = ctx;
    // next_ev reloads the counter and then decrements it at once, so an interval of 0 would step
    // past the tested value; it is raised to 1. With 3, the check runs on events 1, 4 and 7.
    check_every_ = every == 0 ? 1 : every;
    until_check_ = 0;
}

// Records where the bad construct begins. It returns false so that scan can return its result
// directly, after which next_ev goes through end_of_input and the validator learns of the failure.
bool XmlIter::malformed(size_t at) {
    failed_ = true;
    fail_offset_ = at;
    rest_ = text_.substr(text_.size());
    return false;
}

bool XmlIter::end_of_input() {
    done_ = true;
    // An earlier error is kept; finish() only adds one when there is none.
    if (validator_ != nullptr && error_.empty()) {
        Status s = validator_->finish(failed_);
        if (!s) error_ = std::move(s.error());
    }
    return false;
}

Ev* XmlIter::next_ev() {
    if (done_) return nullptr;
    if (!scan()) {
        end_of_input();
        return nullptr;
    }
    if (check_ != nullptr) {
        if (until_check_ == 0) {
            until_check_ = check_every_;
            Status s = check_(check_ctx_);
            if (!s) {
                stop(std::move(s.error()));
                return nullptr;
            }
        }
        --until_check_;
    }
    if (validator_ != nullptr) {
        Status s = validator_->observe(ev_);
        if (!s) {
            stop(std::move(s.error()));
            return nullptr;
        }
    }
    return &ev_;
}

// Produces the next event into ev_; false at the end of the input or on malformed input.
bool XmlIter::scan() {
    Ev& ev = ev_;
    // Clearing keeps the vector's capacity, so later tags seldom allocate.
    ev.attrs.clear();
    ev.cdata = false;
    for (;;) {
        if (rest_.empty()) return false;
        const char* s = rest_.data();
        const size_t n = rest_.size();
        // rest_ is a suffix of text_, so the pointer difference is the offset in the whole text.
        const size_t start = static_cast<size_t>(s - text_.data());

        // Text runs up to the next '<', so content interrupted by a comment or a CDATA section
        // arrives as several Text events that the consumer must join.
        if (s[0] != '<') {
            size_t len = find_byte(s, n, 1, '<');
            ev.kind = Ev::Text;
            ev.name = {};
            ev.raw = rest_.substr(0, len);
            ev.begin = start;
            ev.end = start + len;
            ev.depth = depth_;
            rest_.remove_prefix(len);
            return true;
        }
        if (n == 1) return malformed(start);

        if (s[1] == '/') {
            // Closing tags are short: the inline scan of find_byte beats a memchr call.
            size_t close = find_byte(s, n, 2, '>');
            if (close >= n) return malformed(start);
            std::string_view name = trim(rest_.substr(2, close - 2));
            if (name.empty()) return malformed(start);
            ev.kind = Ev::End;
            ev.name = name;
            ev.raw = {};
            ev.begin = start;
            ev.end = start + close + 1;
            // Taken before the decrement, so an End event reports the same depth as its Start. A
            // stray closing tag at depth 0 leaves the counter at 0.
            ev.depth = depth_;
            if (depth_ > 0) --depth_;
            rest_.remove_prefix(close + 1);
            return true;
        }

        if (s[1] == '!') {
            if (n >= 4 && s[2] == '-' && s[3] == '-') {
                size_t close = find_in(rest_, 1, "-->");
                if (close == std::string_view::npos) return malformed(start);
                rest_.remove_prefix(close + 3);
                continue;
            }
            if (n >= 9 && rest_.substr(0, 9) == "<![CDATA[") {
                size_t close = find_in(rest_, 9, "]]>");
                if (close == std::string_view::npos) return malformed(start);
                std::string_view content = rest_.substr(9, close - 9);
                rest_.remove_prefix(close + 3);
                // An empty section yields no event, just like a comment. Otherwise raw holds the
                // content alone, while begin and end span the markers too.
                if (content.empty()) continue;
                ev.kind = Ev::Text;
                ev.cdata = true;
                ev.name = {};
                ev.raw = content;
                ev.begin = start;
                ev.end = start + close + 3;
                ev.depth = depth_;
                return true;
            }
            // DOCTYPE, ENTITY and every other declaration.
            return malformed(start);
        }

        // Processing instructions, the XML declaration among them, are skipped without an event.
        if (s[1] == '?') {
            size_t close = find_in(rest_, 1, "?>");
            if (close == std::string_view::npos) return malformed(start);
            rest_.remove_prefix(close + 2);
            continue;
        }

        // Open tag: up to the first '>' outside a quoted run.
        size_t gt = 1;
        // Quoted runs are jumped over, so a '>' in a value does not end the tag. In f a="x>y" the
        // scan goes from the opening quote to the closing one and never tests the '>' between
        // them.
        for (;;) {
            if (gt >= n) return malformed(start);
            char c = s[gt];
            if (c == '>') break;
            if (c == '"' || c == '\'') {
                size_t close = find_byte(s, n, gt + 1, c);
                if (close >= n) return malformed(start);
                gt = close;
            }
            ++gt;
        }
        std::string_view tag = trim_end(rest_.substr(1, gt - 1));
        bool empty = false;
        if (!tag.empty() && tag.back() == '/') {
            tag.remove_suffix(1);
            tag = trim_end(tag);
            empty = true;
        }
        size_t name_len = 0;
        while (name_len < tag.size() && !is_name_break(tag[name_len])) ++name_len;
        // A tag such as "<>" or one with white space right after '<' has no name and is malformed.
        if (name_len == 0) return malformed(start);
        if (!parse_attrs_strict(tag.substr(name_len), ev.attrs)) return malformed(start);
        ev.kind = empty ? Ev::Empty : Ev::Start;
        ev.name = tag.substr(0, name_len);
        ev.raw = {};
        ev.begin = start;
        ev.end = start + gt + 1;
        if (empty) {
            // An Empty element reports the depth it would have had as a Start, but leaves the
            // counter alone because no End follows. For an element b standing empty inside a root
            // a, the depths are 1 for a, 2 for b and 1 for the end of a.
            ev.depth = depth_ == UINT32_MAX ? depth_ : depth_ + 1;
        } else {
            if (depth_ != UINT32_MAX) ++depth_;
            ev.depth = depth_;
        }
        rest_.remove_prefix(gt + 1);
        return true;
    }
}

}  // namespace korvane::reader
