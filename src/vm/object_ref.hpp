// The value of an object variable: a range, a heap object (Collection, Dictionary, class
// instance, each named by its heap id), a worksheet, the workbook, a table, the
// WorksheetFunction object (Set wf = Application.WorksheetFunction), the Application object, or
// Nothing. A plain value;
// copying a heap reference copies the id, so the copy names the same object.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "vm/range_ref.hpp"

namespace korvane::vm {

struct ObjectRef {
    struct Range { RangeRef range; bool operator==(const Range&) const = default; };
    struct Collection { uint64_t id = 0; bool operator==(const Collection&) const = default; };
    struct Dictionary { uint64_t id = 0; bool operator==(const Dictionary&) const = default; };
    struct ClassInstance { uint64_t id = 0; bool operator==(const ClassInstance&) const = default; };
    struct Worksheet { std::string sheet; bool operator==(const Worksheet&) const = default; };
    struct Workbook { bool operator==(const Workbook&) const = default; };
    struct Nothing { bool operator==(const Nothing&) const = default; };
    // A table of a sheet (ListObject), named by its sheet key and table name; with `column` set
    // one of its columns (ListColumn, 1-based), with `row` set one of its data rows (ListRow).
    struct ListObject {
        std::string sheet;
        std::string name;
        uint32_t column = 0;
        uint32_t row = 0;
        bool operator==(const ListObject&) const = default;
    };

    // Application.WorksheetFunction: wf.Sum(...) reaches the same functions as WorksheetFunction.Sum(...).
    struct WorksheetFunction { bool operator==(const WorksheetFunction&) const = default; };

    // Application: Set app = Application; app.WorksheetFunction, app.ActiveSheet, app.Sum(...).
    struct Application { bool operator==(const Application&) const = default; };

    // The cases in their fixed order.
    std::variant<Range, Collection, Dictionary, ClassInstance, Worksheet, Workbook, Nothing, ListObject, WorksheetFunction,
                 Application>
        v = Nothing{};

    ObjectRef() = default;
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, ObjectRef>)
    ObjectRef(T&& alt) : v(std::forward<T>(alt)) {}

    bool is_nothing() const noexcept { return std::holds_alternative<Nothing>(v); }
    bool operator==(const ObjectRef&) const = default;
};

}  // namespace korvane::vm
