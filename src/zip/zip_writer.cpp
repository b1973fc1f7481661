#include "zip/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/utf8.hpp"
#include "zip/zip_format.hpp"
#include "zip/zip_reader.hpp"

namespace korvane::zip {

namespace {

constexpr size_t kBufferSize = 65536;
constexpr uint64_t kMax32 = 0xFFFFFFFFULL;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;

struct CentralRecord {
    std::string name;
    uint16_t version_made_by = kMadeByUnix;
    uint16_t version_needed = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t csize = 0;
    uint64_t usize = 0;
    uint32_t external_attributes = 0;
    uint64_t offset = 0;
};

std::string local_header(const CentralRecord& r) {
    std::string h;
    h.reserve(kLocalHeaderSize + r.name.size());
    put32(h, kSigLocal);
    put16(h, r.version_needed);
    put16(h, r.flags);
    put16(h, r.method);
    put16(h, r.dos_time);
    put16(h, r.dos_date);
    put32(h, r.crc);
    put32(h, static_cast<uint32_t>(r.csize));
    put32(h, static_cast<uint32_t>(r.usize));
    put16(h, static_cast<uint16_t>(r.name.size()));
    put16(h, 0);  // no extra field
    h += r.name;
    return h;
}

}  // namespace

struct ZipWriter::Impl {
    int fd = -1;              // -1: memory
    std::string buf;          // pending bytes for fd; the whole archive for memory
    uint64_t flushed = 0;     // bytes already in the file
    std::vector<CentralRecord> records;
    std::unordered_set<std::string> names;
    bool finished = false;
    std::string broken;       // sticky failure of an earlier write

    // The entry being written in pieces.
    bool open = false;
    CentralRecord cur;
    z_stream z{};
    bool z_ready = false;
    std::string zout;
    // The entry's patchable piece, if it has one. Once the piece is written, cur.crc counts
    // only the bytes after it; end() combines the three CRCs.
    struct Piece {
        bool present = false;
        uint64_t offset = 0;     // archive offset of the piece's bytes
        uint64_t size = 0;
        uint64_t end = 0;        // uncompressed offset just after the piece
        uint32_t crc_before = 0; // CRC of the entry's bytes before the piece
        uint32_t crc = 0;        // CRC of the piece as it stands now
    } piece;

    ~Impl() { end_deflate(); }

    void end_deflate() {
        if (z_ready) deflateEnd(&z);
        z_ready = false;
    }

    uint64_t pos() const { return flushed + buf.size(); }

    Status poison(std::string message) {
        broken = message;
        end_deflate();
        open = false;
        return fail(std::move(message));
    }

    Status write_fd(const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return poison(os_error_text(errno));
            }
            if (w == 0) return poison("failed to write whole buffer");
            p += w;
            n -= static_cast<size_t>(w);
            flushed += static_cast<uint64_t>(w);
        }
        return {};
    }

    Status flush() {
        if (fd < 0 || buf.empty()) return {};
        // write_fd advances `flushed`; the buffer is cleared afterwards.
        std::string pending;
        pending.swap(buf);
        auto st = write_fd(pending.data(), pending.size());
        pending.clear();
        buf.swap(pending);
        return st;
    }

    Status emit(std::string_view data) {
        if (fd < 0) {
            buf.append(data);
            return {};
        }
        if (buf.size() + data.size() > kBufferSize) {
            if (auto st = flush(); !st) return st;
        }
        if (data.size() >= kBufferSize) return write_fd(data.data(), data.size());
        buf.append(data);
        return {};
    }

    // Overwrites bytes at an absolute offset: in the buffer when they are still there, else in
    // the file.
    Status patch(uint64_t offset, std::string_view bytes) {
        for (size_t i = 0; i < bytes.size();) {
            uint64_t at = offset + i;
            if (fd < 0 || at >= flushed) {
                size_t k = static_cast<size_t>(at - flushed);
                size_t n = std::min(bytes.size() - i, buf.size() - k);
                std::memcpy(buf.data() + k, bytes.data() + i, n);
                i += n;
            } else {
                size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size() - i, flushed - at));
                ssize_t w = ::pwrite(fd, bytes.data() + i, n, static_cast<off_t>(at));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return poison(os_error_text(errno));
                }
                if (w == 0) return poison("failed to write whole buffer");
                i += static_cast<size_t>(w);
            }
        }
        return {};
    }

    Status usable() const {
        if (!broken.empty()) return fail("ZIP writer: an earlier write failed: " + broken);
        if (finished) return fail("ZIP writer: the archive is already finished");
        return {};
    }

    Status check_new_entry(std::string_view name) const {
        if (auto st = usable(); !st) return st;
        if (open) return fail("ZIP writer: an entry is already open");
        if (name.empty()) return fail("ZIP entry name is empty");
        if (name.size() > 0xFFFF) return fail("ZIP entry name is too long: " + std::string(name));
        if (!utf8::valid(name)) return fail("ZIP entry name is not valid UTF-8");
        if (names.count(std::string(name))) return fail("ZIP archive already has an entry named " + std::string(name));
        if (records.size() >= 0xFFFF) return fail("ZIP archive has too many entries without ZIP64");
        if (pos() > kMax32) return fail("ZIP archive is too large without ZIP64");
        return {};
    }

    Status begin(std::string_view name, const EntryOptions& o) {
        if (auto st = check_new_entry(name); !st) return st;
        if (o.method != kMethodStored && o.method != kMethodDeflated)
            return fail("ZIP writer: unsupported compression method " + std::to_string(o.method));
        if (o.level < -1 || o.level > 9) return fail("ZIP writer: deflate level must be between -1 and 9");
        cur = CentralRecord{};
        piece = Piece{};
        cur.name = std::string(name);
        cur.flags = utf8::is_ascii(name) ? 0 : kFlagUtf8;
        cur.method = o.method;
        cur.version_needed = o.method == kMethodStored ? 10 : 20;
        cur.dos_time = o.dos_time;
        cur.dos_date = o.dos_date;
        cur.external_attributes = o.unix_mode << 16;
        cur.offset = pos();
        if (o.method == kMethodDeflated) {
            z = z_stream{};
            if (deflateInit2(&z, o.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return fail("ZIP writer: cannot start the compressor");
            z_ready = true;
            zout.resize(kBufferSize);
        }
        if (auto st = emit(local_header(cur)); !st) return st;
        names.insert(cur.name);
        open = true;
        return {};
    }

    Status deflate_some(std::string_view data, int mode) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(zout.data());
            z.avail_out = static_cast<uInt>(zout.size());
            int rc = deflate(&z, mode);
            if (rc == Z_STREAM_ERROR) return poison("ZIP writer: the compressor failed");
            size_t n = zout.size() - z.avail_out;
            if (cur.csize + n > kMax32) return poison("ZIP entry is too large without ZIP64: " + cur.name);
            cur.csize += n;
            if (n > 0) {
                if (auto st = emit(std::string_view(zout.data(), n)); !st) return st;
            }
            if (mode == Z_FINISH) {
                if (rc == Z_STREAM_END) return {};
            } else if (z.avail_in == 0 && z.avail_out != 0) {
                return {};
            }
        }
    }

    Status write(std::string_view data) {
        if (auto st = usable(); !st) return st;
        if (!open) return fail("ZIP writer: no entry is open");
        if (data.empty()) return {};
        if (cur.usize + data.size() > kMax32) return fail("ZIP entry is too large without ZIP64: " + cur.name);
        cur.crc = crc32(cur.crc, data);
        cur.usize += data.size();
        if (cur.method == kMethodStored) {
            cur.csize += data.size();
            return emit(data);
        }
        for (size_t i = 0; i < data.size();) {
            size_t n = std::min<size_t>(data.size() - i, 1u << 30);
            if (auto st = deflate_some(data.substr(i, n), Z_NO_FLUSH); !st) return st;
            i += n;
        }
        return {};
    }

    // A piece whose bytes can be overwritten until the entry ends. In a deflated entry it is a
    // stored block of its own: the compressor is fully flushed first (so nothing after the
    // piece refers back past it, and the block starts on a byte boundary) and the piece goes
    // out raw behind a five-byte stored-block header.
    Status write_piece(std::string_view data) {
        if (auto st = usable(); !st) return st;
        if (!open) return fail("ZIP writer: no entry is open");
        if (piece.present) return fail("ZIP writer: the entry already has a patchable piece");
        if (data.size() > 0xFFFF) return fail("ZIP writer: a patchable piece holds at most 65535 bytes");
        if (cur.usize + data.size() > kMax32) return fail("ZIP entry is too large without ZIP64: " + cur.name);
        if (cur.method == kMethodDeflated) {
            if (cur.usize > 0) {
                if (auto st = deflate_some({}, Z_FULL_FLUSH); !st) return st;
            }
            // BFINAL 0 and BTYPE 00 in the first byte, then LEN and its one's complement NLEN.
            const auto n = static_cast<uint16_t>(data.size());
            const auto nn = static_cast<uint16_t>(~n);
            const char header[5] = {0, static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
                                    static_cast<char>(nn & 0xFF), static_cast<char>(nn >> 8)};
            if (cur.csize + sizeof header + data.size() > kMax32)
                return poison("ZIP entry is too large without ZIP64: " + cur.name);
            cur.csize += sizeof header;
            if (auto st = emit(std::string_view(header, sizeof header)); !st) return st;
        }
        piece.present = true;
        piece.offset = pos();
        piece.size = data.size();
        piece.crc_before = cur.crc;
        piece.crc = crc32(0, data);
        cur.crc = 0;
        cur.csize += data.size();
        cur.usize += data.size();
        piece.end = cur.usize;
        return emit(data);
    }

    Status patch_piece(std::string_view data) {
        if (auto st = usable(); !st) return st;
        if (!open || !piece.present) return fail("ZIP writer: no patchable piece is open");
        if (data.size() != piece.size) return fail("ZIP writer: a patch must keep the piece's length");
        piece.crc = crc32(0, data);
        return patch(piece.offset, data);
    }

    Status end() {
        if (auto st = usable(); !st) return st;
        if (!open) return fail("ZIP writer: no entry is open");
        if (cur.method == kMethodDeflated) {
            if (auto st = deflate_some({}, Z_FINISH); !st) return st;
            end_deflate();
        }
        if (piece.present) {
            uLong c = crc32_combine(piece.crc_before, piece.crc, static_cast<z_off_t>(piece.size));
            cur.crc = static_cast<uint32_t>(crc32_combine(c, cur.crc, static_cast<z_off_t>(cur.usize - piece.end)));
        }
        // CRC-32, compressed and uncompressed sizes sit at offset 14 of the local header.
        std::string fields(12, '\0');
        set32(fields.data(), cur.crc);
        set32(fields.data() + 4, static_cast<uint32_t>(cur.csize));
        set32(fields.data() + 8, static_cast<uint32_t>(cur.usize));
        if (auto st = patch(cur.offset + 14, fields); !st) return st;
        open = false;
        records.push_back(std::move(cur));
        cur = CentralRecord{};
        return {};
    }

    Status copy_raw(const ZipArchive& source, size_t index) {
        const EntryInfo& info = source.entry(index);
        if (auto st = check_new_entry(info.name); !st) return st;
        if (info.compressed_size > kMax32 || info.uncompressed_size > kMax32)
            return fail("ZIP entry is too large without ZIP64: " + info.name);
        CentralRecord r;
        r.name = info.name;
        r.version_made_by = info.version_made_by;
        r.version_needed = 20;
        // Sizes go into the local header, so no data descriptor follows the copy.
        r.flags = static_cast<uint16_t>((info.flags & ~kFlagDescriptor) | (utf8::is_ascii(info.name) ? 0 : kFlagUtf8));
        r.method = info.method;
        r.dos_time = info.dos_time;
        r.dos_date = info.dos_date;
        r.crc = info.crc32;
        r.csize = info.compressed_size;
        r.usize = info.uncompressed_size;
        r.external_attributes = info.external_attributes;
        r.offset = pos();
        // Check the source before anything is written, so a missing entry leaves no trace.
        if (auto off = source.data_offset(index); !off) return fail(off.error());
        if (auto st = emit(local_header(r)); !st) return st;
        uint64_t copied = 0;
        auto st = source.read_raw(index, [&](std::string_view piece) -> Status {
            copied += piece.size();
            return emit(piece);
        });
        if (!st) return broken.empty() ? poison(st.error()) : st;
        if (copied != r.csize) return poison("ZIP passthrough entry was truncated: " + r.name);
        names.insert(r.name);
        records.push_back(std::move(r));
        return {};
    }

    Status finish() {
        if (auto st = usable(); !st) return st;
        if (open) {
            if (auto st = end(); !st) return st;
        }
        uint64_t cd_offset = pos();
        if (cd_offset > kMax32) return poison("ZIP archive is too large without ZIP64");
        std::string cd;
        for (const CentralRecord& r : records) {
            cd.clear();
            put32(cd, kSigCentral);
            put16(cd, r.version_made_by);
            put16(cd, r.version_needed);
            put16(cd, r.flags);
            put16(cd, r.method);
            put16(cd, r.dos_time);
            put16(cd, r.dos_date);
            put32(cd, r.crc);
            put32(cd, static_cast<uint32_t>(r.csize));
            put32(cd, static_cast<uint32_t>(r.usize));
            put16(cd, static_cast<uint16_t>(r.name.size()));
            put16(cd, 0);  // extra
            put16(cd, 0);  // comment
            put16(cd, 0);  // disk
            put16(cd, 0);  // internal attributes
            put32(cd, r.external_attributes);
            put32(cd, static_cast<uint32_t>(r.offset));
            cd += r.name;
            if (auto st = emit(cd); !st) return st;
        }
        uint64_t cd_size = pos() - cd_offset;
        if (cd_size > kMax32) return poison("ZIP archive is too large without ZIP64");
        std::string e;
        put32(e, kSigEocd);
        put16(e, 0);
        put16(e, 0);
        put16(e, static_cast<uint16_t>(records.size()));
        put16(e, static_cast<uint16_t>(records.size()));
        put32(e, static_cast<uint32_t>(cd_size));
        put32(e, static_cast<uint32_t>(cd_offset));
        put16(e, 0);
        if (auto st = emit(e); !st) return st;
        if (auto st = flush(); !st) return st;
        finished = true;
        return {};
    }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::to_fd(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) return fail(os_error_text(errno));
    if ((fl & O_APPEND) != 0) return fail("ZIP writer: the output must not be in append mode");
    off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) return fail(os_error_text(errno));
    if (start != 0) return fail("ZIP writer: the output must start empty");
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    impl->buf.reserve(kBufferSize);
    return ZipWriter(std::move(impl));
}

ZipWriter ZipWriter::to_memory() { return ZipWriter(std::make_unique<Impl>()); }

Status ZipWriter::add_entry(std::string_view name, std::string_view data, const EntryOptions& options) {
    if (auto st = impl_->begin(name, options); !st) return st;
    if (auto st = impl_->write(data); !st) return st;
    return impl_->end();
}

Status ZipWriter::begin_entry(std::string_view name, const EntryOptions& options) { return impl_->begin(name, options); }
Status ZipWriter::write(std::string_view data) { return impl_->write(data); }
Status ZipWriter::end_entry() { return impl_->end(); }
Status ZipWriter::write_patchable(std::string_view data) { return impl_->write_piece(data); }
Status ZipWriter::patch_piece(std::string_view data) { return impl_->patch_piece(data); }
bool ZipWriter::entry_open() const { return impl_->open; }

Status ZipWriter::copy_raw_entry(const ZipArchive& source, std::string_view name) {
    auto idx = source.index_of(name);
    if (!idx) return fail(std::string(kNotFound));
    return impl_->copy_raw(source, *idx);
}

Status ZipWriter::copy_raw_entry_at(const ZipArchive& source, size_t index) {
    if (index >= source.size()) return fail(std::string(kNotFound));
    return impl_->copy_raw(source, index);
}

Status ZipWriter::finish() { return impl_->finish(); }
bool ZipWriter::finished() const { return impl_->finished; }

std::string ZipWriter::take_bytes() {
    if (impl_->fd >= 0) return {};
    return std::move(impl_->buf);
}

uint64_t ZipWriter::bytes_written() const { return impl_->pos(); }

}  // namespace korvane::zip
