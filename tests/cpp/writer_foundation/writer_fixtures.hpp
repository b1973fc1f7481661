// Helpers of the writer tests: a sink that collects text, and worksheet rendering.
#pragma once
#include <atomic>
#include <string>

#include "writer/cancellable_writer.hpp"
#include "writer/fixture_view.hpp"
#include "writer/shared_strings_part.hpp"
#include "writer/worksheet_part.hpp"

namespace writer_test {

using namespace korvane;
using namespace korvane::writer;

// Collects every byte written; optionally sets a flag on the n-th write.
struct StringSink : ByteSink {
    std::string text;
    int writes = 0;
    int set_flag_after = -1;
    std::atomic<bool>* flag = nullptr;
    Result<size_t> write(std::string_view bytes) override {
        text.append(bytes);
        if (++writes == set_flag_after && flag) flag->store(true);
        return bytes.size();
    }
};

inline types::CellContent value(types::Variant v) { return types::CellContent(std::move(v)); }
inline types::CellContent formula(std::string f, types::Variant v = {}) {
    return types::CellContent(std::move(v), std::move(f));
}

// The worksheet part of the view's sheet, or "ERROR: message".
inline std::string sheet_xml(FixtureView& view, const std::string& key, const WorksheetSourcePieces& pieces = {}) {
    view.finish();
    auto strings = build_shared_string_index(view);
    StringSink sink;
    CancellableWriter w(sink, view.cancel_flag());
    auto st = write_xlsx_sheet(view, key, strings, pieces, nullptr, nullptr, nullptr, w);
    if (!st) return "ERROR: " + st.error().text();
    return sink.text;
}

// The sheetData element's inner lines of a worksheet text, and what lies between cols' end
// and sheetData.
inline std::string between(const std::string& text, const std::string& from, const std::string& to) {
    size_t a = text.find(from);
    if (a == std::string::npos) return "<missing " + from + ">";
    a += from.size();
    size_t b = text.find(to, a);
    if (b == std::string::npos) return "<missing " + to + ">";
    return text.substr(a, b - a);
}

}  // namespace writer_test
