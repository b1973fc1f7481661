// kvtool zip-guard: opens an archive, runs the read guard under the given budget and reads
// the named entries, printing the outcome as JSON. Used by the pytest checks of the guard.
#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "base/numtext.hpp"
#include "kvtool.hpp"
#include "reader/reader.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::kvtool {
namespace {

// Writes one record with either length and checksum or an error. The CRC-32 lets a test compare
// the content without the entry itself being printed.
void append_read(std::string& out, std::string_view kind, std::string_view name, const Result<std::string>& r) {
    out += "{\"kind\": ";
    json::append_string(out, kind);
    out += ", \"name\": ";
    json::append_string(out, name);
    if (r) {
        out += ", \"length\": ";
        append_uint(out, r->size());
        out += ", \"crc32\": ";
        append_uint(out, zip::crc32(0, *r));
    } else {
        out += ", \"error\": ";
        json::append_string(out, r.error());
    }
    out += "}";
}

// Parses all options first, then builds the budget, opens the archive, runs the guard over it and
// only then does the reads. Failures up to and including the guard end the command through
// print_error; a failed read afterwards is reported in its own record.
int zip_guard(const Args& args) {
    if (args.empty()) return print_error("usage: zip-guard FILE [options]");
    const std::string& path = args[0];
    reader::ReadOptions options;
    std::vector<std::pair<std::string, std::string>> reads;  // (kind, name)
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i onto it, so the loop does not treat the value as an
        // option. It returns nullopt when the option is the last argument.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        // Handled before value() is called because this option has no value and would otherwise
        // swallow the next argument. The flag is already set when the budget is made from the
        // options.
        if (a == "--cancel") {
            options.cancellation = reader::make_cancel_flag();
            options.cancellation->store(true);
            continue;
        }
        auto v = value();
        if (!v) return print_error("missing value for " + a);
        if (a == "--max-work-units" || a == "--timeout-ms") {
            auto n = parse_u64(*v);
            if (!n) return print_error("not a number: " + *v);
            (a == "--max-work-units" ? options.max_work_units : options.timeout_ms) = *n;
        } else if (a == "--read" || a == "--read-xml" || a == "--read-stream" || a == "--read-raw" || a == "--copy-raw") {
            // Only queued here, so a limit given after a read option still applies to it.
            // substr(2) drops the dashes: "--read-xml" is stored as "read-xml", the form that the
            // read loop compares and prints.
            reads.emplace_back(a.substr(2), *v);
        } else {
            return print_error("unknown option " + a);
        }
    }
    if (auto st = options.validate(); !st) return print_error(st.error());
    reader::ReadBudget budget = reader::ReadBudget::from_options(options);
    if (auto st = budget.check(); !st) return print_error(st.error());
    auto archive = zip::ZipArchive::open_file(path);
    if (!archive) return print_error(archive.error());
    if (auto st = reader::validate_zip_archive_with_budget(*archive, budget); !st) return print_error(st.error());

    std::string out = "{\"ok\": true, \"entries\": ";
    append_uint(out, archive->size());
    out += ", \"work_used\": ";
    // Written before the reads run, so the number covers the work up to the end of the guard and
    // not what the reads below add to the same budget.
    append_uint(out, budget.work_used);
    out += ", \"reads\": [";
    bool first = true;
    for (auto& [kind, name] : reads) {
        if (!first) out += ", ";
        first = false;
        Result<std::string> r;
        if (kind == "read") {
            // This read and the "read-xml" one draw on the budget that the guard has already used,
            // so the order of the options can matter when it is tight. The "read-stream" read is
            // given no budget.
            r = reader::zip_read_text_unvalidated_with_budget(*archive, name, budget);
        } else if (kind == "read-xml") {
            r = reader::zip_read_text_with_budget(*archive, name, budget);
        } else if (kind == "read-stream") {
            r = reader::zip_read_text_for_stream(*archive, name);
        } else if (kind == "read-raw") {
            // Goes by the path and not by the open archive. The result has two layers: an error,
            // or an optional that is empty when the entry does not exist. The absent case is
            // reported as the error text "(absent)".
            auto got = reader::read_raw_zip_entry_if_present(path, name);
            if (!got)
                r = fail(got.error());
            else if (!got->has_value())
                r = fail("(absent)");
            else
                r = std::move(**got);
        } else {
            // Reached only by "copy-raw", since the option parser lets no other kind through. A
            // new read option needs its own branch above, or it would end up here.
            std::string buf;
            auto st = reader::copy_raw_zip_entry(*archive, name, buf);
            if (st)
                r = std::move(buf);
            else
                r = fail(st.error());
        }
        append_read(out, kind, name, r);
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

KVTOOL_COMMAND("zip-guard",
               "FILE [--max-work-units N] [--timeout-ms N] [--cancel] [--read|--read-xml|--read-stream|--read-raw|"
               "--copy-raw NAME]...",
               zip_guard);

}  // namespace korvane::kvtool
