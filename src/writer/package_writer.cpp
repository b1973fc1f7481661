// Package writer for a workbook without a source package (see package_writer.hpp).
#include "writer/package_writer.hpp"

#include <algorithm>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "reader/xml_text.hpp"
#include "writer/archive_check.hpp"
#include "writer/atomic_output.hpp"
#include "writer/cancellable_writer.hpp"
#include "writer/pending_styles.hpp"
#include "writer/save_view.hpp"
#include "writer/shared_strings_part.hpp"
#include "writer/style_tables.hpp"
#include "writer/workbook_parts.hpp"
#include "writer/worksheet_part.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::writer {

Status write_xlsx_package(const SaveView& view, const std::string& output_path, bool sync,
                          const std::optional<std::string>& source_stylesheet) {
    KV_TRY(save_stop_check(view.cancel_flag(), kSaveCanceled));
    const SharedStringIndex strings = build_shared_string_index(view);
    const bool macro_output = [&] {
        std::string lower = unicode::to_lower(output_path);
        return lower.size() >= 5 && lower.substr(lower.size() - 5) == ".xlsm";
    }();

    // Numbering of new parts and sheetIds continues after what the origins already use.
    uint32_t highest_part = 0, highest_id = 0;
    for (const auto& key : view.origin_keys()) {
        const SheetOrigin* o = view.origin(key);
        if (o && o->part_name)
            if (auto n = parse_sheet_part_number(*o->part_name)) highest_part = std::max(highest_part, *n);
    }
    for (const auto& key : view.sheet_keys()) {
        const SheetOrigin* o = view.origin(key);
        if (o && o->sheet_id)
            if (auto n = parse_u32(*o->sheet_id)) highest_id = std::max(highest_id, *n);
    }
    const auto plans = plan_worksheet_output(view, view.sheet_keys(), highest_part, highest_id);
    // A name that XML cannot carry is refused rather than written ill-formed.
    for (const auto& p : plans)
        if (auto st = reader::check_xml_text(p.sheet_name, "sheet name"); !st) return st;

    const std::string_view start_styles = source_stylesheet ? std::string_view(*source_stylesheet) : kDefaultStylesheet;
    auto styles = resolve_pending_styles(view, start_styles);
    if (!styles) return fail(styles.error());

    auto temp = create_atomic_output_temp(output_path);
    if (!temp) return fail(temp.error());
    // From here every failure return drops `temp`, which removes the temporary file.
    auto zip = zip::ZipWriter::to_fd(temp->fd());
    if (!zip) return fail(zip.error());
    const auto deflate = zip::EntryOptions::deflated(1);

    if (auto st = checked_entry(*zip, "[Content_Types].xml", build_content_types(plans, macro_output, {}), deflate); !st)
        return st;
    if (auto st = checked_entry(*zip, "_rels/.rels", build_xlsx_root_rels({}), deflate); !st) return st;
    // Cached values written while results are pending are stale: the opening program recalculates.
    WorkbookPieces wb_pieces;
    if (view.results_pending()) wb_pieces.calc_pr = calc_pr_recalculating_on_load(std::nullopt);
    if (auto st = checked_entry(*zip, "xl/workbook.xml", build_xlsx_workbook(plans, wb_pieces), deflate); !st)
        return st;
    if (auto st = checked_entry(*zip, "xl/_rels/workbook.xml.rels", build_xlsx_workbook_rels(plans, false, {}), deflate);
        !st)
        return st;

    const WorksheetSourcePieces no_pieces;
    for (const auto& p : plans) {
        const auto [cell_styles, row_styles, column_ranges] = styles->for_sheet(p.sheet_key);
        const auto options =
            worksheet_prefers_stored_compression(view, p.sheet_key) ? zip::EntryOptions::stored() : deflate;
        auto st = streamed_entry(*zip, p.part_name, options, view.cancel_flag(), [&](CancellableWriter& sink) {
            return write_xlsx_sheet(view, p.sheet_key, strings, no_pieces, cell_styles, row_styles, column_ranges,
                                    sink);
        });
        if (!st) return st;
    }
    if (auto st = streamed_entry(*zip, "xl/sharedStrings.xml", deflate, view.cancel_flag(),
                                 [&](CancellableWriter& sink) { return write_xlsx_shared_strings_from_index(sink, strings); });
        !st)
        return st;
    const std::string_view styles_text = styles->stylesheet ? std::string_view(*styles->stylesheet) : start_styles;
    if (auto st = checked_entry(*zip, "xl/styles.xml", styles_text, deflate); !st) return st;
    if (auto st = zip->finish(); !st) return st;
    if (sync)
        if (auto st = temp->sync(); !st) return st;
    if (auto st = temp->close_file(); !st) return st;

    KV_TRY(save_stop_check(view.cancel_flag(), kSaveCanceledBeforePublish));
    if (auto st = validate_xlsx_archive_before_publish(temp->path()); !st)
        return fail(FailureCode::General, "output validation failed: " + st.error().text());
    return publish_atomic_output(output_path, *temp);
}

}  // namespace korvane::writer
