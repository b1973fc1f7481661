// The call state of one running procedure. Each frame owns the procedure's local variables:
// a call starts with maps holding only its parameters and return slot, and the caller's maps
// are untouched until it resumes. The maps outside any frame (Vm::vars.top_level) are the
// interpreter's variable table.
#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "types/variant.hpp"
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
    std::unordered_map<std::string, types::Variant> values;           // local_values
    std::unordered_map<std::string, ObjectRef> objects;               // local_objects
    std::unordered_map<std::string, std::string> object_types;        // local_object_types: declared type, lower case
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
    std::unordered_map<std::string, std::string> byref_alias_map;        // parameter -> encoded target
    std::unordered_map<std::string, std::string> object_byref_alias_map; // parameter -> caller's variable
    std::vector<std::string> static_names;                            // names declared Static here
};

}  // namespace korvane::vm
