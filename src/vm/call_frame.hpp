// The call state of one running procedure. Each frame owns the procedure's local variables:
// a call starts with maps holding only its parameters and return slot, and the caller's maps
// are untouched until it resumes. The maps outside any frame (Interpreter::vars.top_level) are the
// interpreter's variable table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "types/variant.hpp"
#include "vm/argument_binding.hpp"
#include "vm/declared_scalar.hpp"
#include "vm/name_map.hpp"
#include "vm/object_ref.hpp"

namespace korvane::parser::ast {
struct SpannedStmt;
}

namespace korvane::vm {

// The Exit statement being propagated; None while nothing is pending. Resume and ResumeNext
// travel the same way out of an error handler's statements, back to the statement that failed.
enum class ExitKind : uint8_t { For = 0, Do = 1, Sub = 2, Function = 3, Resume = 4, ResumeNext = 5, None = 255 };

// The On Error mode of a frame: None (no handler; the state of a new frame and of On Error
// GoTo 0), GoTo a label, or Resume Next.
struct ErrorMode {
    struct None { bool operator==(const None&) const = default; };
    struct GoTo { std::string label; bool operator==(const GoTo&) const = default; };
    struct ResumeNext { bool operator==(const ResumeNext&) const = default; };
    std::variant<None, GoTo, ResumeNext> v = None{};

    bool is_none() const noexcept { return std::holds_alternative<None>(v); }
    bool is_resume_next() const noexcept { return std::holds_alternative<ResumeNext>(v); }
    const std::string* goto_label() const noexcept {
        auto* g = std::get_if<GoTo>(&v);
        return g ? &g->label : nullptr;
    }
    bool operator==(const ErrorMode&) const = default;
};

// Scalar and object variables of one scope.
struct Locals {
    NameMap<types::Variant> values;     // local_values
    NameMap<ObjectRef> objects;         // local_objects
    NameMap<std::string> object_types;  // local_object_types: declared type, lower case
    // Variables declared with a built-in type whose assignments convert (Dim n As Long).
    NameMap<DeclaredScalar> scalar_types;
    // Arrays declared with a built-in element type (Dim a() As Long): a ReDim without As
    // gives its new elements that type's empty value.
    NameMap<std::string> array_types;
};

struct CallFrame {
    std::string name;  // as the procedure's definition holds it
    uint64_t instance = 0;  // the instance a class procedure runs on (Me); 0 for a module's
    ErrorMode error_mode;
    Locals locals;
    std::set<std::string> omitted_parameters;                         // read by IsMissing
    NameMap<std::string> byref_alias_map;         // parameter -> encoded target
    NameMap<std::string> object_byref_alias_map;  // parameter -> caller's variable
    std::vector<std::string> static_names;                            // names declared Static here
    std::vector<BoundArg> spare_args;  // an emptied argument list for the calls made from here
    // The procedure's top-level statements and the Exit that ends them: an On Error GoTo
    // handler runs from its label while the failed statement waits, so that Resume can go back.
    const std::vector<parser::ast::SpannedStmt>* body = nullptr;
    ExitKind body_exit = ExitKind::Sub;
    bool in_handler = false;  // an On Error GoTo handler of this frame is running
    std::string handler_label;  // the label of the running handler (On Error GoTo -1 arms it again)
    std::string resume_label;  // Resume label ended the handler: the procedure goes on there
    // An On Error of this frame trapped an error (Resume Next or a GoTo handler): leaving the
    // procedure normally clears Err, so the caller does not see an error already handled.
    bool trapped_error = false;

    // Empties the frame for another call; the maps keep their storage.
    void reset() {
        name.clear();
        instance = 0;
        if (!error_mode.is_none()) error_mode = ErrorMode{};
        clear_if_used(locals.values);
        clear_if_used(locals.objects);
        clear_if_used(locals.object_types);
        clear_if_used(locals.scalar_types);
        clear_if_used(locals.array_types);
        clear_if_used(omitted_parameters);
        clear_if_used(byref_alias_map);
        clear_if_used(object_byref_alias_map);
        static_names.clear();
        body = nullptr;
        body_exit = ExitKind::Sub;
        in_handler = false;
        handler_label.clear();
        resume_label.clear();
        trapped_error = false;
    }

private:
    // An empty container need not be visited.
    template <class C>
    static void clear_if_used(C& c) {
        if (!c.empty()) c.clear();
    }
};

// The stack of call frames, innermost last. A returned call's frame is emptied at once but
// stays in the storage and serves the next call at that depth: its maps keep their storage,
// so a call that declares no more variables than the last one at that depth allocates nothing
// for them. Each frame has its own allocation, so frames never move while the stack grows, and
// reaching one is a single indirection.
class FrameStack {
    // Iterates the frames in use, innermost last, as references to frames.
    template <class Frame, class Slot>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CallFrame;
        using difference_type = std::ptrdiff_t;
        using pointer = Frame*;
        using reference = Frame&;
        Iter() = default;
        explicit Iter(Slot* s) : s_(s) {}
        Frame& operator*() const { return **s_; }
        Frame* operator->() const { return s_->get(); }
        Iter& operator++() {
            ++s_;
            return *this;
        }
        Iter operator++(int) {
            Iter t = *this;
            ++s_;
            return t;
        }
        bool operator==(const Iter&) const = default;

    private:
        Slot* s_ = nullptr;
    };

public:
    using iterator = Iter<CallFrame, std::unique_ptr<CallFrame>>;
    using const_iterator = Iter<const CallFrame, const std::unique_ptr<CallFrame>>;

    FrameStack() = default;
    FrameStack(const FrameStack& o) { copy_from(o); }
    FrameStack& operator=(const FrameStack& o) {
        if (this != &o) copy_from(o);
        return *this;
    }
    FrameStack(FrameStack&& o) noexcept : frames_(std::move(o.frames_)), size_(o.size_) {
        o.frames_.clear();
        o.size_ = 0;
    }
    FrameStack& operator=(FrameStack&& o) noexcept {
        if (this == &o) return *this;
        frames_ = std::move(o.frames_);
        size_ = o.size_;
        o.frames_.clear();
        o.size_ = 0;
        return *this;
    }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    CallFrame& back() { return *frames_[size_ - 1]; }
    const CallFrame& back() const { return *frames_[size_ - 1]; }
    CallFrame& operator[](size_t i) { return *frames_[i]; }
    const CallFrame& operator[](size_t i) const { return *frames_[i]; }
    iterator begin() { return iterator(frames_.data()); }
    iterator end() { return iterator(frames_.data() + size_); }
    const_iterator begin() const { return const_iterator(frames_.data()); }
    const_iterator end() const { return const_iterator(frames_.data() + size_); }

    // A new empty frame, innermost.
    CallFrame& emplace_back() {
        if (size_ == frames_.size()) frames_.push_back(std::make_unique<CallFrame>());
        return *frames_[size_++];
    }
    void push_back(CallFrame&& f) { emplace_back() = std::move(f); }
    void push_back(const CallFrame& f) { emplace_back() = f; }
    // Drops the innermost frame's contents; a few emptied frames are kept for reuse.
    void pop_back() {
        frames_[--size_]->reset();
        if (frames_.size() > size_ + kSpare) frames_.resize(size_ + kSpare);
    }
    void clear() {
        frames_.clear();
        size_ = 0;
    }
    void resize(size_t n) {
        while (size_ < n) emplace_back();
        while (size_ > n) pop_back();
    }

private:
    void copy_from(const FrameStack& o) {
        std::vector<std::unique_ptr<CallFrame>> copy;
        copy.reserve(o.size_);
        for (const CallFrame& f : o) copy.push_back(std::make_unique<CallFrame>(f));
        frames_ = std::move(copy);
        size_ = o.size_;
    }

    static constexpr size_t kSpare = 8;
    std::vector<std::unique_ptr<CallFrame>> frames_;  // [0, size_) in use, the rest emptied
    size_t size_ = 0;
};

}  // namespace korvane::vm
