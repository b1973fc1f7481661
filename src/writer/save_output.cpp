// The writing steps of the .xlsx/.xlsm save (see save_steps.hpp): the package's entries in
// their order, through the temporary file, the archive check and the publish.
#include <string>

#include "model/workbook.hpp"
#include "writer/archive_check.hpp"
#include "writer/cancellable_writer.hpp"
#include "writer/package_writer.hpp"
#include "writer/save_steps.hpp"
#include "writer/save_view.hpp"
#include "writer/style_tables.hpp"
#include "writer/text_util.hpp"

namespace korvane::writer {

// Carries one SaveContext through the save: this step puts the temporary file and the zip writer
// into it, the write steps add entries through that writer, and publish_output closes and checks
// the file before it takes the output path. The other steps dereference ctx.zip without a test, so
// this one must have succeeded first. A failing step returns its error at once and leaves the
// context as it stands.
Status open_output(SaveContext& ctx) {
    auto temp = create_atomic_output_temp(ctx.output_path);
    if (!temp) return fail(temp.error());
    ctx.temp = std::move(*temp);
    // The writer works on the descriptor of the file held in ctx.temp, so that file has to stay
    // open until publish_output has finished the archive.
    auto zip = zip::ZipWriter::to_fd(ctx.temp->fd());
    if (!zip) return fail(zip.error());
    ctx.zip.emplace(std::move(*zip));
    return {};
}

namespace {

const zip::EntryOptions kDeflate = zip::EntryOptions::deflated(1);

}  // namespace

// The content types and workbook relationships are built from ctx.plans before any sheet is
// written, so the plans must be final here: write_worksheets later takes its part names from the
// same list.
Status write_package_head(SaveContext& ctx, std::string_view workbook_xml) {
    zip::ZipWriter& zip = *ctx.zip;
    const CarriedParts& carried = ctx.carried;
    KV_TRY(checked_entry(zip, "[Content_Types].xml", build_content_types(ctx.plans, ctx.macro_output, carried.overrides),
                         kDeflate));
    KV_TRY(checked_entry(zip, "_rels/.rels", build_xlsx_root_rels(carried.root_rels), kDeflate));
    KV_TRY(checked_entry(zip, "xl/workbook.xml", workbook_xml, kDeflate));
    return checked_entry(zip, "xl/_rels/workbook.xml.rels",
                         build_xlsx_workbook_rels(ctx.plans, ctx.carries_vba, carried.workbook_rels), kDeflate);
}

Status write_worksheets(SaveContext& ctx) {
    const SaveView& view = ctx.view;
    const WorksheetSourcePieces no_pieces;
    for (size_t k = 0; k < ctx.plans.size(); ++k) {
        const auto& p = ctx.plans[k];
        // sheet_pieces may be shorter than plans: with three plans and two pieces, k = 2 gets the
        // empty no_pieces, which lives outside the loop because this is a reference.
        const WorksheetSourcePieces& pieces = k < ctx.sheet_pieces.size() ? ctx.sheet_pieces[k] : no_pieces;
        const auto [cell_styles, row_styles, column_ranges] = ctx.styles.for_sheet(p.sheet_key);
        const auto options =
            worksheet_prefers_stored_compression(view, p.sheet_key) ? zip::EntryOptions::stored() : kDeflate;
        KV_TRY(streamed_entry(*ctx.zip, p.part_name, options, view.cancel_flag(), [&](CancellableWriter& sink) {
            return write_xlsx_sheet(view, p.sheet_key, ctx.strings, pieces, cell_styles, row_styles, column_ranges,
                                    sink);
        }));
    }
    return {};
}

// Shares its conditions with write_carried_entries: strings_match and keep_source_styles skip a
// part here and have it copied raw there. A new stylesheet wins over both other style choices.
Status write_strings_and_styles(SaveContext& ctx) {
    if (!ctx.strings_match)
        KV_TRY(streamed_entry(*ctx.zip, "xl/sharedStrings.xml", kDeflate, ctx.view.cancel_flag(),
                              [&](CancellableWriter& sink) {
                                  return write_xlsx_shared_strings_from_index(sink, ctx.strings, &ctx.carried_strings);
                              }));
    // The source's styles part, when nothing changed it, goes out as a raw copy.
    if (ctx.styles.stylesheet) return checked_entry(*ctx.zip, "xl/styles.xml", *ctx.styles.stylesheet, kDeflate);
    if (!ctx.keep_source_styles) return checked_entry(*ctx.zip, "xl/styles.xml", ctx.start_styles, kDeflate);
    return {};
}

Status write_carried_entries(SaveContext& ctx) {
    zip::ZipWriter& zip = *ctx.zip;
    for (const auto& [name, bytes] : ctx.carried.edited) KV_TRY(checked_entry(zip, name, bytes, kDeflate));
    // Raw copies, compressed bytes and all.
    if (!ctx.archive) return {};
    if (ctx.strings_match) KV_TRY(zip.copy_raw_entry(*ctx.archive, "xl/sharedStrings.xml"));
    if (ctx.keep_source_styles) KV_TRY(zip.copy_raw_entry(*ctx.archive, "xl/styles.xml"));
    for (const auto& name : ctx.carried.raw_copies) KV_TRY(zip.copy_raw_entry(*ctx.archive, name));
    // Released only after the last raw copy, since each of them reads from it.
    ctx.archive.reset();
    return {};
}

Status publish_output(SaveContext& ctx) {
    TemporaryOutput& temp = *ctx.temp;
    // Writes the zip's closing directory, without which the checks below could not open the file.
    KV_TRY(ctx.zip->finish());
    // Has to precede close_file, as syncing needs the open descriptor.
    if (ctx.sync) KV_TRY(temp.sync());
    KV_TRY(temp.close_file());
    // The last look at the cancel flag here: a cancel raised during the checks below no longer
    // stops this function.
    KV_TRY(save_stop_check(ctx.view.cancel_flag(), kSaveCanceledBeforePublish));
    if (auto st = validate_xlsx_archive_before_publish(temp.path()); !st)
        return fail(FailureCode::General, "output validation failed: " + st.error().text());
    // Optional second check: loads the finished file into a throwaway workbook, gone again before
    // the publish.
    if (ctx.readback) {
        model::Workbook fresh;
        if (auto loaded = fresh.load_workbook_file(lossy_utf8(temp.path())); !loaded)
            return fail(FailureCode::General, "output readback validation failed: " + loaded.error().text());
    }
    return publish_atomic_output(ctx.output_path, temp);
}

}  // namespace korvane::writer
