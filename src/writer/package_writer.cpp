// Package writer for a workbook without a source package (see package_writer.hpp): the
// planning and writing steps of the save (save_steps.hpp) with nothing carried.
#include "writer/package_writer.hpp"

#include "writer/save_steps.hpp"
#include "writer/save_view.hpp"
#include "writer/workbook_parts.hpp"

namespace korvane::writer {

Status write_xlsx_package(const SaveView& view, const std::string& output_path, bool sync,
                          const std::optional<std::string>& source_stylesheet) {
    SaveContext ctx(view, output_path, sync, false);
    KV_TRY(save_stop_check(view.cancel_flag(), kSaveCanceled));
    KV_TRY(check_sheet_cell_counts(view));
    ctx.strings = build_shared_string_index(view);
    KV_TRY(check_shared_string_index(ctx.strings));
    ctx.source_styles = source_stylesheet;
    KV_TRY(plan_worksheets(ctx));
    KV_TRY(resolve_styles(ctx));
    KV_TRY(open_output(ctx));
    // Cached values written while results are pending are stale: the opening program recalculates.
    WorkbookPieces wb_pieces;
    if (view.results_pending()) wb_pieces.calc_pr = calc_pr_recalculating_on_load(std::nullopt);
    KV_TRY(write_package_head(ctx, build_xlsx_workbook(ctx.plans, wb_pieces)));
    KV_TRY(write_worksheets(ctx));
    KV_TRY(write_strings_and_styles(ctx));
    return publish_output(ctx);
}

}  // namespace korvane::writer
