// kvtool xml-scan FILE [REPEAT]: scans the file REPEAT times (default 1) with the XML scanner,
// decoding every attribute value and text run as a consumer would, then validates it with the
// per-part XML limits (the validator drives its own scan), and prints the counts and the best
// seconds of each pass as JSON.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "kvtool.hpp"
#include "xml/limits.hpp"
#include "xml/scanner.hpp"

namespace korvane::kvtool {
namespace {

// Totals of one pass. decoded_bytes adds up the decoded attribute values and text runs, so it can
// differ from the size of the file.
struct Counts {
    uint64_t events = 0;
    uint64_t elements = 0;
    uint64_t attributes = 0;
    uint64_t decoded_bytes = 0;
    bool failed = false;
};

// Walks the whole text once. Calling value() and text() is what makes the decoding part of the
// measured time, so the calls must stay even if the sizes are not wanted. For <a x="1">hi</a> the
// result has 1 attribute and 1 + 2 = 3 decoded bytes.
Counts scan_once(std::string_view text) {
    Counts c;
    reader::XmlIter it(text);
    while (const reader::Ev* ev = it.next_ev()) {
        ++c.events;
        if (ev->is_tag()) {
            ++c.elements;
            for (const reader::Attr& a : ev->attrs) {
                ++c.attributes;
                c.decoded_bytes += a.value().size();
            }
        } else if (ev->kind == reader::Ev::Text) {
            c.decoded_bytes += ev->text().size();
        }
    }
    c.failed = it.failed();
    return c;
}

int cmd_xml_scan(const Args& args) {
    if (args.empty() || args.size() > 2) return print_error("usage: xml-scan FILE [REPEAT]");
    std::string text, error;
    if (!read_file(args[0], text, error)) return print_error(error);
    uint32_t repeat = 1;
    if (args.size() == 2) {
        auto r = parse_u32(args[1]);
        // Zero is refused because the loop would not run and the start values of the best times
        // would be printed as results.
        if (!r || *r == 0) return print_error("REPEAT must be a positive integer");
        repeat = *r;
    }
    using Clock = std::chrono::steady_clock;
    // Larger than any real pass, so the first pass always replaces both.
    double best_scan = 1e300, best_validate = 1e300;
    Counts counts;
    std::string budget = "ok";
    // Each pass works on the same text, so counts and budget are simply overwritten and the last
    // ones printed. Only the times are compared across passes, and the smallest is kept because
    // other load on the machine can only make a pass slower.
    for (uint32_t i = 0; i < repeat; ++i) {
        auto t0 = Clock::now();
        counts = scan_once(text);
        // Ends the scan and starts the validation, so the two times do not overlap. Building the
        // budget text happens after t2 and is not measured.
        auto t1 = Clock::now();
        Status s = reader::validate_xml_budget(args[0], text);
        auto t2 = Clock::now();
        // A broken limit is a result and not a failure of the command: its message goes into the
        // JSON and the exit code stays 0.
        budget = s ? std::string("ok") : s.error().text();
        best_scan = std::min(best_scan, std::chrono::duration<double>(t1 - t0).count());
        best_validate = std::min(best_validate, std::chrono::duration<double>(t2 - t1).count());
    }
    std::string out = "{\"bytes\": ";
    append_uint(out, text.size());
    out += ", \"events\": ";
    append_uint(out, counts.events);
    out += ", \"elements\": ";
    append_uint(out, counts.elements);
    out += ", \"attributes\": ";
    append_uint(out, counts.attributes);
    out += ", \"decoded_bytes\": ";
    append_uint(out, counts.decoded_bytes);
    out += counts.failed ? ", \"failed\": true" : ", \"failed\": false";
    out += ", \"budget\": ";
    json::append_string(out, budget);
    out += ", \"scan_seconds\": ";
    json::append_number(out, best_scan);
    out += ", \"validate_seconds\": ";
    json::append_number(out, best_validate);
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("xml-scan", "FILE [REPEAT]  scan and validate a file, print counts and seconds", cmd_xml_scan);

}  // namespace korvane::kvtool
