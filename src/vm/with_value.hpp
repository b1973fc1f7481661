// One entry of the With stack: the target a With block names, innermost last on the stack.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vm/range_ref.hpp"

namespace korvane::vm {

struct WithValue {
    // `members`: the format object the With line named after the range (With r.Font).
    struct Range { std::string sheet; std::vector<Rect> areas; std::vector<std::string> members = {}; };
    struct Collection { uint64_t id = 0; };
    struct Dictionary { uint64_t id = 0; };
    // The declared type name of the variable it came from (the interface view), and the id.
    struct ClassInstance { std::optional<std::string> type_name; uint64_t id = 0; };
    // `members`: the object the With line named after the sheet (With ws.Sort).
    struct Worksheet { std::string sheet; std::vector<std::string> members = {}; };
    // A bare name that is not an object variable (a user-defined-type variable), or with
    // `subs` an element of an array of records (With sales(i)), its subscripts taken once when
    // the block begins.
    struct RecordVariable { std::string name; std::vector<int64_t> subs = {}; };
    // The workbook, Nothing reached through an object expression, or (`name`) an application
    // object the interpreter does not model (With Application, With Selection).
    struct Other { std::string name = {}; };
    // A table, or one of its columns or rows (With lo, With ws.ListObjects("Sales")).
    struct ListObject { std::string sheet; std::string name; uint32_t column = 0; uint32_t row = 0; };

    // With Application.WorksheetFunction: .Max(...) calls the worksheet function.
    struct WorksheetFunction {};
    std::variant<Range, Collection, Dictionary, ClassInstance, Worksheet, RecordVariable, Other, ListObject, WorksheetFunction> v = Other{};
};

}  // namespace korvane::vm
