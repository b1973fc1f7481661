#include "reader/xml_scanner.hpp"

#include <cstring>

#include "base/unicode.hpp"
#include "reader/xml_budget.hpp"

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

size_t find_in(std::string_view s, size_t from, std::string_view needle) {
    return from > s.size() ? std::string_view::npos : s.find(needle, from);
}

}  // namespace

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
    if (cdata) out.append(raw);
    else xml_unescape_append(out, raw);
}

bool parse_attrs_strict(std::string_view text, std::vector<Attr>& out) {
    for (;;) {
        text = trim_start(text);
        if (text.empty()) return true;
        size_t eq = text.find('=');
        if (eq == std::string_view::npos) return false;
        std::string_view key = trim(text.substr(0, eq));
        if (!key_is_valid(key)) return false;
        std::string_view after = trim_start(text.substr(eq + 1));
        if (after.empty()) return false;
        char quote = after.front();
        if (quote != '"' && quote != '\'') return false;
        size_t close = after.find(quote, 1);
        if (close == std::string_view::npos) return false;
        std::string_view raw = after.substr(1, close - 1);
        if (raw.find('<') != std::string_view::npos) return false;
        out.push_back(Attr{key, raw});
        text = after.substr(close + 1);
    }
}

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
        if (close == std::string_view::npos) {
            out.push_back(Attr{key, after.substr(1)});
            return out;
        }
        out.push_back(Attr{key, after.substr(1, close - 1)});
        text = after.substr(close + 1);
    }
}

bool attr_is_true(std::span<const Attr> attrs, std::string_view name) {
    for (const Attr& a : attrs) {
        if (a.matches(name)) {
            XmlText v = a.value();
            return v == "true" || v == "TRUE" || v == "1";
        }
    }
    return false;
}

void XmlIter::stop(std::string message) {
    error_ = std::move(message);
    done_ = true;
    rest_ = text_.substr(text_.size());
}

void XmlIter::set_check(CheckFn fn, void* ctx, uint32_t every) {
    check_ = fn;
    check_ctx_ = ctx;
    check_every_ = every == 0 ? 1 : every;
    until_check_ = 0;
}

bool XmlIter::malformed(size_t at) {
    failed_ = true;
    fail_offset_ = at;
    rest_ = text_.substr(text_.size());
    return false;
}

bool XmlIter::end_of_input() {
    done_ = true;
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
    ev.attrs.clear();
    ev.cdata = false;
    for (;;) {
        if (rest_.empty()) return false;
        const char* s = rest_.data();
        const size_t n = rest_.size();
        const size_t start = static_cast<size_t>(s - text_.data());

        if (s[0] != '<') {
            const void* lt = std::memchr(s, '<', n);
            size_t len = lt == nullptr ? n : static_cast<size_t>(static_cast<const char*>(lt) - s);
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
            const void* gt = std::memchr(s + 2, '>', n - 2);
            if (gt == nullptr) return malformed(start);
            size_t close = static_cast<size_t>(static_cast<const char*>(gt) - s);
            std::string_view name = trim(rest_.substr(2, close - 2));
            if (name.empty()) return malformed(start);
            ev.kind = Ev::End;
            ev.name = name;
            ev.raw = {};
            ev.begin = start;
            ev.end = start + close + 1;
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

        if (s[1] == '?') {
            size_t close = find_in(rest_, 1, "?>");
            if (close == std::string_view::npos) return malformed(start);
            rest_.remove_prefix(close + 2);
            continue;
        }

        // Open tag: up to the first '>' outside a quoted run.
        size_t p = 1;
        size_t gt;
        for (;;) {
            const void* g = std::memchr(s + p, '>', n - p);
            if (g == nullptr) return malformed(start);
            size_t gpos = static_cast<size_t>(static_cast<const char*>(g) - s);
            size_t q = p;
            while (q < gpos && s[q] != '"' && s[q] != '\'') ++q;
            if (q == gpos) {
                gt = gpos;
                break;
            }
            const void* close = q + 1 < n ? std::memchr(s + q + 1, s[q], n - q - 1) : nullptr;
            if (close == nullptr) return malformed(start);
            p = static_cast<size_t>(static_cast<const char*>(close) - s) + 1;
            if (p >= n) return malformed(start);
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
        if (name_len == 0) return malformed(start);
        if (!parse_attrs_strict(tag.substr(name_len), ev.attrs)) return malformed(start);
        ev.kind = empty ? Ev::Empty : Ev::Start;
        ev.name = tag.substr(0, name_len);
        ev.raw = {};
        ev.begin = start;
        ev.end = start + gt + 1;
        if (empty) {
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
