// The one path from VBA source text to the diagnosis document, shared by the Python function
// diagnose_macro and kvtool: parse, run the diagnosis, locate the error and copy spans in the
// source under the label "<vba>", render.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::diagnose {

struct DiagnoseFailure {
    enum class Kind : uint8_t { Syntax, Load };
    Kind kind;
    Failure message;  // the parser's or the loader's failure (a parse failure knows where it stopped)
};

// The document; a parse failure (reported before the workbook path is looked at) or a load
// failure otherwise. The module is named "python".
std::expected<std::string, DiagnoseFailure> diagnose_source(std::string_view source, std::string_view macro_name,
                                                            const std::string& workbook_path);

}  // namespace korvane::diagnose
