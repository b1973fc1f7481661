/*
 * Turns the XML text of a comments part into cell coordinates and notes with their authors. Both
 * readers make one forward pass over the scanner's events and share one ref parser, so they agree
 * on which refs are usable. Notes are built up between the start and end of a comment, then sorted
 * and reduced to one per cell. An author is looked up by index when its comment closes, so the
 * author list has to stand ahead of the comments that use it.
 */
#include "reader/comments.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/numtext.hpp"
#include "base/unicode.hpp"
#include "xml/scanner.hpp"

namespace korvane::reader {

std::optional<CellCoord> comment_ref_cell(std::string_view ref) {
    return parse_a1_cell(unicode::trim(ref));
}

namespace {

std::optional<CellCoord> ref_of(const Ev& ev) {
    const Attr* a = ev.attr("ref");
    if (a == nullptr) return std::nullopt;
    return comment_ref_cell(a->value().view());
}

}  // namespace

std::vector<CellCoord> xlsx_comment_cells(std::string_view part_text) {
    // The ordered set sorts and drops repeats at once: refs B2, A1, B2 come out as A1, B2.
    std::set<CellCoord> cells;
    XmlIter it(part_text);
    while (const Ev* ev = it.next_ev()) {
        if (!ev->is_tag() || !ev->is("comment")) continue;
        if (auto cell = ref_of(*ev)) cells.insert(*cell);
    }
    return std::vector<CellCoord>(cells.begin(), cells.end());
}

std::vector<CommentNote> xlsx_comment_notes(std::string_view part_text) {
    std::vector<std::string> authors;
    std::string author;
    bool in_author = false;

    struct Open {
        CommentNote note;
        std::optional<uint64_t> author_id;
    };
    std::optional<Open> open;
    bool in_t = false;
    std::vector<CommentNote> notes;

    XmlIter it(part_text);
    while (const Ev* ev = it.next_ev()) {
        std::string_view name = ev->local();
        switch (ev->kind) {
            case Ev::Start:
            case Ev::Empty:
                if (name == "author") {
                    if (ev->kind == Ev::Start) {
                        author.clear();
                        in_author = true;
                    }
                } else if (name == "comment") {
                    // A comment with an unusable ref opens nothing; an open note stays open.
                    if (auto cell = ref_of(*ev)) {
                        Open o;
                        o.note.cell = *cell;
                        if (const Attr* id = ev->attr("authorId")) o.author_id = parse_u64(id->value().view());
                        open = std::move(o);
                        // The new note has replaced one that was still open; without this reset,
                        // text of an unclosed t would run into it.
                        in_t = false;
                    }
                } else if (name == "t" && ev->kind == Ev::Start) {
                    if (open) in_t = true;
                }
                break;
            case Ev::Text:
                if (in_author) ev->append_text(author);
                // Texts of several t elements in one comment are joined with nothing between them.
                if (in_t && open) ev->append_text(open->note.text);
                break;
            case Ev::End:
                if (name == "author") {
                    if (in_author) authors.push_back(std::move(author));
                    author.clear();
                    in_author = false;
                } else if (name == "t") {
                    in_t = false;
                } else if (name == "comment") {
                    if (open) {
                        // The id counts from 0 among the authors closed so far: with two of them,
                        // 1 picks the second and 2 leaves the author unset. The bound is tested
                        // before the id is narrowed to size_t.
                        if (open->author_id && *open->author_id < authors.size())
                            open->note.author = authors[static_cast<size_t>(*open->author_id)];
                        notes.push_back(std::move(open->note));
                        open.reset();
                    }
                    in_t = false;
                }
                break;
        }
    }

    // Stability matters here: unique keeps the first of each equal run, which is the earliest in
    // the document only if the sort has not reordered equal cells.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const CommentNote& a, const CommentNote& b) { return a.cell < b.cell; });
    auto last = std::unique(notes.begin(), notes.end(),
                            [](const CommentNote& a, const CommentNote& b) { return a.cell == b.cell; });
    notes.erase(last, notes.end());
    return notes;
}

}  // namespace korvane::reader
