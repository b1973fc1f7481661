// Variant storage and its deep operations. Copy, equality, display, debug text and
// destruction walk nested arrays and records with explicit work lists, never with native
// recursion, so that a value nested a million levels deep (a VBA loop can build one) cannot
// overflow the stack.
#include "types/variant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/debug_text.hpp"
#include "base/numtext.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "types/dates.hpp"
#include "types/vba_array.hpp"

namespace korvane::types {

namespace {
constexpr std::string_view kTagNames[] = {"Integer", "Float", "Str", "Boolean", "Date", "Error",
                                          "Empty", "Null", "Array", "VbaArray", "Record"};

inline bool is_container(Tag t) { return t == Tag::Array || t == Tag::VbaArray || t == Tag::Record; }
}  // namespace

std::string_view tag_name(Tag t) { return kTagNames[static_cast<int>(t)]; }

namespace {
// The count of ten-thousandths that a Currency's double gives back: the double times 10000,
// rounded to a whole number (ties to even), saturating at the 64-bit range. Only a fixed
// function of the double is needed: the Currency keeps its distance from the exact count.
int64_t units_of_double(double d) noexcept {
    const double p = std::nearbyint(d * 10000.0);
    if (!(p < kTwoPow63)) return p > 0 ? std::numeric_limits<int64_t>::max() : 0;
    if (p < -kTwoPow63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(p);
}
}  // namespace

Variant Variant::currency_units(int64_t units) {
    // The double nearest the amount below 2^53 ten-thousandths (within a few units of it
    // above); the correction makes up the rest.
    Variant r = float_(static_cast<double>(units) / 10000.0);
    const __int128 diff = static_cast<__int128>(units) - units_of_double(r.u_.f);
    if (diff <= -(1 << 23) || diff >= (1 << 23)) throw InternalFailure("Currency correction out of range");
    r.cols_ = kCurrencyMark | (static_cast<uint32_t>(static_cast<int32_t>(diff)) << 8);
    return r;
}

int64_t Variant::as_currency_units() const {
    if (!is_currency()) wrong_tag(Tag::Float);
    return units_of_double(u_.f) + (static_cast<int32_t>(cols_) >> 8);
}

int64_t Variant::as_date() const {
    check(Tag::Date);
    return sat_i64(std::trunc(u_.f));
}

struct VariantAccess {
    static Variant::Payload& payload(Variant& v) { return v.u_; }
    static const Variant::Payload& payload(const Variant& v) { return v.u_; }
    static void set_tag(Variant& v, Tag t) { v.tag_ = t; }

    // The child values of a container, in element order (records: in key order).
    template <class Fn>
    static void for_each_child(Variant& v, Fn&& fn) {
        switch (v.tag_) {
            case Tag::Array: for (auto& c : *v.u_.list) fn(c); break;
            case Tag::VbaArray: for (auto& c : v.u_.arr->elements) fn(c); break;
            case Tag::Record: for (auto& [k, c] : *v.u_.rec) fn(c); break;
            default: break;
        }
    }

    // Frees v's own storage; its container children must already be detached (Empty).
    static void free_shallow(Variant& v) noexcept {
        switch (v.tag_) {
            case Tag::Str: delete v.u_.s; break;
            case Tag::Array: delete v.u_.list; break;
            case Tag::VbaArray: delete v.u_.arr; break;
            case Tag::Record: delete v.u_.rec; break;
            default: break;
        }
        v.tag_ = Tag::Empty;
        v.cols_ = 0;
        v.u_.i = 0;
    }
};

Variant Variant::str(std::string s) {
    Variant r;
    r.u_.s = new std::string(std::move(s));
    r.tag_ = Tag::Str;
    return r;
}

Variant Variant::array(VariantList items) {
    Variant r;
    r.u_.list = new VariantList(std::move(items));
    r.tag_ = Tag::Array;
    return r;
}

Variant Variant::array(VariantList items, uint64_t rows, uint64_t cols) {
    Variant r = array(std::move(items));
    r.set_array_shape(rows, cols);
    return r;
}

void Variant::set_array_shape(uint64_t rows, uint64_t cols) {
    check(Tag::Array);
    const uint64_t n = u_.list->size();
    if (rows * cols != n || (n != 0 && (cols == 0 || rows == 0)) || cols > UINT32_MAX)
        throw InternalFailure("array shape " + std::to_string(rows) + " x " + std::to_string(cols) +
                              " does not match its " + std::to_string(n) + " elements");
    // One row needs no record: an unshaped array is one row.
    cols_ = rows <= 1 ? 0 : static_cast<uint32_t>(cols);
}

Variant Variant::vba_array(VbaArray a) {
    Variant r;
    r.u_.arr = new VbaArray(std::move(a));
    r.tag_ = Tag::VbaArray;
    return r;
}

Variant Variant::record(Record rec) {
    Variant r;
    r.u_.rec = new Record(std::move(rec));
    r.tag_ = Tag::Record;
    return r;
}

void Variant::wrong_tag(Tag wanted) const {
    throw InternalFailure("Variant accessed as " + std::string(tag_name(wanted)) + " but holds " +
                          std::string(tag_name(tag_)));
}

void Variant::destroy() noexcept {
    if (!is_container(tag_)) {
        VariantAccess::free_shallow(*this);
        return;
    }
    // Detach nested containers into a work list before freeing each level.
    bool nested = false;
    VariantAccess::for_each_child(*this, [&](Variant& c) { nested = nested || is_container(c.tag_); });
    if (!nested) {
        VariantAccess::free_shallow(*this);
        return;
    }
    std::vector<Variant> work;
    auto detach = [&work](Variant& v) {
        VariantAccess::for_each_child(v, [&](Variant& c) {
            if (is_container(c.tag_)) work.push_back(std::move(c));
        });
        VariantAccess::free_shallow(v);
    };
    detach(*this);
    while (!work.empty()) {
        Variant v = std::move(work.back());
        work.pop_back();
        detach(v);
    }
}

void Variant::copy_from(const Variant& other) {
    // *this is Empty on entry. Each job fills one destination from one source; a container's
    // elements that are containers themselves become further jobs, the rest (numbers, texts)
    // are copied at once, so that copying an array of scalars needs no work list. Element
    // storage is sized before any pointer into it is taken, so the pointers stay valid.
    struct Job {
        const Variant* src;
        Variant* dst;
    };
    std::vector<Job> jobs;
    auto leaf = [](const Variant& src, Variant& dst) {
        if (src.tag_ == Tag::Str) {
            dst.u_.s = new std::string(*src.u_.s);
            dst.tag_ = Tag::Str;
            return;
        }
        dst.u_ = src.u_;
        dst.tag_ = src.tag_;
        dst.cols_ = src.cols_;  // a Single stays one
    };
    auto child = [&jobs, &leaf](const Variant& src, Variant& dst) {
        if (is_container(src.tag_)) jobs.push_back({&src, &dst});
        else leaf(src, dst);
    };
    auto fill = [&child, &leaf](const Variant& src, Variant& dst) {
        switch (src.tag_) {
            case Tag::Array: {
                auto* list = new VariantList(src.u_.list->size());
                dst.u_.list = list;
                dst.tag_ = Tag::Array;
                dst.cols_ = src.cols_;
                for (size_t i = 0; i < list->size(); ++i) child((*src.u_.list)[i], (*list)[i]);
                return;
            }
            case Tag::VbaArray: {
                auto* arr = new VbaArray();
                dst.u_.arr = arr;
                dst.tag_ = Tag::VbaArray;
                arr->bounds = src.u_.arr->bounds;
                arr->elements.resize(src.u_.arr->elements.size());
                for (size_t i = 0; i < arr->elements.size(); ++i) child(src.u_.arr->elements[i], arr->elements[i]);
                return;
            }
            case Tag::Record: {
                auto* rec = new Record();
                dst.u_.rec = rec;
                dst.tag_ = Tag::Record;
                for (const auto& [k, v] : *src.u_.rec) {
                    auto it = rec->emplace_hint(rec->end(), k, Variant());
                    child(v, it->second);
                }
                return;
            }
            default: leaf(src, dst); return;
        }
    };
    fill(other, *this);
    while (!jobs.empty()) {
        Job j = jobs.back();
        jobs.pop_back();
        fill(*j.src, *j.dst);
    }
}

Variant::Variant(const Variant& other) : tag_(Tag::Empty) {
    u_.i = 0;
    if (other.is_heap()) copy_from(other);
    else { tag_ = other.tag_; cols_ = other.cols_; u_ = other.u_; }
}

Variant& Variant::operator=(const Variant& other) {
    if (this == &other) return *this;
    Variant tmp(other);
    *this = std::move(tmp);
    return *this;
}

bool Variant::eq(const Variant& other) const {
    std::vector<std::pair<const Variant*, const Variant*>> work;
    work.emplace_back(this, &other);
    while (!work.empty()) {
        auto [a, b] = work.back();
        work.pop_back();
        if (a->tag_ != b->tag_) return false;
        switch (a->tag_) {
            case Tag::Integer:
                if (a->u_.i != b->u_.i) return false;
                break;
            case Tag::Date:
                if (!(a->u_.f == b->u_.f)) return false;
                break;
            case Tag::Float:
                // Two Currency amounts can share a double past 2^53 ten-thousandths.
                if (a->is_currency() && b->is_currency()) {
                    if (a->as_currency_units() != b->as_currency_units()) return false;
                } else if (!(a->u_.f == b->u_.f)) {
                    return false;
                }
                break;
            case Tag::Boolean:
                if (a->u_.b != b->u_.b) return false;
                break;
            case Tag::Error:
                if (a->u_.e != b->u_.e) return false;
                break;
            case Tag::Str:
                if (*a->u_.s != *b->u_.s) return false;
                break;
            case Tag::Empty:
            case Tag::Null:
                break;
            case Tag::Array: {
                const auto& x = *a->u_.list;
                const auto& y = *b->u_.list;
                if (x.size() != y.size() || a->array_cols() != b->array_cols()) return false;
                for (size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
                break;
            }
            case Tag::VbaArray: {
                const auto& x = *a->u_.arr;
                const auto& y = *b->u_.arr;
                if (x.bounds != y.bounds || x.elements.size() != y.elements.size()) return false;
                for (size_t i = 0; i < x.elements.size(); ++i) work.emplace_back(&x.elements[i], &y.elements[i]);
                break;
            }
            case Tag::Record: {
                const auto& x = *a->u_.rec;
                const auto& y = *b->u_.rec;
                if (x.size() != y.size()) return false;
                for (auto ix = x.begin(), iy = y.begin(); ix != x.end(); ++ix, ++iy) {
                    if (ix->first != iy->first) return false;
                    work.emplace_back(&ix->second, &iy->second);
                }
                break;
            }
        }
    }
    return true;
}

namespace {

void append_scalar_display(std::string& out, const Variant& v) {
    switch (v.tag()) {
        case Tag::Integer: append_int(out, v.as_integer()); break;
        case Tag::Float: append_float_display(out, v.as_float()); break;
        case Tag::Str: out += v.as_str(); break;
        case Tag::Boolean: out += v.as_boolean() ? "True" : "False"; break;
        case Tag::Date: append_date_time_display(out, v.as_date_serial()); break;
        case Tag::Error: out += error_text(v.as_error()); break;
        case Tag::Empty: break;
        case Tag::Null: out += "Null"; break;
        default: break;
    }
}

void append_scalar_debug(std::string& out, const Variant& v) {
    switch (v.tag()) {
        case Tag::Integer: out += "Integer("; append_int(out, v.as_integer()); out += ')'; break;
        case Tag::Float: out += "Float("; append_float_debug(out, v.as_float()); out += ')'; break;
        case Tag::Str: out += "Str("; append_debug_quoted(out, v.as_str()); out += ')'; break;
        case Tag::Boolean: out += v.as_boolean() ? "Boolean(true)" : "Boolean(false)"; break;
        case Tag::Date: out += "Date("; append_date_serial(out, v.as_date_serial()); out += ')'; break;
        case Tag::Error: out += "Error("; out += error_debug(v.as_error()); out += ')'; break;
        case Tag::Empty: out += "Empty"; break;
        case Tag::Null: out += "Null"; break;
        default: break;
    }
}

void append_bounds_debug(std::string& out, const std::vector<ArrayBound>& bounds) {
    out += '[';
    for (size_t i = 0; i < bounds.size(); ++i) {
        if (i) out += ", ";
        out += bounds[i].debug();
    }
    out += ']';
}

// One level of a container being rendered. Text goes straight into the level's sink (the
// caller's output, or an entry buffer of an enclosing record), so deep nesting costs linear
// time. Records in display mode render each entry into its own buffer and sort the entries
// when the level closes.
struct RenderFrame {
    const Variant* v;
    std::string* sink;
    std::vector<const Variant*> children;
    std::vector<const std::string*> names;  // records: the field name of each child
    size_t next = 0;
    std::vector<std::string> entries;       // records in display mode
};

bool sorted_record(const RenderFrame& f, bool debug) { return !debug && f.v->tag() == Tag::Record; }

void open_frame(RenderFrame& f, bool debug) {
    const Variant& v = *f.v;
    std::string& out = *f.sink;
    switch (v.tag()) {
        case Tag::Array:
            for (const auto& c : v.as_array()) f.children.push_back(&c);
            out += debug ? "Array([" : "[";
            break;
        case Tag::VbaArray:
            for (const auto& c : v.as_vba_array().elements) f.children.push_back(&c);
            if (debug) {
                out += "VbaArray(VbaArray { bounds: ";
                append_bounds_debug(out, v.as_vba_array().bounds);
                out += ", elements: [";
            } else {
                out += "[";
            }
            break;
        case Tag::Record:
            for (const auto& [k, c] : v.as_record()) {
                f.children.push_back(&c);
                f.names.push_back(&k);
            }
            if (!debug) f.entries.resize(f.children.size());
            out += debug ? "Record({" : "{";
            break;
        default:
            break;
    }
}

void close_frame(RenderFrame& f, bool debug) {
    std::string& out = *f.sink;
    switch (f.v->tag()) {
        case Tag::Array: out += debug ? "])" : "]"; break;
        case Tag::VbaArray: out += debug ? "] })" : "]"; break;
        case Tag::Record:
            if (!debug) {
                std::sort(f.entries.begin(), f.entries.end());
                for (size_t i = 0; i < f.entries.size(); ++i) {
                    if (i) out += ", ";
                    out += f.entries[i];
                }
            }
            out += debug ? "})" : "}";
            break;
        default: break;
    }
}

// Starts child number idx of f: writes its separator and field name and returns the sink that
// the child's own text goes to.
std::string* begin_child(RenderFrame& f, size_t idx, bool debug) {
    if (sorted_record(f, debug)) {
        std::string& entry = f.entries[idx];
        entry = *f.names[idx];
        entry += ": ";
        return &entry;
    }
    std::string& out = *f.sink;
    if (idx) out += ", ";
    if (f.v->tag() == Tag::Record) {
        append_debug_quoted(out, *f.names[idx]);
        out += ": ";
    }
    return &out;
}

void render(std::string& out, const Variant& root, bool debug) {
    if (!is_container(root.tag())) {
        if (debug) append_scalar_debug(out, root);
        else append_scalar_display(out, root);
        return;
    }
    std::vector<RenderFrame> stack;
    stack.emplace_back();
    stack.back().v = &root;
    stack.back().sink = &out;
    open_frame(stack.back(), debug);
    while (!stack.empty()) {
        RenderFrame& f = stack.back();
        if (f.next < f.children.size()) {
            size_t idx = f.next++;
            const Variant* c = f.children[idx];
            std::string* sink = begin_child(f, idx, debug);
            if (is_container(c->tag())) {
                RenderFrame child;
                child.v = c;
                child.sink = sink;
                open_frame(child, debug);
                stack.push_back(std::move(child));  // f may dangle from here on
            } else if (debug) {
                append_scalar_debug(*sink, *c);
            } else {
                append_scalar_display(*sink, *c);
            }
            continue;
        }
        close_frame(f, debug);
        stack.pop_back();
    }
}

}  // namespace

void Variant::append_display(std::string& out) const { render(out, *this, false); }

std::string Variant::to_string() const {
    std::string s;
    append_display(s);
    return s;
}

void Variant::append_debug(std::string& out) const { render(out, *this, true); }

std::string Variant::debug() const {
    std::string s;
    append_debug(s);
    return s;
}

}  // namespace korvane::types
