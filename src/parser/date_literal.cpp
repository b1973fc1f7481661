// Reading the text of a date literal: an optional date part (month/day/year or year-month-day)
// and an optional time part (h:mm or h:mm:ss, optionally AM or PM), at least one of the two,
// separated and surrounded by blanks.
#include "parser/date_literal.hpp"

#include "types/dates.hpp"

namespace korvane::parser {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A cursor over the literal's text.
struct Reader {
    std::string_view s;
    size_t i = 0;

    bool done() const { return i >= s.size(); }
    char peek() const { return done() ? '\0' : s[i]; }
    void skip_blanks() {
        while (!done() && is_blank(s[i])) ++i;
    }
    // A run of 1 to `max_digits` digits; the count of digits read goes to `width`.
    std::optional<uint32_t> number(size_t max_digits, size_t& width) {
        uint32_t v = 0;
        width = 0;
        while (!done() && is_digit(s[i])) {
            if (++width > max_digits) return std::nullopt;
            v = v * 10 + uint32_t(s[i] - '0');
            ++i;
        }
        if (width == 0) return std::nullopt;
        return v;
    }
    bool eat(char c) {
        if (peek() != c) return false;
        ++i;
        return true;
    }
};

bool is_leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t days_in_month(uint32_t y, uint32_t m) {
    static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::optional<int64_t> day_serial(uint32_t y, uint32_t m, uint32_t d) {
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
    // Days from 1899-12-30, as VBA counts a Date (the worksheet's serials agree from 1900-03-01
    // on; before it they count a 29 February 1900 that never was).
    return types::days_from_civil(y, m, d) - types::days_from_civil(1899, 12, 30);
}

// One part of the literal: absent (the text does not start with it), present with a value,
// or malformed (the literal is invalid).
template <class T>
struct Part {
    enum State : uint8_t { Absent, Present, Malformed } state = Absent;
    T value{};
    static Part absent() { return {}; }
    static Part malformed() { return {Malformed, T{}}; }
    static Part of(T v) { return {Present, v}; }
};

// The date part, when the text starts with one: "m/d/y" or "y-m-d".
Part<int64_t> date_part(Reader& r) {
    using P = Part<int64_t>;
    const size_t start = r.i;
    size_t w1 = 0;
    auto first = r.number(4, w1);
    if (!first) return P::absent();
    if (r.eat('/')) {
        size_t w2 = 0, w3 = 0;
        auto day = r.number(2, w2);
        if (!day || !r.eat('/') || w1 > 2) return P::malformed();
        auto year = r.number(4, w3);
        if (!year || w3 == 3) return P::malformed();
        uint32_t y = *year;
        if (w3 <= 2) y += y < 30 ? 2000 : 1900;
        auto serial = day_serial(y, *first, *day);
        return serial ? P::of(*serial) : P::malformed();
    }
    if (r.eat('-')) {
        size_t w2 = 0, w3 = 0;
        auto month = r.number(2, w2);
        if (w1 != 4 || !month || !r.eat('-')) return P::malformed();
        auto day = r.number(2, w3);
        if (!day) return P::malformed();
        auto serial = day_serial(*first, *month, *day);
        return serial ? P::of(*serial) : P::malformed();
    }
    // No date separator: the digits begin a time part instead.
    r.i = start;
    return P::absent();
}

// The time part: "h:mm" or "h:mm:ss", then optionally AM or PM, as seconds after midnight.
Part<int32_t> time_part(Reader& r) {
    using P = Part<int32_t>;
    const size_t start = r.i;
    size_t w = 0;
    auto hour = r.number(2, w);
    if (!hour) return P::absent();
    if (!r.eat(':')) {
        r.i = start;
        return P::absent();
    }
    auto minute = r.number(2, w);
    if (!minute || w != 2 || *minute > 59) return P::malformed();
    uint32_t second = 0;
    if (r.eat(':')) {
        auto sec = r.number(2, w);
        if (!sec || w != 2 || *sec > 59) return P::malformed();
        second = *sec;
    }
    const size_t before_blanks = r.i;
    r.skip_blanks();
    uint32_t h = *hour;
    const char a = lower(r.peek());
    if ((a == 'a' || a == 'p') && r.i + 1 < r.s.size() && lower(r.s[r.i + 1]) == 'm') {
        r.i += 2;
        if (h > 12) return P::malformed();
        if (h == 12) h = 0;
        if (a == 'p') h += 12;
    } else {
        r.i = before_blanks;
        if (h > 23) return P::malformed();
    }
    return P::of(int32_t(h * 3600 + *minute * 60 + second));
}

}  // namespace

bool is_date_literal_char(char c) {
    return is_digit(c) || is_blank(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '-' ||
           c == ':' || c == '.' || c == ',';
}

std::optional<DateLiteral> parse_date_literal(std::string_view text) {
    Reader r{text};
    r.skip_blanks();
    const auto date = date_part(r);
    if (date.state == Part<int64_t>::Malformed) return std::nullopt;
    const bool has_date = date.state == Part<int64_t>::Present;
    if (has_date) {
        // A time must be set off from the date by a blank.
        if (!r.done() && !is_blank(r.peek())) return std::nullopt;
        r.skip_blanks();
    }
    const auto time = time_part(r);
    if (time.state == Part<int32_t>::Malformed) return std::nullopt;
    r.skip_blanks();
    if (!r.done() || (!has_date && time.state == Part<int32_t>::Absent)) return std::nullopt;
    return DateLiteral{date.value, time.value};
}

}  // namespace korvane::parser
