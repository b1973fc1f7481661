/*
 * Opens a ZIP archive from a file, a descriptor or memory and hands out its entries, inflated or
 * raw. The open functions wrap their input in a ByteSource, and open_source finds the end record,
 * loads the central directory and builds the entry list and name index that later lookups use.
 * Entry data is located when it is asked for, by data_offset, which reads the local header.
 * Decoding then runs in EntryReader::State, which pulls compressed bytes, counts output and checks
 * the CRC at the end. Damaged input comes back as a failed Result, while a bad entry index throws.
 */
#include "zip/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/utf8.hpp"
#include "zip/zip_format.hpp"

namespace korvane::zip {

std::string os_error_text(int err) {
    // strerror_r: the text of an unknown number goes to this call's own buffer (std::strerror
    // writes it to one the whole process shares).
    char buf[256];
    // Uses the pointer that the GNU strerror_r returns, because the text may be a static string
    // and buf may stay unwritten.
    std::string out = ::strerror_r(err, buf, sizeof buf);
    out += " (os error ";
    out += std::to_string(err);
    out += ")";
    return out;
}

// Continues a running checksum: pass 0 to start and the previous result for each further piece.
// Empty data returns crc unchanged.
uint32_t crc32(uint32_t crc, std::string_view data) {
    uLong c = crc;
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        // zlib takes a 32-bit length, so longer data goes in pieces of at most 1 GiB.
        uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
        c = ::crc32(c, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(c);
}

// Decided from the decoded name alone. A trailing backslash counts as well as a slash, and an
// empty name is not a directory.
bool EntryInfo::is_dir() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

namespace {

// Upper bound for the compressed input buffer and for the pieces that read_all and read_raw work
// in.
constexpr size_t kChunk = 65536;
// A central directory larger than this is refused: it bounds the memory that opening a
// hostile archive can take (a genuine package's directory is a few hundred kilobytes).
constexpr uint64_t kMaxCentralDirectory = 32ULL << 20;

// Owns the descriptor and closes it on destruction. The size is the one taken at opening, so a
// file that shrinks later shows up as a short read, which read_exact and State::read turn into an
// error.
class FdSource final : public ByteSource {
public:
    FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FdSource() override { ::close(fd_); }
    uint64_t size() const override { return size_; }
    // Repeats pread until n bytes are in or the file ends, so a short count means end of file and
    // not a partial read. pread takes its offset as an argument and leaves the file position
    // alone, so several entry readers can share one descriptor.
    Result<size_t> read_at(uint64_t offset, char* buf, size_t n) const override {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return got;
    }

private:
    int fd_;
    uint64_t size_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    Result<size_t> read_at(uint64_t offset, char* buf, size_t n) const override {
        // Must come before the subtraction below, which would wrap for an offset past the end.
        if (offset >= bytes_.size()) return size_t{0};
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - offset));
        std::memcpy(buf, bytes_.data() + offset, take);
        return take;
    }

private:
    std::string bytes_;
};

std::unexpected<Failure> invalid(std::string_view what) {
    return fail("invalid ZIP archive: " + std::string(what));
}

// Reads exactly n bytes at offset or fails as a damaged archive.
Status read_exact(const ByteSource& src, uint64_t offset, char* buf, size_t n, std::string_view what) {
    // Compares by subtraction, since offset + n could wrap around for offsets taken from a damaged
    // archive. A range beyond the source is reported with the caller's text before anything is
    // read.
    if (offset > src.size() || n > src.size() - offset) return invalid(what);
    auto got = src.read_at(offset, buf, n);
    if (!got) return fail(got.error());
    if (*got != n) return invalid(what);
    return {};
}

// Code page 437, the encoding of entry names without the UTF-8 flag, upper half.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Names with the UTF-8 flag are passed on as they are, without validation, and so are pure ASCII
// names. In other names each high byte goes through the table: 0x81 is index 1 and gives U+00FC.
std::string decode_name(std::string_view raw, bool utf8_flag) {
    if (utf8_flag) return std::string(raw);
    bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (char c : raw) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out.push_back(c);
        else
            utf8::append(out, kCp437High[b - 0x80]);
    }
    return out;
}


// Says what a file without a ZIP end record is, for the files users hand in by mistake: an empty
// file, an OLE compound document (what Office writes for a password-protected workbook and for the
// old binary .xls format) or plain text such as CSV. Anything else keeps the end record's text.
std::string describe_non_zip(const ByteSource& src) {
    const std::string no_end = "invalid ZIP archive: end of central directory record not found";
    const uint64_t size = src.size();
    if (size == 0) return "invalid ZIP archive: the file is empty";
    std::string head(static_cast<size_t>(std::min<uint64_t>(size, 512)), '\0');
    auto got = src.read_at(0, head.data(), head.size());
    // A failed or short read here is not reported by itself; the general message stands in for it.
    if (!got || *got != head.size()) return no_end;
    static constexpr char kCfbSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    // A compound file has a header of 512 bytes, so shorter input cannot be one and falls through
    // to the text test. The fields read below all lie inside these 512 bytes.
    if (head.size() == 512 && std::memcmp(head.data(), kCfbSignature, 8) == 0) {
        // Walk the directory's sector chain through the first 109 allocation-table sectors that the
        // header lists (files up to several gigabytes) and collect the stream names.
        const uint16_t shift = get16(head.data() + 30);
        bool encrypted = false, binary_workbook = false;
        // Sectors of 512 or 4096 bytes are accepted. Another shift skips the walk, which also
        // keeps a damaged header from causing a huge buffer or an invalid shift, and the generic
        // compound document message results.
        if (shift == 9 || shift == 12) {
            const uint64_t sector = uint64_t{1} << shift;
            const uint64_t per_fat = sector / 4;
            auto read32 = [&](uint64_t off) -> std::optional<uint32_t> {
                char b[4];
                auto n = src.read_at(off, b, 4);
                if (!n || *n != 4) return std::nullopt;
                return get32(b);
            };
            uint32_t s = get32(head.data() + 48);
            std::string dir(static_cast<size_t>(sector), '\0');
            // The limit of 256 sectors ends the walk even if a damaged chain loops. Values from
            // 0xFFFFFFFA up are markers, such as end of chain, and not sector numbers.
            for (int walked = 0; walked < 256 && s < 0xFFFFFFFAu; ++walked) {
                // The header takes the place of one sector, so sector 0 starts at 1 << shift.
                const uint64_t off = (uint64_t{s} + 1) << shift;
                auto n = src.read_at(off, dir.data(), dir.size());
                if (!n || *n != dir.size()) break;
                for (uint64_t e = 0; e + 128 <= sector; e += 128) {
                    const char* ent = dir.data() + e;
                    // The name field is 64 bytes of UTF-16 and its length is given in bytes.
                    // Clamping to 64 keeps the loop inside the field when the stored length is
                    // wrong.
                    uint16_t name_bytes = std::min<uint16_t>(get16(ent + 64), 64);
                    std::string name;
                    for (uint16_t k = 0; k + 1 < name_bytes; k += 2) {
                        uint16_t u = get16(ent + k);
                        if (u == 0) break;
                        // Non-ASCII units become '?', which is enough because the names compared
                        // below are pure ASCII.
                        name += u < 0x80 ? static_cast<char>(u) : '?';
                    }
                    if (name == "EncryptedPackage" || name == "EncryptionInfo") encrypted = true;
                    if (name == "Workbook" || name == "Book") binary_workbook = true;
                }
                // Finds the chain's next sector in the allocation table. With 512-byte sectors
                // per_fat is 128, so sector 300 has fat_index 2 and slot 44: the header bytes at
                // 84 name the table sector, and the next number is read 176 bytes into it.
                const uint64_t fat_index = s / per_fat;
                if (fat_index >= 109) break;
                auto fat_sector = read32(76 + fat_index * 4);
                if (!fat_sector || *fat_sector >= 0xFFFFFFFAu) break;
                auto next = read32(((uint64_t{*fat_sector} + 1) << shift) + (s % per_fat) * 4);
                if (!next) break;
                s = *next;
            }
        }
        // Tested before the workbook flag, so a file with streams of both kinds is reported as
        // encrypted.
        if (encrypted)
            return "not a ZIP archive: the file is a password-protected (encrypted) workbook; save it without a "
                   "password to read it";
        if (binary_workbook)
            return "not a ZIP archive: the file is a workbook in the old binary .xls format; save it as .xlsx to "
                   "read it";
        return "not a ZIP archive: the file is an OLE compound document (an old binary Office format), not a "
               "workbook package";
    }
    // Text: no NUL byte and no control character other than tab, line feed, carriage return and form feed
    // in the first bytes (bytes of 0x80 and above pass, so UTF-8 and Latin-1 text count).
    bool text = std::all_of(head.begin(), head.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u >= 0x20 || u == '\t' || u == '\n' || u == '\r' || u == '\f';
    });
    if (text) return no_end + "; the file holds plain text (such as CSV), not a workbook package";
    return no_end;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// EntryReader

struct EntryReader::State {
    std::shared_ptr<const ByteSource> src;
    EntryInfo info;
    uint64_t data_offset = 0;
    uint64_t in_pos = 0;  // compressed bytes fetched from the source
    uint64_t produced = 0;
    uint32_t crc = 0;
    bool deflate = false;
    bool z_ready = false;
    bool stream_end = false;
    bool done = false;
    std::string error;  // sticky failure
    z_stream z{};
    std::vector<char> inbuf;

    ~State() {
        // inflateEnd may run only on a stream that inflateInit2 has set up, which z_ready records.
        if (z_ready) inflateEnd(&z);
    }

    // Stores the message so that later reads fail the same way and do not resume from a
    // half-advanced stream.
    Result<size_t> fail_with(std::string message) {
        error = std::move(message);
        return fail(error);
    }

    std::string overrun_text() const {
        return "ZIP entry inflates beyond its declared size: " + info.name + " (" +
               std::to_string(info.uncompressed_size) + " bytes declared)";
    }

    // Reached when no data is left. It runs before the first zero-byte result for a non-empty
    // request, so a caller that reads to that point knows the CRC matched.
    Result<size_t> finish() {
        if (crc != info.crc32) return fail_with("ZIP entry failed its CRC-32 check: " + info.name);
        done = true;
        return size_t{0};
    }

    // Returns up to n bytes, often fewer. For n above 0, a result of 0 means the end. A request
    // for 0 bytes returns 0 without reaching the CRC check, so it says nothing about the end.
    Result<size_t> read(char* buf, size_t n) {
        if (!error.empty()) return fail(error);
        if (done || n == 0) return size_t{0};
        // Keeps the count within zlib's 32-bit avail_out.
        n = std::min<size_t>(n, 1u << 30);
        // Room up to the declared size plus one byte, so an overrun shows on that byte.
        uint64_t left_declared = info.uncompressed_size - produced;
        // With 100 bytes declared and 100 produced, room is 1: one more byte is asked for, and if
        // it arrives the total of 101 fails the check below. The UINT64_MAX case keeps the
        // addition from wrapping to 0.
        uint64_t room = left_declared == UINT64_MAX ? UINT64_MAX : left_declared + 1;
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, room));
        size_t got = 0;
        if (!deflate) {
            uint64_t left = info.compressed_size - in_pos;
            // The read that delivers the last stored byte does not finish the entry; the next one
            // does.
            if (left == 0) return finish();
            size_t take = static_cast<size_t>(std::min<uint64_t>(want, left));
            auto r = src->read_at(data_offset + in_pos, buf, take);
            if (!r) return fail_with(r.error());
            if (*r != take) return fail_with("invalid ZIP archive: entry data is truncated: " + info.name);
            in_pos += take;
            got = take;
        } else {
            if (stream_end) return finish();
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = static_cast<uInt>(want);
            while (z.avail_out > 0 && !stream_end) {
                // Refills only after zlib has used up its input, because next_in points into inbuf
                // and an earlier refill would overwrite unread bytes. inflate is still called when
                // nothing is left to fetch, since it may hold pending output.
                if (z.avail_in == 0 && in_pos < info.compressed_size) {
                    size_t take = static_cast<size_t>(std::min<uint64_t>(inbuf.size(), info.compressed_size - in_pos));
                    auto r = src->read_at(data_offset + in_pos, inbuf.data(), take);
                    if (!r) return fail_with(r.error());
                    if (*r != take) return fail_with("invalid ZIP archive: entry data is truncated: " + info.name);
                    in_pos += take;
                    z.next_in = reinterpret_cast<Bytef*>(inbuf.data());
                    z.avail_in = static_cast<uInt>(take);
                }
                uInt before = z.avail_out;
                int rc = inflate(&z, Z_NO_FLUSH);
                // Z_BUF_ERROR means only that this call could make no progress, so it is not fatal
                // here. The test after it tells a truncated stream apart.
                if (rc == Z_STREAM_END)
                    stream_end = true;
                else if (rc != Z_OK && rc != Z_BUF_ERROR)
                    return fail_with("invalid deflate data in ZIP entry: " + info.name);
                // No progress and no input left: the compressed data ends inside the stream.
                if (z.avail_out == before && !stream_end && z.avail_in == 0 && in_pos >= info.compressed_size)
                    return fail_with("invalid deflate data in ZIP entry: " + info.name);
                // Hand out what we have rather than wait for a full buffer.
                if (z.avail_out < before) break;
            }
            got = want - z.avail_out;
            // The stream can end without yielding a byte in this call. Returning a plain 0 then
            // would report the end before the CRC was checked.
            if (got == 0 && stream_end) return finish();
        }
        // Checked before the counters move, so produced never exceeds the declared size and the
        // subtraction at the top of read cannot wrap.
        if (produced + got > info.uncompressed_size) return fail_with(overrun_text());
        produced += got;
        crc = crc32(crc, std::string_view(buf, got));
        return got;
    }
};

EntryReader::EntryReader(std::unique_ptr<State> s) : state_(std::move(s)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
EntryReader::~EntryReader() = default;

// These three use state_ unchecked, so they must not be called on a reader that has been moved
// from.
Result<size_t> EntryReader::read(char* buf, size_t n) { return state_->read(buf, n); }
const EntryInfo& EntryReader::info() const { return state_->info; }
uint64_t EntryReader::produced() const { return state_->produced; }

// ---------------------------------------------------------------------------------------------
// ZipArchive

struct ZipArchive::Impl {
    std::shared_ptr<const ByteSource> src;
    std::vector<EntryInfo> entries;
    std::unordered_map<std::string, size_t> by_name;
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open_file(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail_os(errno, os_error_text(errno));
    return open_fd(fd);
}

// Takes over fd: it is closed on both error returns below, and otherwise belongs to the FdSource.
Result<ZipArchive> ZipArchive::open_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return fail_os(err, os_error_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail_os(EISDIR, os_error_text(EISDIR));
    }
    return open_source(std::make_shared<FdSource>(fd, static_cast<uint64_t>(st.st_size)));
}

Result<ZipArchive> ZipArchive::open_memory(std::string bytes) {
    return open_source(std::make_shared<MemorySource>(std::move(bytes)));
}

// Works from the end of the file backwards: end record, optional ZIP64 record, then the central
// directory. Offsets, sizes and counts from the archive are checked against known bounds before
// they are used to read or allocate.
Result<ZipArchive> ZipArchive::open_source(std::shared_ptr<const ByteSource> source) {
    const ByteSource& src = *source;
    const uint64_t file_size = src.size();
    // Too short for even an end record, and tail.size() - kEocdSize below would wrap.
    if (file_size < kEocdSize) return fail(describe_non_zip(src));

    // The end record sits at the end, followed by a comment of at most 65535 bytes.
    const uint64_t tail_len = std::min<uint64_t>(file_size, kEocdSize + 65535);
    const uint64_t tail_start = file_size - tail_len;
    std::string tail(static_cast<size_t>(tail_len), '\0');
    if (auto st = read_exact(src, tail_start, tail.data(), tail.size(), "cannot read the end record"); !st)
        return fail(st.error());
    std::optional<uint64_t> eocd_pos;
    // Searches backwards, so the last acceptable record wins. With a tail of 1000 bytes the first
    // position tried is 978, and a tail of just 22 bytes tries position 0.
    for (size_t p = tail.size() - kEocdSize + 1; p-- > 0;) {
        if (get32(tail.data() + p) != kSigEocd) continue;
        uint16_t comment_len = get16(tail.data() + p + 20);
        // Drops a chance signature whose comment would run past the end of the file. Extra bytes
        // after the comment are tolerated.
        if (p + kEocdSize + comment_len <= tail.size()) {
            eocd_pos = tail_start + p;
            break;
        }
    }
    if (!eocd_pos) return fail(describe_non_zip(src));
    const char* e = tail.data() + (*eocd_pos - tail_start);
    uint16_t disk = get16(e + 4), cd_disk = get16(e + 6);
    uint64_t disk_entries = get16(e + 8), total = get16(e + 10);
    uint64_t cd_size = get32(e + 12), cd_offset = get32(e + 16);
    // The directory has to end at or before this position; the ZIP64 branch moves it down to its
    // own record.
    uint64_t cd_end_limit = *eocd_pos;

    // A ZIP64 locator right before the end record points at the ZIP64 end record.
    if (*eocd_pos >= kZip64LocatorSize) {
        char loc[kZip64LocatorSize];
        if (auto st = read_exact(src, *eocd_pos - kZip64LocatorSize, loc, sizeof loc, "bad ZIP64 locator"); !st)
            return fail(st.error());
        // Without this signature the bytes belong to something else and the values of the plain
        // end record stand.
        if (get32(loc) == kSigZip64Locator) {
            uint64_t z64_pos = get64(loc + 8);
            if (get32(loc + 4) != 0 || get32(loc + 16) > 1)
                return fail("unsupported ZIP archive: multi-disk archives are not supported");
            char rec[kZip64EocdSize];
            // The first test keeps the subtraction in the second from wrapping. The whole 56-byte
            // record must fit before the locator.
            if (z64_pos > *eocd_pos - kZip64LocatorSize ||
                *eocd_pos - kZip64LocatorSize - z64_pos < kZip64EocdSize)
                return invalid("ZIP64 end of central directory record is out of bounds");
            if (auto st = read_exact(src, z64_pos, rec, sizeof rec, "bad ZIP64 end record"); !st)
                return fail(st.error());
            if (get32(rec) != kSigZip64Eocd) return invalid("ZIP64 end of central directory record not found");
            // Reduced to 0 or 1 because disk has 16 bits: a stored 65536 would otherwise be cut to
            // 0 and pass as a single disk.
            disk = get32(rec + 16) != 0 ? 1 : 0;
            cd_disk = get32(rec + 20) != 0 ? 1 : 0;
            disk_entries = get64(rec + 24);
            total = get64(rec + 32);
            cd_size = get64(rec + 40);
            cd_offset = get64(rec + 48);
            cd_end_limit = z64_pos;
        }
    }
    if (disk != 0 || cd_disk != 0 || disk_entries != total)
        return fail("unsupported ZIP archive: multi-disk archives are not supported");
    if (cd_offset > cd_end_limit || cd_size > cd_end_limit - cd_offset)
        return invalid("central directory is out of bounds");
    if (cd_size > kMaxCentralDirectory)
        return fail("unsupported ZIP archive: central directory is larger than " +
                    std::to_string(kMaxCentralDirectory) + " bytes");
    // Bounds the reserve and the loop below by bytes that really exist. A directory of 100 bytes
    // has room for 2 headers, so a count of 3 is refused.
    if (total > cd_size / kCentralHeaderSize) return invalid("entry count does not fit the central directory");

    std::string cd(static_cast<size_t>(cd_size), '\0');
    if (auto st = read_exact(src, cd_offset, cd.data(), cd.size(), "cannot read the central directory"); !st)
        return fail(st.error());

    auto impl = std::make_unique<Impl>();
    impl->src = std::move(source);
    impl->entries.reserve(static_cast<size_t>(total));
    size_t pos = 0;
    for (uint64_t i = 0; i < total; ++i) {
        // pos never passes cd.size(), because each record's full length is checked before pos
        // moves on, so this subtraction cannot wrap.
        if (cd.size() - pos < kCentralHeaderSize || get32(cd.data() + pos) != kSigCentral)
            return invalid("bad central directory record");
        const char* h = cd.data() + pos;
        EntryInfo info;
        info.version_made_by = get16(h + 4);
        info.flags = get16(h + 8);
        info.method = get16(h + 10);
        info.dos_time = get16(h + 12);
        info.dos_date = get16(h + 14);
        info.crc32 = get32(h + 16);
        info.compressed_size = get32(h + 20);
        info.uncompressed_size = get32(h + 24);
        size_t name_len = get16(h + 28), extra_len = get16(h + 30), comment_len = get16(h + 32);
        uint32_t start_disk = get16(h + 34);
        info.external_attributes = get32(h + 38);
        info.local_header_offset = get32(h + 42);
        size_t var_len = name_len + extra_len + comment_len;
        if (cd.size() - pos - kCentralHeaderSize < var_len) return invalid("bad central directory record");
        std::string_view raw_name(h + kCentralHeaderSize, name_len);
        std::string_view extra(h + kCentralHeaderSize + name_len, extra_len);

        // ZIP64 extended information: only the fields whose 32-bit value is saturated.
        bool need_u = info.uncompressed_size == 0xFFFFFFFFu, need_c = info.compressed_size == 0xFFFFFFFFu,
             need_o = info.local_header_offset == 0xFFFFFFFFu, need_d = start_disk == 0xFFFFu;
        if (need_u || need_c || need_o || need_d) {
            // Without a ZIP64 field, saturated values are taken as written.
            size_t q = 0;
            while (extra.size() - q >= 4) {
                uint16_t id = get16(extra.data() + q), len = get16(extra.data() + q + 2);
                // A field that claims more bytes than remain ends the scan without an error, and
                // the saturated values stay.
                if (extra.size() - q - 4 < len) break;
                if (id == 0x0001) {
                    std::string_view f = extra.substr(q + 4, len);
                    size_t k = 0;
                    // Reads the next value of the field and advances k, or returns false when too
                    // few bytes remain.
                    auto take = [&](auto& dst, size_t width) {
                        if (f.size() - k < width) return false;
                        dst = width == 8 ? get64(f.data() + k) : get32(f.data() + k);
                        k += width;
                        return true;
                    };
                    // The values are packed in this fixed order and those not needed are absent,
                    // so the order of the tests matters. If only the compressed size and the
                    // offset are saturated, they are read from bytes 0 to 7 and 8 to 15.
                    if ((need_u && !take(info.uncompressed_size, 8)) || (need_c && !take(info.compressed_size, 8)) ||
                        (need_o && !take(info.local_header_offset, 8)) || (need_d && !take(start_disk, 4)))
                        return invalid("bad ZIP64 extended information");
                    break;
                }
                q += 4 + len;
            }
        }
        if (start_disk != 0 && start_disk != 0xFFFFu)
            return fail("unsupported ZIP archive: multi-disk archives are not supported");
        info.name = decode_name(raw_name, (info.flags & 0x0800) != 0);
        // For a repeated name the later entry replaces the earlier one in the index. Both stay in
        // entries and can be reached by position.
        impl->by_name[info.name] = impl->entries.size();
        impl->entries.push_back(std::move(info));
        pos += kCentralHeaderSize + var_len;
    }
    return ZipArchive(std::move(impl));
}

size_t ZipArchive::size() const { return impl_->entries.size(); }

const EntryInfo& ZipArchive::entry(size_t index) const {
    // A bad index is a mistake of the calling code and not of the archive, so it throws instead of
    // returning a Failure. data_offset, open_entry and read_raw inherit this through their call to
    // entry.
    if (index >= impl_->entries.size()) throw InternalFailure("ZIP entry index out of range");
    return impl_->entries[index];
}

const std::vector<EntryInfo>& ZipArchive::entries() const { return impl_->entries; }

std::optional<size_t> ZipArchive::index_of(std::string_view name) const {
    auto it = impl_->by_name.find(std::string(name));
    if (it == impl_->by_name.end()) return std::nullopt;
    return it->second;
}

// Returns where the entry's compressed bytes start, after checking that all compressed_size bytes
// lie inside the source. It reads the local header on each call and keeps nothing.
Result<uint64_t> ZipArchive::data_offset(size_t index) const {
    const EntryInfo& info = entry(index);
    char h[kLocalHeaderSize];
    if (auto st = read_exact(*impl_->src, info.local_header_offset, h, sizeof h,
                             "local file header is out of bounds: " + info.name);
        !st)
        return fail(st.error());
    if (get32(h) != kSigLocal) return invalid("bad local file header: " + info.name);
    // The name and extra lengths come from the local header, since they may differ from the
    // central directory's. A header at 100 with a 5-byte name and 4 extra bytes puts the data at
    // 139.
    uint64_t off = info.local_header_offset + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
    uint64_t size = impl_->src->size();
    if (off > size || info.compressed_size > size - off) return invalid("entry data is out of bounds: " + info.name);
    return off;
}

// Refuses what it cannot decode before touching the entry's data. No content is decoded here, so
// corrupt data and CRC errors appear only in later reads.
Result<EntryReader> ZipArchive::open_entry(size_t index) const {
    const EntryInfo& info = entry(index);
    if (info.encrypted() || (info.flags & 0x0040) != 0)
        return fail("unsupported ZIP archive: encrypted entries are not supported: " + info.name);
    if (info.method != kMethodStored && info.method != kMethodDeflated)
        return fail("unsupported ZIP archive: compression method " + std::to_string(info.method) +
                    " is not supported: " + info.name);
    auto off = data_offset(index);
    if (!off) return fail(off.error());
    auto s = std::make_unique<EntryReader::State>();
    s->src = impl_->src;
    s->info = info;
    s->data_offset = *off;
    // A deflated entry without any compressed bytes is read as empty (its CRC must be 0).
    if (info.method == kMethodDeflated && info.compressed_size > 0) {
        s->deflate = true;
        // Small entries get a buffer of just their compressed size: 300 bytes need 300, not 65536.
        s->inbuf.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(info.compressed_size, 1))));
        // Negative window bits select raw deflate, since ZIP entries carry no zlib header or
        // trailer; 15 allows the full 32 KiB window.
        if (inflateInit2(&s->z, -15) != Z_OK) throw InternalFailure("inflateInit2 failed");
        s->z_ready = true;
    }
    return EntryReader(std::move(s));
}

Result<EntryReader> ZipArchive::open_entry(std::string_view name) const {
    auto idx = index_of(name);
    // A missing name fails with the kNotFound text alone, without the name.
    if (!idx) return fail(std::string(kNotFound));
    return open_entry(*idx);
}

// Collects the inflated content up to max_bytes. Reaching that limit ends the loop without an
// error, so the result may be a prefix of the entry.
Result<std::string> ZipArchive::read_all(size_t index, uint64_t max_bytes) const {
    auto reader = open_entry(index);
    if (!reader) return fail(reader.error());
    std::string out;
    // The declared size is only a claim by the archive, so the advance reservation stops at 256
    // MiB; larger content still grows the string as it arrives.
    uint64_t expect = std::min<uint64_t>({reader->info().uncompressed_size, max_bytes, 1ULL << 28});
    out.reserve(static_cast<size_t>(expect));
    while (out.size() < max_bytes) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, max_bytes - out.size()));
        size_t old = out.size();
        // Grows the string so the reader can write straight into it, then trims it to what
        // arrived. For a limit of 100000 the first request is 65536 bytes, and if that is filled
        // the next is 34464.
        out.resize(old + want);
        auto got = reader->read(out.data() + old, want);
        if (!got) return fail(got.error());
        out.resize(old + *got);
        if (*got == 0) break;
    }
    return out;
}

// Passes the stored bytes on without inflating them or checking the CRC. It does not go through
// open_entry, so the method and encryption flags are not looked at. An entry with no compressed
// bytes succeeds without calling sink.
Status ZipArchive::read_raw(size_t index, const std::function<Status(std::string_view)>& sink) const {
    auto off = data_offset(index);
    if (!off) return fail(off.error());
    const EntryInfo& info = entry(index);
    std::string buf(static_cast<size_t>(std::min<uint64_t>(kChunk, info.compressed_size)), '\0');
    uint64_t done = 0;
    while (done < info.compressed_size) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(buf.size(), info.compressed_size - done));
        if (auto st = read_exact(*impl_->src, *off + done, buf.data(), take, "entry data is truncated: " + info.name);
            !st)
            return st;
        // The view points into buf, which the next round overwrites, so sink must copy what it
        // wants to keep. A failure from sink stops the copy and is returned as it is.
        if (auto st = sink(std::string_view(buf.data(), take)); !st) return st;
        done += take;
    }
    return {};
}

// Gathers the pieces in one string, which grows to the entry's full compressed size without a
// limit of its own.
Result<std::string> ZipArchive::read_raw(size_t index) const {
    std::string out;
    auto st = read_raw(index, [&](std::string_view piece) -> Status {
        out.append(piece);
        return {};
    });
    if (!st) return fail(st.error());
    return out;
}

}  // namespace korvane::zip
