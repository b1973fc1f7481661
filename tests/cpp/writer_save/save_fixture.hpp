// Helpers of the save tests: source packages written from (name, text) pairs, loaded into a
// workbook model, saved through the pipeline and read back entry by entry.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/workbook.hpp"
#include "writer/model_view.hpp"
#include "writer/save_pipeline.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::save_test {

namespace fs = std::filesystem;

// Ends in a slash: rel() appends the last segment of a relationship type to it, and sheet_xml()
// cuts the slash off to get the namespace that the r prefix stands for.
inline constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Carried entries of the source carry this date, so a raw copy is told from a written entry.
inline constexpr uint16_t kSourceDate = 0x5A8C;

using Parts = std::vector<std::pair<std::string, std::string>>;

// Takes only the last segment of the type, so a relationship outside this namespace, such as a VBA
// project, has to be written out in full. Nothing is escaped; the arguments must already be valid
// in an XML attribute.
inline std::string rel(const std::string& id, const std::string& type, const std::string& target,
                       bool external = false) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"" +
           (external ? " TargetMode=\"External\"" : "") + "/>";
}
inline std::string rels(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           body + "</Relationships>";
}

// The tail lands right after sheetData, so callers pass the elements that follow it in the order
// the worksheet is to hold them.
inline std::string sheet_xml(const std::string& data, const std::string& tail = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
           "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
           std::string(kRel).substr(0, std::strlen(kRel) - 1) + "\"><sheetData>" + data + "</sheetData>" + tail +
           "</worksheet>";
}

// Owns one folder for its whole life; the destructor removes it with its contents, so paths from
// file() are of use only while the object lives.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kv_save_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    // Sorted because directory iteration has no fixed order; tests compare the exact list to find
    // a temporary file left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Returns void because the ASSERT macros return from the function on failure. The archive must be
// finished before its bytes are taken, and the unnamed stream closes at the end of its statement,
// so the file is complete on return.
inline void write_package(const std::string& path, const Parts& parts) {
    zip::ZipWriter w = zip::ZipWriter::to_memory();
    zip::EntryOptions o = zip::EntryOptions::deflated(6);
    o.dos_date = kSourceDate;
    for (const auto& [name, data] : parts) ASSERT_TRUE(w.add_entry(name, data, o).has_value()) << name;
    ASSERT_TRUE(w.finish().has_value());
    std::ofstream(path, std::ios::binary) << w.take_bytes();
}

// Entries keep archive order, while text is looked up by name. Reading text[name] for an absent
// part adds an empty string, so a negative contains() check also passes when the whole part is
// absent.
struct Package {
    std::vector<zip::EntryInfo> entries;
    std::map<std::string, std::string> text;
    const zip::EntryInfo* find(const std::string& n) const {
        for (const auto& e : entries)
            if (e.name == n) return &e;
        return nullptr;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.name);
        return out;
    }
};

inline Package read_package(const std::string& path) {
    Package p;
    auto a = zip::ZipArchive::open_file(path);
    EXPECT_TRUE(a.has_value()) << path;
    if (!a) return p;
    p.entries = a->entries();
    for (size_t i = 0; i < p.entries.size(); ++i) {
        auto r = a->read_all(i);
        if (r) p.text[p.entries[i].name] = *r;
    }
    return p;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A source package written to a temporary folder and loaded into a workbook model.
struct LoadedPackage {
    TempDir dir;
    std::string source;
    model::Workbook wb;
    LoadedPackage(const Parts& parts, const std::string& name, uint8_t links = 0) {
        source = dir.file(name);
        write_package(source, parts);
        auto r = wb.load_workbook_file(source, links);
        EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().text());
    }
    Status save(const std::string& name, bool readback = false, const std::atomic<bool>* flag = nullptr) {
        writer::ModelView view(wb, flag);
        return writer::save_xlsx_impl(view, dir.file(name), false, readback);
    }
};

}  // namespace korvane::save_test
