/*
 * Works on part names as plain text, without an archive. One function folds "." and ".." out of a
 * path; the other two lead from a part to its relationships part and from there back to the folder
 * its targets start from.
 */
#include "reader/package_paths.hpp"

#include <vector>

namespace korvane::reader {

std::string normalize_part_path(std::string_view path) {
    std::vector<std::string_view> kept;
    size_t pos = 0;
    // The bound includes path.size(), so an empty path or a trailing '/' yields one last empty
    // segment, which is dropped.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view seg = path.substr(pos, slash - pos);
        // "xl/worksheets/../charts/c.xml" drops "worksheets" here and becomes "xl/charts/c.xml".
        if (seg == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!seg.empty() && seg != ".") {
            kept.push_back(seg);
        }
        pos = slash + 1;
    }
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out.append(kept[i]);
    }
    return out;
}

std::string part_rels_name(std::string_view part) {
    size_t slash = part.rfind('/');
    std::string out;
    if (slash == std::string_view::npos) {
        // 11 is the 6 characters of "_rels/" plus the 5 of ".rels".
        out.reserve(part.size() + 11);
        out += "_rels/";
        out.append(part);
    } else {
        out.reserve(part.size() + 12);
        out.append(part.substr(0, slash));
        out += "/_rels/";
        out.append(part.substr(slash + 1));
    }
    out += ".rels";
    return out;
}

std::string_view rels_target_dir(std::string_view rels_part) {
    size_t at = rels_part.rfind("/_rels/");
    if (at == std::string_view::npos) return {};
    return rels_part.substr(0, at + 1);
}

}  // namespace korvane::reader
