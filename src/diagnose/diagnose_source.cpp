// Source text to diagnosis document: the path shared by the Python function and kvtool.
#include "diagnose/diagnose_source.hpp"

#include "diagnose/diagnosis.hpp"
#include "diagnose/document.hpp"
#include "parser/module_parser.hpp"

namespace korvane::diagnose {

std::expected<std::string, DiagnoseFailure> diagnose_source(std::string_view source, std::string_view macro_name,
                                                            const std::string& workbook_path) {
    auto program = parser::parse(source);
    if (!program) return std::unexpected(DiagnoseFailure{DiagnoseFailure::Kind::Syntax, std::move(program.error())});
    Modules modules;
    // A single module makes run_diagnosis take its run_sub branch.
    modules.emplace_back("python", std::move(*program));
    auto d = run_diagnosis(modules, macro_name, workbook_path);
    // Only a workbook that cannot be loaded ends here. A macro that fails while running still
    // gives a Diagnosis, and goes on to be rendered with ok false.
    if (!d) return std::unexpected(DiagnoseFailure{DiagnoseFailure::Kind::Load, std::move(d.error())});
    constexpr std::string_view kLabel = "<vba>";
    std::optional<Location> error_location, copy_location;
    // Spans hold offsets, so they are turned into line and column here, while the source text is
    // at hand; to_json receives only the finished locations.
    if (d->error_span) error_location = locate(source, kLabel, d->error_span->start);
    if (d->copy_span) copy_location = locate(source, kLabel, d->copy_span->start);
    return to_json(*d, error_location, copy_location);
}

}  // namespace korvane::diagnose
