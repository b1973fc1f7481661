// Variant: the value of a cell, a formula result and a VBA variable. A one-byte tag and an
// 8-byte payload (16 bytes in all); texts, lists, VBA arrays and records live behind an owned
// pointer. A worksheet array (Tag::Array) is a flat row-major list that knows its rows and
// columns: the column count sits in the bytes beside the tag, so the shape costs no memory. Copies are deep. Nested values are copied, compared, displayed and destroyed
// without native recursion, so no nesting depth can overflow the stack.
#pragma once
#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "types/excel_error.hpp"

namespace korvane::types {

class Variant;
struct VbaArray;

using VariantList = std::vector<Variant>;
// A VBA user-defined-type value. Kept sorted by field name; the display sorts entries anyway.
using Record = std::map<std::string, Variant, std::less<>>;

enum class Tag : uint8_t {
    Integer = 0,
    Float = 1,
    Str = 2,
    Boolean = 3,
    Date = 4,
    Error = 5,
    Empty = 6,
    Null = 7,
    Array = 8,
    VbaArray = 9,
    Record = 10,
};

// "Integer", "Float", ... as in the diagnostic form.
std::string_view tag_name(Tag t);

class Variant {
public:
    Variant() noexcept : tag_(Tag::Empty) { u_.i = 0; }
    ~Variant() { if (is_heap()) destroy(); }
    Variant(const Variant& other);
    Variant(Variant&& other) noexcept : tag_(other.tag_), cols_(other.cols_), u_(other.u_) {
        other.tag_ = Tag::Empty;
        other.cols_ = 0;
    }
    Variant& operator=(const Variant& other);
    // Inline: stores move cells' values around in bulk (inserting into a sorted block).
    Variant& operator=(Variant&& other) noexcept {
        if (this == &other) return *this;
        if (is_heap()) destroy();
        tag_ = other.tag_;
        cols_ = other.cols_;
        u_ = other.u_;
        other.tag_ = Tag::Empty;
        other.cols_ = 0;
        other.u_.i = 0;
        return *this;
    }

    static Variant integer(int64_t v) noexcept { Variant r; r.tag_ = Tag::Integer; r.u_.i = v; return r; }
    // A whole number that remembers a VBA integer type (a small code that the interpreter gives
    // meaning to; 0 is none). Everything else reads it as the Integer it is.
    static Variant typed_integer(int64_t v, uint32_t vba_type) noexcept {
        Variant r = integer(v);
        r.cols_ = vba_type;
        return r;
    }
    // The VBA integer type code of an Integer made by typed_integer(); 0 for every other value.
    uint32_t integer_type() const noexcept { return tag_ == Tag::Integer ? cols_ : 0; }
    static Variant float_(double v) noexcept { Variant r; r.tag_ = Tag::Float; r.u_.f = v; return r; }
    // A VBA Single: a Float whose value is rounded to single precision and that remembers it,
    // so that VBA shows it in a Single's 7 significant digits. Everything else reads it as the
    // Float it is (the value widened to double, as a Single written to a cell is widened).
    static Variant single(double v) noexcept {
        Variant r = float_(static_cast<double>(static_cast<float>(v)));
        r.cols_ = 1;
        return r;
    }
    // A VBA Currency: a whole number of ten-thousandths over the full 64-bit range
    // (-922,337,203,685,477.5808 to 922,337,203,685,477.5807). It is a Float whose payload is
    // the amount's double (what every reader of a number sees, and what a cell receives), and
    // it keeps the exact amount: the bytes beside the tag hold its mark and the small
    // difference between the exact count and the count that the double gives back (a few
    // thousand at most, where the double keeps 15 to 16 digits of a 19-digit count).
    static Variant currency_units(int64_t units);
    static Variant str(std::string s);
    static Variant str(std::string_view s) { return str(std::string(s)); }
    static Variant str(const char* s) { return str(std::string(s)); }
    static Variant boolean(bool v) noexcept { Variant r; r.tag_ = Tag::Boolean; r.u_.b = v; return r; }
    // A date: days since 1899-12-30 (the 1900 system's serials from 1900-03-01 on), the
    // fraction its time of day. A negative serial's fraction counts away from zero, as VBA's
    // Date does: -1.25 is 1899-12-29 06:00.
    static Variant date(double serial) noexcept { Variant r; r.tag_ = Tag::Date; r.u_.f = serial; return r; }
    static Variant error(ExcelError e) noexcept { Variant r; r.tag_ = Tag::Error; r.u_.e = e; return r; }
    static Variant empty() noexcept { return Variant(); }
    static Variant null() noexcept { Variant r; r.tag_ = Tag::Null; return r; }
    // A worksheet array of one row.
    static Variant array(VariantList items);
    // A worksheet array of `rows` x `cols` elements, row by row. A count that does not match
    // the elements is a defect (InternalFailure).
    static Variant array(VariantList items, uint64_t rows, uint64_t cols);
    static Variant vba_array(VbaArray a);
    static Variant record(Record r);

    Tag tag() const noexcept { return tag_; }
    bool is(Tag t) const noexcept { return tag_ == t; }
    bool is_integer() const noexcept { return tag_ == Tag::Integer; }
    bool is_float() const noexcept { return tag_ == Tag::Float; }
    bool is_single() const noexcept { return tag_ == Tag::Float && cols_ == 1; }
    bool is_currency() const noexcept { return tag_ == Tag::Float && (cols_ & 0xFFu) == kCurrencyMark; }
    bool is_str() const noexcept { return tag_ == Tag::Str; }
    bool is_boolean() const noexcept { return tag_ == Tag::Boolean; }
    bool is_date() const noexcept { return tag_ == Tag::Date; }
    bool is_error() const noexcept { return tag_ == Tag::Error; }
    bool is_empty() const noexcept { return tag_ == Tag::Empty; }
    bool is_null() const noexcept { return tag_ == Tag::Null; }
    bool is_array() const noexcept { return tag_ == Tag::Array; }
    bool is_vba_array() const noexcept { return tag_ == Tag::VbaArray; }
    bool is_record() const noexcept { return tag_ == Tag::Record; }
    // Integer, Float or Date: the values every numeric fold over a range takes. A date in a
    // cell is its serial number in every spreadsheet (a macro's Date, a DATE formula's result),
    // so SUM, MAX, MEDIAN and the criteria functions take it as COUNT counts it.
    bool is_number() const noexcept {
        static_assert(uint8_t(Tag::Integer) == 0 && uint8_t(Tag::Float) == 1 && uint8_t(Tag::Date) == 4);
        return (0b10011u >> static_cast<uint8_t>(tag_)) & 1u;  // bits 0, 1 and 4; tags stay below 32
    }
    // The number of an Integer, Float or Date value as a double (a date's serial with its time
    // of day as the fraction). Both readings of the payload are made and one is kept without a
    // branch on the kind: ranges mix the kinds at random, and a branch on it would be
    // mispredicted every other cell. Only for is_number() values.
    double number_unchecked() const noexcept {
        const uint64_t raw = std::bit_cast<uint64_t>(u_);
        // Both readings side by side, the one the tag names loaded back: fewer instructions
        // than masking one of them out, in loops that do little else. Float and Date hold a
        // double, Integer a signed integer.
        const double readings[2] = {static_cast<double>(static_cast<int64_t>(raw)), std::bit_cast<double>(raw)};
        return readings[tag_ != Tag::Integer];
    }

    // Payload access; the caller has checked the tag (a wrong tag is a defect and throws
    // InternalFailure).
    int64_t as_integer() const { check(Tag::Integer); return u_.i; }
    double as_float() const { check(Tag::Float); return u_.f; }
    // The exact amount of a Currency in ten-thousandths; only for is_currency() values (any
    // other value is a defect and throws InternalFailure).
    int64_t as_currency_units() const;
    bool as_boolean() const { check(Tag::Boolean); return u_.b; }
    // The whole day of a date (its serial without the time of day), and the full serial.
    int64_t as_date() const;
    double as_date_serial() const { check(Tag::Date); return u_.f; }
    ExcelError as_error() const { check(Tag::Error); return u_.e; }
    const std::string& as_str() const { check(Tag::Str); return *u_.s; }
    std::string& as_str() { check(Tag::Str); return *u_.s; }
    const VariantList& as_array() const { check(Tag::Array); return *u_.list; }
    VariantList& as_array() { check(Tag::Array); return *u_.list; }
    const VbaArray& as_vba_array() const { check(Tag::VbaArray); return *u_.arr; }
    VbaArray& as_vba_array() { check(Tag::VbaArray); return *u_.arr; }
    const Record& as_record() const { check(Tag::Record); return *u_.rec; }
    Record& as_record() { check(Tag::Record); return *u_.rec; }

    // The shape of a worksheet array (Tag::Array). An array made without a shape is one row
    // (an empty one has no rows). Whoever changes the element count through as_array() sets
    // the shape again.
    uint64_t array_rows() const {
        check(Tag::Array);
        const uint64_t n = u_.list->size();
        return cols_ == 0 ? (n == 0 ? 0 : 1) : n / cols_;
    }
    uint64_t array_cols() const {
        check(Tag::Array);
        return cols_ == 0 ? u_.list->size() : cols_;
    }
    // Sets the shape of a worksheet array; rows x cols must be its element count (else
    // InternalFailure).
    void set_array_shape(uint64_t rows, uint64_t cols);

    // Structural equality: same case and equal payloads (Float compares as IEEE: NaN != NaN;
    // Integer 1 != Float 1.0).
    bool eq(const Variant& other) const;
    friend bool operator==(const Variant& a, const Variant& b) { return a.eq(b); }

    Variant clone() const { return *this; }

    // The display text (what the concatenation operator and VBA string conversion show).
    std::string to_string() const;
    void append_display(std::string& out) const;
    // The diagnostic text: Integer(5), Str("a\"b"), Float(1.0), Array([...]), ...
    std::string debug() const;
    void append_debug(std::string& out) const;

private:
    friend struct VariantAccess;
    static constexpr uint32_t kCurrencyMark = 2;
    bool is_heap() const noexcept {
        return tag_ == Tag::Str || tag_ == Tag::Array || tag_ == Tag::VbaArray || tag_ == Tag::Record;
    }
    void check(Tag t) const { if (tag_ != t) wrong_tag(t); }
    [[noreturn]] void wrong_tag(Tag wanted) const;
    void destroy() noexcept;
    void copy_from(const Variant& other);

    Tag tag_;
    // Column count of a shaped worksheet array; 0 for an array of one row made without a
    // shape; 1 for a Float made by single(); for a Currency, kCurrencyMark in the low byte and
    // the correction of its exact amount (signed) in the three above; the type code of an
    // Integer made by typed_integer(); 0 for every other value.
    uint32_t cols_ = 0;
    union Payload {
        int64_t i;
        double f;
        bool b;
        ExcelError e;
        std::string* s;
        VariantList* list;
        VbaArray* arr;
        Record* rec;
    } u_;
};

static_assert(sizeof(Variant) == 16, "Variant must stay a tag and an 8-byte payload");

// How a formula cell shows its result. A dynamic formula (one set from Python, a macro's
// Formula2, a file's formula flagged as a dynamic array) spills an array result over the cells
// right of and below it. A legacy formula (a file's formula stored without array flags, a
// macro's Formula) shows one value: a range in a place that takes one value is intersected with
// the formula's row or column, and an array result shows its top-left element.
enum class FormulaKind : uint8_t { Dynamic, Legacy };

// One stored cell: an optional formula text and the value (a constant, or the last computed or
// loaded result of the formula). The formula sits behind a pointer so that a constant cell
// costs only its value and one word; the formula's kind lives beside its text.
class CellContent {
public:
    CellContent() = default;
    explicit CellContent(Variant v) : value(std::move(v)) {}
    CellContent(Variant v, std::string formula_text, FormulaKind kind = FormulaKind::Dynamic) : value(std::move(v)) {
        formula_ = new Formula{std::move(formula_text), kind, false, false};
    }
    CellContent(const CellContent& o) : value(o.value) { if (o.formula_) formula_ = new Formula(*o.formula_); }
    CellContent(CellContent&& o) noexcept : value(std::move(o.value)), formula_(o.formula_) { o.formula_ = nullptr; }
    CellContent& operator=(const CellContent& o) {
        if (this != &o) { CellContent tmp(o); swap(tmp); }
        return *this;
    }
    CellContent& operator=(CellContent&& o) noexcept { swap(o); return *this; }
    ~CellContent() { delete formula_; }

    void swap(CellContent& o) noexcept { std::swap(value, o.value); std::swap(formula_, o.formula_); }

    bool has_formula() const noexcept { return formula_ != nullptr; }
    // The formula text; only valid when has_formula().
    const std::string& formula() const { return formula_->text; }
    const std::string* formula_ptr() const noexcept { return formula_ ? &formula_->text : nullptr; }
    // The formula's kind; Dynamic for a cell without a formula.
    FormulaKind formula_kind() const noexcept { return formula_ ? formula_->kind : FormulaKind::Dynamic; }
    bool legacy_formula() const noexcept { return formula_ && formula_->kind == FormulaKind::Legacy; }
    // Replaces the text and keeps the kind (a new formula is Dynamic): a formula whose
    // references an edit rewrites stays what it was.
    void set_formula(std::string text) {
        if (formula_) formula_->text = std::move(text);
        else formula_ = new Formula{std::move(text), FormulaKind::Dynamic, false, false};
    }
    // Sets the kind of the formula the cell holds; nothing for a cell without one.
    void set_formula_kind(FormulaKind kind) noexcept { if (formula_) formula_->kind = kind; }
    // How a file stored the formula, written back as read: the f element's ca attribute (the
    // cell is calculated whenever its workbook is, as volatile formulas are) and a text result
    // kept in the cell (t="str") rather than in the shared strings. A formula set anew has
    // neither; one whose references an edit rewrites keeps them. Not part of the content's
    // equality: they say how it is stored, not what it is.
    bool calculate_marked() const noexcept { return formula_ && formula_->calculate; }
    bool text_kept_in_cell() const noexcept { return formula_ && formula_->text_in_cell; }
    void set_file_marks(bool calculate, bool text_in_cell) noexcept {
        if (formula_) {
            formula_->calculate = calculate;
            formula_->text_in_cell = text_in_cell;
        }
    }
    void clear_formula() noexcept { delete formula_; formula_ = nullptr; }

    bool operator==(const CellContent& o) const {
        if (has_formula() != o.has_formula()) return false;
        if (has_formula() && (formula_->text != o.formula_->text || formula_->kind != o.formula_->kind)) return false;
        return value.eq(o.value);
    }

    Variant value;

private:
    struct Formula {
        std::string text;
        FormulaKind kind = FormulaKind::Dynamic;
        bool calculate = false;
        bool text_in_cell = false;
    };
    Formula* formula_ = nullptr;
};

}  // namespace korvane::types
