// Queued edits of pivot cache definition parts: worksheet source, field captions and the
// refresh-on-load flag, one record per cache part.
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/workbook.hpp"
#include "types/a1.hpp"

namespace korvane::model {

namespace {

// Two texts for the same refusal, so that the caller learns whether a source edit or another cache
// edit lacked the loaded file.
constexpr std::string_view kSourceSource = "Pivot source edits require a loaded XLSX/XLSM workbook";
constexpr std::string_view kCacheSource = "Pivot cache edits require a loaded XLSX/XLSM workbook";

// Shared gate of the three setters, which run it before anything is queued. The loaded package is
// tested first, so without one the caller's own message wins even when the path is malformed too.
Status check_cache_target(const Workbook& wb, std::string_view source_message, std::string_view part) {
    if (!has_package_source(wb)) return fail(std::string(source_message));
    if (!part.starts_with("xl/pivotCache/") || !part.ends_with(".xml"))
        return fail("cache_part must be an xl/pivotCache/*.xml path");
    return {};
}

// Finds the part's record or starts an empty one, so that edits from separate calls gather under
// one key. The key string is built only on a miss. The reference points into the workbook's own
// map, so writing through it queues the edit.
PivotWorksheetSourceEdit& record(Workbook& wb, std::string_view part) {
    auto it = wb.pivot_cache_edits.find(part);
    if (it == wb.pivot_cache_edits.end())
        it = wb.pivot_cache_edits.emplace(std::string(part), PivotWorksheetSourceEdit{}).first;
    return it->second;
}

}  // namespace

Status set_pivot_worksheet_source(Workbook& wb, std::string_view part, const std::optional<std::string>& sheet,
                                  const std::optional<std::string>& reference) {
    KV_TRY(check_cache_target(wb, kSourceSource, part));
    if (sheet) {
        // Sheet names are limited to 31 characters (not bytes): a name of CJK characters that
        // the workbook can hold must be usable as a source.
        if (utf8::count(*sheet) > 31 || unicode::trim(*sheet).empty())
            return fail("Pivot worksheet source sheet must be 1..=31 bytes");
        if (has_control_char(*sheet)) return fail("Pivot worksheet source sheet contains a control character");
        if (!wb.has_sheet(Workbook::sheet_key(*sheet)))
            return fail("Pivot worksheet source sheet '" + *sheet + "' not found");
    }
    // Either field may come alone, but a call with neither would queue an edit that changes
    // nothing.
    if (!sheet && !reference) return fail("at least one Pivot worksheet source field is required");
    if (reference && (!text_ok(*reference, 1, 16384) || !types::parse_range_addr(*reference)))
        return fail("Pivot worksheet source ref must be a valid A1 range");
    // Assigns the whole record rather than two fields: captions and a refresh flag queued earlier
    // for this part are dropped. To keep them, set the source first and the others after it.
    record(wb, part) = PivotWorksheetSourceEdit{sheet, reference, {}, std::nullopt};
    return {};
}

Status set_pivot_cache_field_caption(Workbook& wb, std::string_view part, uint64_t field_index,
                                     std::string_view caption) {
    KV_TRY(check_cache_target(wb, kCacheSource, part));
    if (!text_ok(caption, 1, 16384))
        return fail("Pivot cache field caption must be 1..=16KiB and contain no control characters");
    // A second caption for the same index replaces the first; other indexes and the queued source
    // stay.
    record(wb, part).field_captions[field_index] = std::string(caption);
    return {};
}

Status set_pivot_cache_refresh_on_load(Workbook& wb, std::string_view part, bool enabled) {
    KV_TRY(check_cache_target(wb, kCacheSource, part));
    // Disabling is stored as well, which differs from a record whose flag was never set.
    record(wb, part).refresh_on_load = enabled;
    return {};
}

}  // namespace korvane::model
