// kvtool xml-events FILE...: the scanner's events of each file as one JSON line per file:
// {"file": ..., "failed": bool, "budget": null or the limit message, "events": [...]}.
// Events: ["S"|"M", name, [[key, value], ...], depth], ["E", name, depth],
// ["T"|"C", text, depth] (C for CDATA), values and texts decoded.
#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "kvtool.hpp"
#include "xml/limits.hpp"
#include "xml/scanner.hpp"

namespace korvane::kvtool {
namespace {

// Appends the events as comma-separated arrays without the outer brackets, which the caller adds.
// The text <a x="1">hi</a> starts with ["S", "a", [["x", "1"]], depth]. Name, attributes or text
// come from the switch, while the depth and the closing bracket are shared by all kinds after it.
void append_events(std::string& out, std::string_view text, bool& failed) {
    reader::XmlIter it(text);
    bool first = true;
    while (const reader::Ev* ev = it.next_ev()) {
        out += first ? "[" : ", [";
        first = false;
        switch (ev->kind) {
        case reader::Ev::Start:
        case reader::Ev::Empty: {
            out += ev->kind == reader::Ev::Start ? "\"S\", " : "\"M\", ";
            json::append_string(out, ev->name);
            out += ", [";
            for (size_t i = 0; i < ev->attrs.size(); ++i) {
                if (i > 0) out += ", ";
                out += '[';
                json::append_string(out, ev->attrs[i].key);
                out += ", ";
                json::append_string(out, ev->attrs[i].value().view());
                out += ']';
            }
            out += ']';
            break;
        }
        case reader::Ev::End:
            out += "\"E\", ";
            json::append_string(out, ev->name);
            break;
        case reader::Ev::Text:
            out += ev->cdata ? "\"C\", " : "\"T\", ";
            json::append_string(out, ev->text().view());
            break;
        }
        out += ", ";
        append_uint(out, ev->depth);
        out += ']';
    }
    // next_ev returns null at the end of the text and also after a failure, so only this query
    // tells the two apart. Events read before a failure stay in the output.
    failed = it.failed();
}

// Handles the files one after another and stops at the first one that cannot be read. Lines of
// earlier files have been written by then.
int cmd_xml_events(const Args& args) {
    if (args.empty()) return print_error("usage: xml-events FILE...");
    for (const std::string& path : args) {
        std::string text, error;
        if (!read_file(path, text, error)) return print_error(error);
        std::string out = "{\"file\": ";
        json::append_string(out, path);
        // Collected in a separate string because "failed" is printed ahead of the events but is
        // known only after the scan has run.
        std::string events = "[";
        bool failed = false;
        append_events(events, text, failed);
        events += ']';
        out += failed ? ", \"failed\": true" : ", \"failed\": false";
        out += ", \"budget\": ";
        // Independent of the scan above: a file can break a limit and still list its events.
        // Neither result changes the exit code.
        Status budget = reader::validate_xml_budget(path, text);
        if (budget) out += "null";
        else json::append_string(out, budget.error());
        out += ", \"events\": ";
        out += events;
        out += "}\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return 0;
}

}  // namespace

KVTOOL_COMMAND("xml-events", "FILE...  scanner events of each file as one JSON line", cmd_xml_events);

}  // namespace korvane::kvtool
