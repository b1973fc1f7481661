// kvtool stream-read FILE [--sheet NAME] [--max-rows N] [--max-row-bytes N] [--max-columns N]
// Streams the rows of one worksheet through the stream reader's worker and channel, without
// Python: one JSON line per row, {"row": 3, "values": [{"type": "Integer", "value": 1}, ...]},
// then {"end": "eof"} (or "max_rows"), or {"error": "<text>"} when construction or reading
// fails.
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "json_out.hpp"
#include "kvtool.hpp"
#include "stream/stream_reader.hpp"

namespace korvane::kvtool {
namespace {

int stream_read(const Args& args) {
    if (args.empty()) return print_error("usage: stream-read FILE [--sheet NAME] [--max-rows N] [--max-row-bytes N] [--max-columns N]");
    stream::ReaderOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return print_error("missing value for " + a);
        const std::string& v = args[++i];
        if (a == "--sheet") {
            options.sheet = v;
            continue;
        }
        auto n = parse_u64(v);
        if (!n) return print_error("not a number: " + v);
        if (a == "--max-rows") options.max_rows = *n;
        else if (a == "--max-row-bytes") options.max_row_bytes = *n;
        else if (a == "--max-columns") options.max_columns = *n;
        else return print_error("unknown option " + a);
    }
    auto reader = stream::StreamReaderCore::open(args[0], options);
    if (!reader) return print_error(reader.error().text);

    std::string out;
    stream::StreamRow row;
    stream::StreamFailure failure;
    for (;;) {
        auto step = (*reader)->next(row, failure);
        if (step == stream::StreamReaderCore::Step::Row) {
            out += "{\"row\": ";
            append_uint(out, row.number);
            out += ", \"values\": [";
            for (size_t k = 0; k < row.values.size(); ++k) {
                if (k) out += ", ";
                json_value_object(out, row.values[k]);
            }
            out += "]}\n";
            flush_if_large(out);
            continue;
        }
        write_stdout(out);
        out.clear();
        if (step == stream::StreamReaderCore::Step::Failed) return print_error(failure.text);
        out += "{\"end\": ";
        json::append_string(out, (*reader)->termination_reason().value_or(""));
        out += "}";
        emit_line(out);
        return 0;
    }
}

}  // namespace

KVTOOL_COMMAND("stream-read", "FILE [--sheet NAME] [--max-rows N] [--max-row-bytes N] [--max-columns N]", stream_read);

}  // namespace korvane::kvtool
