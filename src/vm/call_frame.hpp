// The call state of one running procedure. Each frame owns the procedure's local variables:
// a call starts with maps holding only its parameters and return slot, and the caller's maps
// are untouched until it resumes. The maps outside any frame (Vm::vars.top_level) are the
// interpreter's variable table.
#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "types/variant.hpp"
#include "vm/name_map.hpp"
#include "vm/object_ref.hpp"

namespace korvane::vm {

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
};

// The last failed argument binding, kept for macro diagnosis.
struct ArgumentFailure {
    std::string procedure;
    std::string message;                  // the text the call failed with
    std::optional<std::string> parameter; // when the failure concerns one existing parameter
    size_t position = 0;                  // 1-based; 0 for the argument list as a whole
    bool operator==(const ArgumentFailure&) const = default;
};

struct CallFrame {
    std::string name;  // as the procedure's definition holds it
    ErrorMode error_mode;
    Locals locals;
    std::set<std::string> omitted_parameters;                         // read by IsMissing
    NameMap<std::string> byref_alias_map;         // parameter -> encoded target
    NameMap<std::string> object_byref_alias_map;  // parameter -> caller's variable
    std::vector<std::string> static_names;                            // names declared Static here

    // Empties the frame for another call; the maps keep their storage.
    void reset() {
        name.clear();
        if (!error_mode.is_none()) error_mode = ErrorMode{};
        clear_if_used(locals.values);
        clear_if_used(locals.objects);
        clear_if_used(locals.object_types);
        clear_if_used(omitted_parameters);
        clear_if_used(byref_alias_map);
        clear_if_used(object_byref_alias_map);
        static_names.clear();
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
// for them. Frames never move
// while the stack grows.
class FrameStack {
public:
    FrameStack() = default;
    FrameStack(const FrameStack& o) : frames_(o.begin(), o.end()), size_(o.size_) { find_top(); }
    FrameStack& operator=(const FrameStack& o) {
        if (this != &o) {
            frames_.assign(o.begin(), o.end());
            size_ = o.size_;
            find_top();
        }
        return *this;
    }
    // A moved deque keeps its elements where they are, so the innermost frame stays put.
    FrameStack(FrameStack&& o) : frames_(std::move(o.frames_)), size_(o.size_), top_(o.top_) {
        o.size_ = 0;
        o.top_ = nullptr;
    }
    FrameStack& operator=(FrameStack&& o) {
        frames_ = std::move(o.frames_);
        size_ = o.size_;
        top_ = o.top_;
        o.size_ = 0;
        o.top_ = nullptr;
        return *this;
    }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    CallFrame& back() { return *top_; }
    const CallFrame& back() const { return *top_; }
    CallFrame& operator[](size_t i) { return frames_[i]; }
    const CallFrame& operator[](size_t i) const { return frames_[i]; }
    using iterator = std::deque<CallFrame>::iterator;
    using const_iterator = std::deque<CallFrame>::const_iterator;
    iterator begin() { return frames_.begin(); }
    iterator end() { return frames_.begin() + static_cast<std::ptrdiff_t>(size_); }
    const_iterator begin() const { return frames_.begin(); }
    const_iterator end() const { return frames_.begin() + static_cast<std::ptrdiff_t>(size_); }

    // A new empty frame, innermost.
    CallFrame& emplace_back() {
        if (size_ < frames_.size()) {
            top_ = &frames_[size_++];
            return *top_;
        }
        frames_.emplace_back();
        ++size_;
        top_ = &frames_.back();
        return *top_;
    }
    void push_back(CallFrame&& f) { emplace_back() = std::move(f); }
    void push_back(const CallFrame& f) { emplace_back() = f; }
    // Drops the innermost frame's contents; a few emptied frames are kept for reuse.
    void pop_back() {
        top_->reset();
        --size_;
        find_top();
        while (frames_.size() > size_ + kSpare) frames_.pop_back();
    }
    void clear() {
        frames_.clear();
        size_ = 0;
        top_ = nullptr;
    }
    void resize(size_t n) {
        while (size_ < n) emplace_back();
        while (size_ > n) pop_back();
    }

private:
    void find_top() { top_ = size_ ? &frames_[size_ - 1] : nullptr; }

    static constexpr size_t kSpare = 8;
    std::deque<CallFrame> frames_;  // [0, size_) in use, the rest emptied
    size_t size_ = 0;
    // The innermost frame, kept apart: it is asked for at every variable access, and finding
    // it in the deque costs an index computation each time.
    CallFrame* top_ = nullptr;
};

}  // namespace korvane::vm
