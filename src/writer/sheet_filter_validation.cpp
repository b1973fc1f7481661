// autoFilter and dataValidations containers (see sheet_filter_validation.hpp).
#include "writer/sheet_filter_validation.hpp"

#include "reader/reader.hpp"
#include "xml/scanner.hpp"
#include "xml/spans.hpp"
#include "writer/save_view.hpp"

namespace korvane::writer {
namespace {

// Rebuilds two worksheet containers as text from the view's records: each record is rendered to
// its own XML, the pieces are joined in record order and the result is wrapped in a container. The
// filter path leaves the wrapping to the reader, while the validation path cuts the attributes out
// of the source tag itself. Both give nullopt when the view has nothing to write.
std::string_view trim_end_ascii(std::string_view s) {
    while (!s.empty() && reader::is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> resolve_autofilter_for_sheet(const SaveView& view, std::string_view sheet,
                                                        const std::optional<std::string_view>& source) {
    const reader::AutoFilterDef* filter = view.autofilter(sheet);
    if (!filter) return std::nullopt;
    std::string children;
    for (const auto& column : filter->columns) children += reader::filter_column_xml_for_save(column);
    return reader::rebuild_autofilter_container(source, reader::merge_rect_to_a1(filter->ref), children);
}

std::optional<std::string> resolve_data_validations_for_sheet(const SaveView& view, std::string_view sheet,
                                                              const std::optional<std::string_view>& source) {
    const auto* rules = view.validations(sheet);
    if (!rules || rules->empty()) return std::nullopt;
    std::string children;
    for (const auto& rule : *rules) children += reader::data_validation_xml_for_save(rule);

    constexpr std::string_view kPrefix = "<dataValidations";
    std::string_view attrs;
    // A source that does not start with this exact prefix is ignored: attrs stays empty and count
    // is the only attribute written.
    if (source && source->substr(0, kPrefix.size()) == kPrefix) {
        size_t gt = source->find('>');
        if (gt != std::string_view::npos && gt >= kPrefix.size()) {
            attrs = source->substr(kPrefix.size(), gt - kPrefix.size());
            std::string_view trimmed = trim_end_ascii(attrs);
            // A self-closed source tag leaves its slash in the cut, so ` count="2"/` is reduced to
            // ` count="2"`; otherwise the "/>" added below would follow a second slash.
            if (!trimmed.empty() && trimmed.back() == '/') attrs = trim_end_ascii(trimmed.substr(0, trimmed.size() - 1));
        }
    }
    std::string element = reader::with_attr(std::string(kPrefix) + std::string(attrs) + "/>", "count",
                                            std::to_string(rules->size()));
    // The element was closed only to give with_attr a complete tag; now it is reopened,
    // `<dataValidations count="2"/>` losing its "/>" before ">" and the rules follow. The view
    // points into element, which must stay unchanged until the return.
    std::string_view open = trim_end_ascii(element);
    if (open.size() >= 2 && open.substr(open.size() - 2) == "/>") open.remove_suffix(2);
    open = trim_end_ascii(open);
    return std::string(open) + ">" + children + "</dataValidations>";
}

}  // namespace korvane::writer
