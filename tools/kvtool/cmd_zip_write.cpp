// kvtool zip-write: writes an archive through the ZIP writer from files on disk, for pytest
// checks against Python's zipfile and `unzip -t`.
//   --stored NAME=FILE, --deflate NAME=FILE (at --level, default 1), --stream NAME=FILE
//   (deflated, handed over in pieces), --stream-stored NAME=FILE, --copy-from SRC NAME
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "base/numtext.hpp"
#include "kvtool.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

namespace korvane::kvtool {
namespace {

// Arguments run left to right: args[0] is the output path and the rest are options, each followed
// by its value. Opening truncates an existing file before the first option is looked at.
int zip_write(const Args& args) {
    if (args.empty()) return print_error("usage: zip-write OUT.zip [entries]");
    int fd = ::open(args[0].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return print_error(zip::os_error_text(errno));
    auto writer = zip::ZipWriter::to_fd(fd);
    if (!writer) {
        ::close(fd);
        return print_error(writer.error());
    }
    int level = 1;
    std::map<std::string, std::unique_ptr<zip::ZipArchive>> sources;
    // Failures from here on go through fail_out so that fd is closed before the error is printed.
    auto fail_out = [&](const std::string& message) {
        ::close(fd);
        return print_error(message);
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) return fail_out("missing value for " + a);
        const std::string& v = args[++i];
        if (a == "--level") {
            auto n = parse_i64(v);
            if (!n) return fail_out("not a number: " + v);
            // The level holds for the options that follow it: in --deflate a=x --level 9 --deflate
            // b=y, a uses level 1 and b level 9.
            level = static_cast<int>(*n);
            continue;
        }
        if (a == "--copy-from") {
            if (i + 1 >= args.size()) return fail_out("missing entry name for --copy-from");
            const std::string& name = args[++i];
            // An archive is opened once per distinct path. operator[] inserts an empty pointer for
            // a new path, which the next test fills.
            auto& src = sources[v];
            if (!src) {
                auto opened = zip::ZipArchive::open_file(v);
                if (!opened) return fail_out(opened.error());
                src = std::make_unique<zip::ZipArchive>(std::move(*opened));
            }
            if (auto st = writer->copy_raw_entry(*src, name); !st) return fail_out(st.error());
            continue;
        }
        // The first '=' splits, so a=b=c means entry a from file b=c.
        size_t eq = v.find('=');
        if (eq == std::string::npos) return fail_out("expected NAME=FILE: " + v);
        std::string name = v.substr(0, eq), data, err;
        if (!read_file(v.substr(eq + 1), data, err)) return fail_out(err);
        zip::EntryOptions opt = zip::EntryOptions::deflated(level);
        if (a == "--stored" || a == "--stream-stored") opt = zip::EntryOptions::stored();
        Status st;
        if (a == "--stored" || a == "--deflate") {
            st = writer->add_entry(name, data, opt);
        } else if (a == "--stream" || a == "--stream-stored") {
            st = writer->begin_entry(name, opt);
            // Pieces are at most 1000 bytes: 2500 bytes go as 1000, 1000 and 500. An empty file
            // gets no write, just begin and end. A failed piece stops the loop and skips
            // end_entry.
            for (size_t k = 0; st && k < data.size(); k += 1000) st = writer->write(std::string_view(data).substr(k, 1000));
            if (st) st = writer->end_entry();
        } else {
            return fail_out("unknown option " + a);
        }
        if (!st) return fail_out(st.error());
    }
    if (auto st = writer->finish(); !st) return fail_out(st.error());
    uint64_t size = writer->bytes_written();
    // close can report a delayed write error, so its result decides success. fd must not be closed
    // again, hence print_error instead of fail_out.
    if (::close(fd) != 0) return print_error(zip::os_error_text(errno));
    std::printf("{\"ok\": true, \"bytes\": %llu}\n", static_cast<unsigned long long>(size));
    return 0;
}

}  // namespace

KVTOOL_COMMAND("zip-write",
               "OUT.zip [--level N] [--stored|--deflate|--stream|--stream-stored NAME=FILE]... [--copy-from SRC NAME]...",
               zip_write);

}  // namespace korvane::kvtool
