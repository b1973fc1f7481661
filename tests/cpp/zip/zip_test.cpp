/*
 * Checks the ZIP writer and reader against each other and against archives laid out by hand. The
 * writer tests fill a memory writer and a descriptor writer through the same lambda, reopen the
 * result with ZipArchive and compare names, sizes, CRCs and content, so a fault on either side can
 * show up as a mismatch. The reader tests start from bytes that craft::build or the test itself
 * puts together, with one declared field or byte range spoiled, and expect an exact error text or
 * prefix. Data comes from fixed seeds, which keeps sizes and failures repeatable between runs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "zip/zip_craft.hpp"
#include "zip/zip_reader.hpp"
#include "zip/zip_writer.hpp"

using korvane::zip::EntryOptions;
using korvane::zip::ZipArchive;
using korvane::zip::ZipWriter;

namespace {

// mt19937 gives the same sequence for a seed on every platform, so a seed and length name one
// fixed string. Seven letters need under 3 bits a byte, which leaves deflate something to gain
// without collapsing the data to almost nothing.
std::string noisy(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char('a' + rng() % 7);  // compressible but not trivially
    return s;
}

// Uses EXPECT because the ASSERT macros cannot sit in a function that returns a value. After a
// failed lookup or read it returns an empty string, so the caller's comparison still runs, with
// the real cause already recorded.
std::string read_entry(const ZipArchive& a, std::string_view name) {
    auto idx = a.index_of(name);
    EXPECT_TRUE(idx.has_value()) << name;
    if (!idx) return {};
    auto r = a.read_all(*idx);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
}

// Keeps only the path of a fresh, uniquely named file: the descriptor from mkstemp is closed at
// once and the tests open the path again themselves. The file is removed when the object leaves
// scope, also when an ASSERT returns early from the test.
struct TempFile {
    std::string path;
    TempFile() {
        char tmpl[] = "/tmp/korvane-zip-test-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        path = tmpl;
    }
    ~TempFile() { unlink(path.c_str()); }
};

}  // namespace

// Every way of writing an entry reads back with the same bytes, CRC and sizes, both from an
// in-memory archive and from one written through a descriptor (where a streamed entry's
// header is patched after its data was flushed).
TEST(ZipWriter, EntriesRoundTrip) {
    // 300,000 bytes written in steps of 7,777 make 39 writes, the last one of 4,474 bytes, so the
    // streamed cases end on a short piece.
    const std::string big = noisy(300000, 1);
    struct Case {
        const char* name;
        std::string data;
        EntryOptions opt;
        bool pieces;
    } cases[] = {
        {"stored.txt", "hello", EntryOptions::stored(), false},
        {"empty.xml", "", EntryOptions::deflated(1), false},
        {"xl/level1.xml", big, EntryOptions::deflated(1), false},
        {"xl/default.xml", big, EntryOptions::deflated(-1), false},
        {"xl/streamed-deflate.xml", big, EntryOptions::deflated(1), true},
        {"xl/streamed-stored.xml", big, EntryOptions::stored(), true},
        {"dir/\xc3\xbc\xc3\x9f.txt", "unicode name", EntryOptions::deflated(9), false},
    };
    // An ASSERT that fails in here returns from the lambda only; the test function goes on to open
    // whatever the writer produced.
    auto fill = [&](ZipWriter& w) {
        for (auto& c : cases) {
            if (!c.pieces) {
                ASSERT_TRUE(w.add_entry(c.name, c.data, c.opt));
                continue;
            }
            ASSERT_TRUE(w.begin_entry(c.name, c.opt));
            for (size_t i = 0; i < c.data.size(); i += 7777) ASSERT_TRUE(w.write(std::string_view(c.data).substr(i, 7777)));
            ASSERT_TRUE(w.end_entry());
        }
        ASSERT_TRUE(w.finish());
    };
    auto check = [&](const ZipArchive& a) {
        // Has to be an ASSERT: the loop below uses the archive's index to address cases, which
        // also fixes that entries come back in the order they were written.
        ASSERT_EQ(a.size(), std::size(cases));
        for (size_t i = 0; i < a.size(); ++i) {
            const auto& e = a.entry(i);
            EXPECT_EQ(e.name, cases[i].name);
            EXPECT_EQ(e.method, cases[i].opt.method);
            EXPECT_EQ(e.uncompressed_size, cases[i].data.size());
            EXPECT_EQ(e.crc32, korvane::zip::crc32(0, cases[i].data));
            // A DOS date keeps the day in its low five bits and the month in the next four, with
            // years counted from 1980: 0x21 is 1 << 5 | 1, 1 January 1980. A fixed stamp rather
            // than the clock keeps the output reproducible.
            EXPECT_EQ(e.dos_date, 0x21);
            EXPECT_EQ(e.dos_time, 0);
            // The upper 16 bits carry the Unix mode, here a regular file with permissions 644.
            EXPECT_EQ(e.external_attributes >> 16, 0100644u);
            EXPECT_EQ(read_entry(a, e.name), cases[i].data) << e.name;
        }
    };

    ZipWriter mem = ZipWriter::to_memory();
    fill(mem);
    auto a = ZipArchive::open_memory(mem.take_bytes());
    ASSERT_TRUE(a) << a.error();
    check(*a);

    TempFile tf;
    int fd = open(tf.path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    {
        // The inner block ends the writer's life before its descriptor is closed, and the file is
        // read back only after both.
        auto w = ZipWriter::to_fd(fd);
        ASSERT_TRUE(w) << w.error();
        fill(*w);
    }
    close(fd);
    auto b = ZipArchive::open_file(tf.path);
    ASSERT_TRUE(b) << b.error();
    check(*b);
}

// One writer goes through the whole sequence, so the test also shows that a refused call leaves it
// usable. The final count of two proves that neither the rejected names nor the refused "c" and
// "d" left an entry behind.
TEST(ZipWriter, RefusesMisuse) {
    ZipWriter w = ZipWriter::to_memory();
    ASSERT_TRUE(w.add_entry("a", "x"));
    EXPECT_EQ(w.add_entry("a", "y").error(), "ZIP archive already has an entry named a");
    EXPECT_EQ(w.add_entry("", "y").error(), "ZIP entry name is empty");
    // The byte 0xFF cannot occur anywhere in UTF-8.
    EXPECT_EQ(w.add_entry("bad\xff", "y").error(), "ZIP entry name is not valid UTF-8");
    EXPECT_FALSE(w.write("no entry open"));
    ASSERT_TRUE(w.begin_entry("b"));
    EXPECT_FALSE(w.begin_entry("c"));
    ASSERT_TRUE(w.finish());  // ends the open entry
    EXPECT_FALSE(w.add_entry("d", ""));
    auto a = ZipArchive::open_memory(w.take_bytes());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 2u);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The refusal comes when the writer is created, before any data could be sent that would later
    // need patching.
    EXPECT_FALSE(ZipWriter::to_fd(fds[1]));  // a pipe cannot take the header patches
    close(fds[0]);
    close(fds[1]);
}

// A patchable piece is overwritten after more data followed it (after that data was flushed
// to the file, for the descriptor writer): the entry reads back with the patched bytes and a
// CRC that covers them, whether the piece opens the entry or sits after compressed data.
TEST(ZipWriter, PatchablePieceReadsBackPatched) {
    // The piece is followed by 200,000 bytes before it is patched, and preceded by 100,000 in the
    // lead cases, so the patch position is neither near the end of the output nor always at the
    // entry's start.
    const std::string before = noisy(100000, 3), after = noisy(200000, 4);
    struct Case {
        const char* name;
        EntryOptions opt;
        bool lead;  // data before the piece
    } cases[] = {
        {"deflated-head.xml", EntryOptions::deflated(-1), false},
        {"deflated-middle.xml", EntryOptions::deflated(1), true},
        {"stored-middle.xml", EntryOptions::stored(), true},
    };
    auto fill = [&](ZipWriter& w) {
        for (auto& c : cases) {
            ASSERT_TRUE(w.begin_entry(c.name, c.opt));
            if (c.lead) {
                ASSERT_TRUE(w.write(before));
            }
            // The trailing spaces reserve room for the longer text: 16 characters plus 4 spaces
            // here, 19 plus 1 in the patch, 20 bytes both times.
            ASSERT_TRUE(w.write_patchable("<head ref=\"A1\"/>    "));
            EXPECT_EQ(w.write_patchable("x").error(), "ZIP writer: the entry already has a patchable piece");
            ASSERT_TRUE(w.write(after));
            // Refused for being 5 bytes instead of 20. The piece stays open after that, so the
            // patch of the right length on the next line still succeeds.
            EXPECT_EQ(w.patch_piece("short").error(), "ZIP writer: a patch must keep the piece's length");
            ASSERT_TRUE(w.patch_piece("<head ref=\"A1:C9\"/> "));
            ASSERT_TRUE(w.end_entry());
        }
        // Ending the entry closes its piece; even a patch of the correct length has nothing to
        // apply to now.
        EXPECT_EQ(w.patch_piece("<head ref=\"A1:C9\"/> ").error(), "ZIP writer: no patchable piece is open");
        ASSERT_TRUE(w.finish());
    };
    auto check = [&](const ZipArchive& a) {
        ASSERT_EQ(a.size(), std::size(cases));
        for (size_t i = 0; i < a.size(); ++i) {
            // The expected content holds the patched text, so a CRC taken over the placeholder
            // would not match.
            const std::string want = (cases[i].lead ? before : "") + "<head ref=\"A1:C9\"/> " + after;
            EXPECT_EQ(a.entry(i).crc32, korvane::zip::crc32(0, want)) << cases[i].name;
            EXPECT_EQ(read_entry(a, cases[i].name), want) << cases[i].name;
        }
    };
    ZipWriter mem = ZipWriter::to_memory();
    fill(mem);
    auto a = ZipArchive::open_memory(mem.take_bytes());
    ASSERT_TRUE(a) << a.error();
    check(*a);

    TempFile tf;
    int fd = open(tf.path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    {
        auto w = ZipWriter::to_fd(fd);
        ASSERT_TRUE(w) << w.error();
        fill(*w);
    }
    close(fd);
    auto b = ZipArchive::open_file(tf.path);
    ASSERT_TRUE(b) << b.error();
    check(*b);
}

// A large deflated entry is compressed in blocks, on several threads where the process may use
// them. The entry reads back whole whether it was written in one call or in pieces of any size,
// with a patchable piece or not; the archive's bytes do not depend on how the writes were split
// nor on the number of processors; and matches reach across block boundaries (a 20 KB pattern
// repeated over several megabytes compresses to little more than the pattern itself).
TEST(ZipWriter, LargeDeflatedEntriesCompressInBlocks) {
    std::string unit(20000, '\0');
    std::mt19937 rng(5);
    for (auto& c : unit) c = char(rng());  // incompressible alone: only the repeats compress
    // Whole copies are appended until 3,000,000 bytes are reached, which takes exactly 150 of
    // them.
    std::string repeated;
    while (repeated.size() < 3000000) repeated += unit;
    // 1,200,000 compressible bytes, then 35 copies of the unit and one byte more: 1,900,001 in
    // total, an odd length that ends just inside a repeat.
    const std::string mixed = noisy(1200000, 6) + repeated.substr(0, 700001);
    // Writes both entries with the given split and returns the archive's bytes. It reports through
    // EXPECT, since it returns a value, and therefore runs to its end even after a failure.
    auto build = [&](size_t piece_size, bool with_piece) {
        ZipWriter w = ZipWriter::to_memory();
        using Entry = std::tuple<const char*, const std::string*, int>;
        for (const auto& [name, data, level] : {Entry{"repeated.xml", &repeated, 1}, Entry{"mixed.xml", &mixed, -1}}) {
            EXPECT_TRUE(w.begin_entry(name, EntryOptions::deflated(level)));
            if (with_piece) {
                EXPECT_TRUE(w.write("<head>"));
                EXPECT_TRUE(w.write_patchable("<dim ref=\"A1\"/>   "));
            }
            // With npos as the piece size, substr takes the whole string and i becomes npos, which
            // ends the loop after a single write.
            for (size_t i = 0; i < data->size(); i += piece_size) {
                EXPECT_TRUE(w.write(std::string_view(*data).substr(i, piece_size)));
            }
            if (with_piece) {
                // Both texts are 18 bytes long; the placeholder makes up the difference with three
                // spaces.
                EXPECT_TRUE(w.patch_piece("<dim ref=\"A1:B2\"/>"));
            }
            EXPECT_TRUE(w.end_entry());
        }
        EXPECT_TRUE(w.finish());
        return w.take_bytes();
    };
    for (bool with_piece : {false, true}) {
        SCOPED_TRACE(with_piece ? "with a patchable piece" : "without a piece");
        const std::string whole = build(std::string::npos, with_piece);
        // 4,097 is one past a power of two, so its cuts drift across any power-of-two boundary,
        // while 262,144 is itself a power of two and its cuts stay on such boundaries when no head
        // comes first.
        EXPECT_EQ(build(4097, with_piece), whole);
        EXPECT_EQ(build(262144, with_piece), whole);
        auto a = ZipArchive::open_memory(whole);
        ASSERT_TRUE(a) << a.error();
        const std::string head = with_piece ? "<head><dim ref=\"A1:B2\"/>" : "";
        EXPECT_EQ(read_entry(*a, "repeated.xml"), head + repeated);
        EXPECT_EQ(read_entry(*a, "mixed.xml"), head + mixed);
        EXPECT_EQ(a->entry(0).crc32, korvane::zip::crc32(0, head + repeated));
        // The bound is 80,000 bytes for 3,000,000 of input. Deflate can look back 32 KB, so a copy
        // 20,000 bytes earlier is within reach, but only if a block may refer to data that
        // precedes it; otherwise it has to carry the random unit again.
        EXPECT_LT(a->entry(0).compressed_size, 4 * unit.size());  // each block alone: more than 12 units

        // The same archive from a process held to one processor (the blocks then compress on
        // the calling thread).
        cpu_set_t all, one;
        // Remembers the present mask, both to choose a permitted processor from it and to put it
        // back afterwards.
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        CPU_ZERO(&one);
        // Takes the lowest processor in the mask instead of assuming number 0, which a container
        // or taskset may have excluded.
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        const std::string single = build(100000, with_piece);
        // Restored before the comparison and before the next pass, which would otherwise build its
        // multi-processor archive on one processor. Since build() does not return early on a
        // failed check, this line is still reached then.
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(single, whole);
    }
}

// A raw copy keeps method, CRC, sizes, timestamp and the compressed bytes themselves.
TEST(ZipWriter, RawCopyKeepsStoredForm) {
    craft::Entry dated = craft::deflated("xl/media/blob.bin", noisy(5000, 2));
    std::string src_bytes = craft::build({dated, craft::stored("keep.txt", "plain")});
    auto src = ZipArchive::open_memory(src_bytes);
    ASSERT_TRUE(src);

    ZipWriter w = ZipWriter::to_memory();
    // An entry written first moves the copies to other offsets and indexes than in the source:
    // blob.bin is entry 0 there and entry 1 here. Hence the lookups by name below.
    ASSERT_TRUE(w.add_entry("first.xml", "<a/>"));
    ASSERT_TRUE(w.copy_raw_entry(*src, "xl/media/blob.bin"));
    ASSERT_TRUE(w.copy_raw_entry(*src, "keep.txt"));
    // A failed copy adds nothing, as the count of three entries confirms.
    EXPECT_EQ(w.copy_raw_entry(*src, "absent").error(), "specified file not found in archive");
    ASSERT_TRUE(w.finish());
    auto out = ZipArchive::open_memory(w.take_bytes());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 3u);
    for (std::string name : {"xl/media/blob.bin", "keep.txt"}) {
        const auto& s = src->entry(*src->index_of(name));
        const auto& d = out->entry(*out->index_of(name));
        EXPECT_EQ(d.method, s.method);
        EXPECT_EQ(d.crc32, s.crc32);
        EXPECT_EQ(d.compressed_size, s.compressed_size);
        EXPECT_EQ(d.uncompressed_size, s.uncompressed_size);
        EXPECT_EQ(d.dos_date, s.dos_date);
        // Comparing the raw bytes shows that the data was not inflated and compressed anew; the
        // next check shows that the copied headers still lead to the right content.
        EXPECT_EQ(*out->read_raw(*out->index_of(name)), *src->read_raw(*src->index_of(name)));
        EXPECT_EQ(read_entry(*out, name), read_entry(*src, name));
    }
}

TEST(ZipReader, DamagedEntriesFail) {
    const std::string text = noisy(20000, 3);
    // Each case spoils one declared field or the stored bytes and leaves the rest true. With csize
    // unset, craft::build declares the actual length of stored, so the halved or replaced data
    // still sits in a well-formed archive and only the entry itself is bad.
    struct Case {
        const char* what;
        craft::Entry entry;
        std::string message;
    } cases[] = {
        {"wrong CRC", [&] { auto e = craft::deflated("a.xml", text); e.crc = 1234; return e; }(),
         "ZIP entry failed its CRC-32 check: a.xml"},
        {"stored, wrong CRC", [&] { auto e = craft::stored("s", "abc"); e.crc = 7; return e; }(),
         "ZIP entry failed its CRC-32 check: s"},
        // Declared 10 bytes, inflates to 20000: stops on the eleventh byte.
        {"deflate overrun", [&] { auto e = craft::deflated("bomb.xml", text); e.usize = 10; return e; }(),
         "ZIP entry inflates beyond its declared size: bomb.xml (10 bytes declared)"},
        {"stored overrun", [&] { auto e = craft::stored("s2", "abcdef"); e.usize = 3; return e; }(),
         "ZIP entry inflates beyond its declared size: s2 (3 bytes declared)"},
        {"garbage deflate", [&] { auto e = craft::deflated("g", "x"); e.stored = std::string(40, '\xff'); e.csize.reset(); return e; }(),
         "invalid deflate data in ZIP entry: g"},
        {"cut deflate stream", [&] { auto e = craft::deflated("c", text); e.stored.resize(e.stored.size() / 2); e.csize.reset(); return e; }(),
         "invalid deflate data in ZIP entry: c"},
    };
    for (auto& c : cases) {
        auto a = ZipArchive::open_memory(craft::build({c.entry}));
        // Opening the archive and the entry must both succeed: these faults come to light only
        // while the data is being read.
        ASSERT_TRUE(a) << c.what;
        auto r = a->open_entry(size_t{0});
        ASSERT_TRUE(r) << c.what;
        std::string out;
        char buf[65536];
        std::string err;
        // Reads until an error or a read of zero bytes, which marks a normal end. In the second
        // case err stays empty and the message check fails, so damage that goes unnoticed is
        // caught too.
        for (;;) {
            auto n = r->read(buf, sizeof buf);
            if (!n) {
                err = n.error();
                break;
            }
            if (*n == 0) break;
            out.append(buf, *n);
        }
        EXPECT_EQ(err, c.message) << c.what;
        // Never more than the declared size is handed out.
        EXPECT_LE(out.size(), r->info().uncompressed_size) << c.what;
        // The failure sticks.
        EXPECT_FALSE(r->read(buf, sizeof buf)) << c.what;
    }
}

// Bit 0 of the flags marks an encrypted entry. Such entries do not keep the archive from opening;
// they are refused one by one when opened, and the ordinary entry beside them remains readable.
TEST(ZipReader, UnsupportedAndMissingEntries) {
    auto enc = craft::stored("secret", "x");
    enc.flags = 1;
    auto bz = craft::stored("bz", "x");
    bz.method = 12;
    auto a = ZipArchive::open_memory(craft::build({enc, bz, craft::stored("ok", "y")}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->open_entry(size_t{0}).error(), "unsupported ZIP archive: encrypted entries are not supported: secret");
    EXPECT_EQ(a->open_entry(size_t{1}).error(),
              "unsupported ZIP archive: compression method 12 is not supported: bz");
    EXPECT_EQ(a->open_entry(std::string_view("nope")).error(), "specified file not found in archive");
    EXPECT_EQ(*a->read_all(*a->index_of("ok")), "y");
}

TEST(ZipReader, RejectsDamagedDirectories) {
    // 188 bytes: two local entries of 36, two directory records of 47 and an end record of 22. The
    // cases below cut into this layout. Dropping 10 bytes leaves an incomplete end record, and
    // joining the first 40 bytes to the end record leaves it pointing at offset 72 of a 62-byte
    // file.
    std::string good = craft::build({craft::stored("a", "hello"), craft::stored("b", "world")});
    std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not a zip", std::string(1000, 'x')},
        {"cut before the end record", good.substr(0, good.size() - 10)},
        {"cut central directory", good.substr(0, 40) + good.substr(good.size() - 22)},
    };
    // Entry count larger than the directory can hold.
    std::string many = good;
    // The two entry counts lie 12 and 14 bytes before the end of the file. Changing their low
    // bytes turns 2 into 255, which would need at least 255 * 46 = 11,730 bytes of directory where
    // there are 94.
    many[many.size() - 12] = char(0xFF);
    many[many.size() - 14] = char(0xFF);
    cases.emplace_back("count too large", many);
    // Local header offset that points past the file: fails when the entry is opened.
    for (auto& [what, bytes] : cases) {
        auto a = ZipArchive::open_memory(bytes);
        ASSERT_FALSE(a) << what;
        EXPECT_TRUE(a.error().starts_with("invalid ZIP archive: ")) << what << ": " << a.error();
    }
    std::string bad_offset = good;
    size_t cd = bad_offset.find(std::string("PK\x01\x02", 4));
    // The local header offset takes bytes 42 to 45 of a directory record, low byte first. Entry
    // a's offset goes from 0 to 0x7F00007F, far past the end. The directory itself stays valid, so
    // the archive opens and entry b still reads.
    bad_offset[cd + 42] = char(0x7F);
    bad_offset[cd + 45] = char(0x7F);
    auto a = ZipArchive::open_memory(bad_offset);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->open_entry(size_t{0}).error().starts_with("invalid ZIP archive: "));
    EXPECT_EQ(*a->read_all(1), "world");

    auto missing = ZipArchive::open_file("/nonexistent/korvane.xlsx");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// An OLE compound document of 512-byte sectors: the header, then directory sectors chained 0 -> 2 -> ...
// through one allocation-table sector (sector 1), four 128-byte entries a sector holding the names.
std::string compound_document(const std::vector<std::string>& names) {
    // Rounds up to whole sectors: 3 names need one, 9 names need three.
    const size_t dir_sectors = (names.size() + 3) / 4;
    std::vector<uint32_t> dir_chain;
    // Skips sector 1, which holds the allocation table: three directory sectors are numbered 0, 2,
    // 3.
    for (size_t i = 0; i < dir_sectors; ++i) dir_chain.push_back(i == 0 ? 0 : uint32_t(i + 1));
    std::string out(512, '\0');
    const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    out.replace(0, 8, sig, 8);
    out[30] = 9;  // sector shift: 512-byte sectors
    out[48] = 0;  // first directory sector
    // The 109 slots run from byte 76 to the end of the header, 76 + 4 * 109 = 512. The first names
    // sector 1 as the allocation table and the others are marked unused. The explicit length keeps
    // the zero bytes of the first value.
    for (int k = 0; k < 109; ++k) out.replace(76 + 4 * k, 4, k == 0 ? std::string("\x01\0\0\0", 4) : "\xFF\xFF\xFF\xFF");
    std::vector<std::string> sectors(dir_sectors + 1, std::string(512, '\0'));
    for (size_t i = 0; i < names.size(); ++i) {
        // Follows the same numbering: name 5 goes to sector 2 at byte 128, name 8 to sector 3 at
        // byte 0.
        std::string& sec = sectors[i / 4 == 0 ? 0 : i / 4 + 1];
        size_t at = (i % 4) * 128;
        // Names are UTF-16, low byte first; the high bytes are already zero, so this works for
        // ASCII names only. The field is 64 bytes, terminator included, which limits a name to 31
        // characters.
        for (size_t c = 0; c < names[i].size(); ++c) sec[at + 2 * c] = names[i][c];
        // The length is counted in bytes with the terminator: "Workbook" gives 2 * 9 = 18.
        sec[at + 64] = char(2 * (names[i].size() + 1));
    }
    std::string& fat = sectors[1];
    auto put = [&](uint32_t index, uint32_t v) { for (int b = 0; b < 4; ++b) fat[4 * index + b] = char(v >> (8 * b)); };
    // Marks the 128 entries free first; the next lines then overwrite the table's own sector and
    // the directory chain. For nine names that gives 0 -> 2, 2 -> 3 and 3 -> end of chain.
    for (uint32_t i = 0; i < 128; ++i) put(i, 0xFFFFFFFF);
    put(1, 0xFFFFFFFD);
    for (size_t i = 0; i < dir_chain.size(); ++i) put(dir_chain[i], i + 1 < dir_chain.size() ? dir_chain[i + 1] : 0xFFFFFFFE);
    // Sectors are counted from after the header, so sector n starts at byte 512 * (n + 1).
    for (auto& sec : sectors) out += sec;
    return out;
}

// Files handed in by mistake say what they are: empty, text, a password-protected workbook (whose stream
// names may sit in a later directory sector) or an old binary workbook.
TEST(ZipReader, NamesWhatANonZipFileIs) {
    const std::string no_end = "invalid ZIP archive: end of central directory record not found";
    // In the nine-name case EncryptedPackage is in sector 3, so it is found only by following the
    // chain through sector 2. The literal "\x06" is kept apart from "DataSpaces" because D is a
    // hex digit and would be read as part of the escape.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"", "invalid ZIP archive: the file is empty"},
        {std::string("PK\x03\x04\x14\0\0\0", 8), no_end},
        {"Name,Amount\nWidget,12\n", no_end + "; the file holds plain text (such as CSV), not a workbook package"},
        {std::string("\x01\x02garbage", 9) + std::string(600, 'x'), no_end},
        {compound_document({"Root Entry", "EncryptionInfo", "EncryptedPackage"}),
         "not a ZIP archive: the file is a password-protected (encrypted) workbook; save it without a password to read it"},
        {compound_document({"Root Entry", "a", "b", "c", "d", "e", "f", "\x06" "DataSpaces", "EncryptedPackage"}),
         "not a ZIP archive: the file is a password-protected (encrypted) workbook; save it without a password to read it"},
        {compound_document({"Root Entry", "Workbook", "\x05" "SummaryInformation"}),
         "not a ZIP archive: the file is a workbook in the old binary .xls format; save it as .xlsx to read it"},
        {compound_document({"Root Entry", "WordDocument"}),
         "not a ZIP archive: the file is an OLE compound document (an old binary Office format), not a workbook package"},
    };
    for (auto& [bytes, text] : cases) {
        auto a = ZipArchive::open_memory(bytes);
        ASSERT_FALSE(a) << text;
        EXPECT_EQ(a.error(), text);
    }
}

// A ZIP64 archive: end record, locator and extended-information fields in the directory.
TEST(ZipReader, ReadsZip64Records) {
    std::string data = "zip64 content";
    std::string out;
    craft::put32(out, 0x04034b50);
    craft::put16(out, 45);
    craft::put16(out, 0);
    craft::put16(out, 0);
    craft::put16(out, 0);
    craft::put16(out, 0x21);
    uint32_t crc = korvane::zip::crc32(0, data);
    craft::put32(out, crc);
    // Both sizes are the ZIP64 marker and no extra field follows, so the real sizes can only come
    // from the directory.
    craft::put32(out, 0xFFFFFFFF);
    craft::put32(out, 0xFFFFFFFF);
    craft::put16(out, 1);
    craft::put16(out, 0);
    out += "z";
    out += data;
    uint64_t cd_off = out.size();
    std::string cd;
    craft::put32(cd, 0x02014b50);
    craft::put16(cd, 45);
    craft::put16(cd, 45);
    craft::put16(cd, 0);
    craft::put16(cd, 0);
    craft::put16(cd, 0);
    craft::put16(cd, 0x21);
    craft::put32(cd, crc);
    craft::put32(cd, 0xFFFFFFFF);
    craft::put32(cd, 0xFFFFFFFF);
    craft::put16(cd, 1);
    // Four bytes of tag and length plus three 64-bit values: 4 + 24 = 28.
    craft::put16(cd, 28);
    craft::put16(cd, 0);
    craft::put16(cd, 0);
    craft::put16(cd, 0);
    craft::put32(cd, 0);
    craft::put32(cd, 0xFFFFFFFF);
    cd += "z";
    craft::put16(cd, 1);
    craft::put16(cd, 24);
    // The order is fixed by the format: uncompressed size, compressed size, then local header
    // offset. Each is present because its 32-bit field above holds 0xFFFFFFFF.
    craft::put64(cd, data.size());
    craft::put64(cd, data.size());
    craft::put64(cd, 0);
    out += cd;
    uint64_t z64 = out.size();
    craft::put32(out, 0x06064b50);
    // Counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44 bytes.
    craft::put64(out, 44);
    craft::put16(out, 45);
    craft::put16(out, 45);
    craft::put32(out, 0);
    craft::put32(out, 0);
    craft::put64(out, 1);
    craft::put64(out, 1);
    craft::put64(out, cd.size());
    craft::put64(out, cd_off);
    // The locator has to stand directly before the ordinary end record; it gives the position of
    // the ZIP64 record, here 119.
    craft::put32(out, 0x07064b50);
    craft::put32(out, 0);
    craft::put64(out, z64);
    craft::put32(out, 1);
    craft::put32(out, 0x06054b50);
    // The counts, size and offset are all markers, so the directory can be found only through the
    // locator.
    craft::put16(out, 0xFFFF);
    craft::put16(out, 0xFFFF);
    craft::put16(out, 0xFFFF);
    craft::put16(out, 0xFFFF);
    craft::put32(out, 0xFFFFFFFF);
    craft::put32(out, 0xFFFFFFFF);
    craft::put16(out, 0);
    auto a = ZipArchive::open_memory(out);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ(a->entry(0).uncompressed_size, data.size());
    EXPECT_EQ(*a->read_all(0), data);

    // A declared size at the top of the 64-bit range still reads the bytes the entry holds,
    // and their CRC is checked.
    auto huge = craft::stored("huge", "abc");
    // craft::build now puts the sizes into the extra field, 2^64 - 1 uncompressed and 3
    // compressed. read_all therefore cannot use the declared size as a buffer size, and running
    // out of data before reaching it is not an error as long as the CRC matches.
    huge.usize = UINT64_MAX;
    auto huge_bad = huge;
    huge_bad.name = "huge-bad";
    huge_bad.crc = 1;
    auto empty_deflate = craft::deflated("empty", "");
    // Even empty input deflates to a few bytes, so this entry claims deflate with no stream at
    // all. It must read as empty rather than as damaged data.
    empty_deflate.stored.clear();
    auto b = ZipArchive::open_memory(craft::build({huge, huge_bad, empty_deflate}));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->entry(0).uncompressed_size, UINT64_MAX);
    EXPECT_EQ(*b->read_all(0), "abc");
    EXPECT_EQ(b->read_all(1).error(), "ZIP entry failed its CRC-32 check: huge-bad");
    EXPECT_EQ(*b->read_all(2), "");
}

TEST(ZipReader, NamesAndLookup) {
    auto cp437 = craft::stored(std::string("caf\x82.txt"), "x");  // 0x82 is é in code page 437
    auto flagged = craft::stored("caf\xc3\xa9-utf8.txt", "y");
    // Bit 11 declares the name to be UTF-8. The entry before lacks it, so its bytes are decoded as
    // code page 437, and both names come out as UTF-8.
    flagged.flags = 0x0800;
    auto a = ZipArchive::open_memory(
        craft::build({cp437, flagged, craft::stored("dup", "first"), craft::stored("dup", "second"),
                      craft::stored("folder/", "")}));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->entry(0).name, "caf\xc3\xa9.txt");
    EXPECT_EQ(a->entry(1).name, "caf\xc3\xa9-utf8.txt");
    EXPECT_EQ(*a->read_all(*a->index_of("dup")), "second");  // the later entry of a name
    // Lookup is case-sensitive.
    EXPECT_FALSE(a->index_of("DUP"));
    // craft::build gives each entry the same regular-file mode, so only the trailing slash of the
    // name can mark this one as a directory.
    EXPECT_TRUE(a->entry(4).is_dir());
    EXPECT_FALSE(a->entry(2).is_dir());
}
