// Helpers private to the workbook model: the step macro and the messages several files share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/numtext.hpp"
#include "base/result.hpp"

namespace korvane::model::detail {

// "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row {}, column {}"
inline std::string bounds_message(uint64_t row, uint64_t col) {
    std::string m = "cell coordinates must be within row 1..=1048576 and column 1..=16384; got row ";
    append_uint(m, row);
    m += ", column ";
    append_uint(m, col);
    return m;
}

inline std::string sheet_key_not_found(std::string_view key) {
    std::string m = "sheet '";
    m += key;
    m += "' not found";
    return m;
}

}  // namespace korvane::model::detail
