#include "zip/zip_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/processors.hpp"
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

// Deflated entries are compressed in blocks of kBlockSize input bytes, each by a compressor of
// its own, so that the blocks of a large entry compress on several threads at once while the
// caller produces the next bytes. Each block but the last of a run ends with a sync flush (an
// empty stored block, which leaves the output on a byte boundary) and starts with the previous
// block's last 32 KiB as its dictionary, so the blocks laid end to end are one valid raw
// deflate stream and matches still reach back across block boundaries. Blocks are cut at fixed
// input offsets, so the bytes written never depend on the number of threads or on how the
// caller split its writes. A run that fits in one block is compressed on the caller's thread
// in one go, exactly as a single compressor over the whole run would.
constexpr size_t kBlockSize = 256 * 1024;
constexpr size_t kDictionarySize = 32 * 1024;

struct DeflateJob {
    std::string in;
    std::string dictionary;
    int level = 1;
    int flush = Z_SYNC_FLUSH;  // Z_SYNC_FLUSH, Z_FULL_FLUSH or Z_FINISH
    std::string out;
    uint32_t crc = 0;  // CRC-32 of `in`
    size_t in_size = 0;
    bool ok = false;
    bool done = false;  // guarded by the pool's mutex when the job went to the pool
};

void compress_block(DeflateJob& job) {
    job.in_size = job.in.size();
    job.crc = crc32(0, job.in);
    z_stream z{};
    if (deflateInit2(&z, job.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    bool ok = true;
    if (!job.dictionary.empty())
        ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                                  static_cast<uInt>(job.dictionary.size())) == Z_OK;
    job.out.resize(deflateBound(&z, static_cast<uLong>(job.in.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(job.in.data());
    z.avail_in = static_cast<uInt>(job.in.size());
    size_t used = 0;
    while (ok) {
        if (used == job.out.size()) job.out.resize(job.out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(job.out.data() + used);
        z.avail_out = static_cast<uInt>(job.out.size() - used);
        const int rc = deflate(&z, job.flush);
        used = job.out.size() - z.avail_out;
        if (rc == Z_STREAM_ERROR) {
            ok = false;
        } else if (job.flush == Z_FINISH) {
            if (rc == Z_STREAM_END) break;
        } else if (z.avail_in == 0 && z.avail_out != 0) {
            break;
        }
    }
    deflateEnd(&z);
    job.out.resize(used);
    job.ok = ok;
}

// Worker threads that compress blocks. Jobs are taken in the order given; the writer waits for
// each in that order. Destroying the pool drops the jobs not yet started and joins the threads.
class DeflatePool {
public:
    explicit DeflatePool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~DeflatePool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        work_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    void submit(std::shared_ptr<DeflateJob> job) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(job));
        }
        work_.notify_one();
    }
    void wait(const DeflateJob& job) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return job.done; });
    }
    bool is_done(const DeflateJob& job) {
        std::lock_guard lock(mutex_);
        return job.done;
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<DeflateJob> job;
            {
                std::unique_lock lock(mutex_);
                work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            compress_block(*job);
            {
                std::lock_guard lock(mutex_);
                job->done = true;
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<std::shared_ptr<DeflateJob>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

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
    int level = 1;
    // The deflated entry's current run (the bytes since the entry's start or its patchable
    // piece): the block being filled, the dictionary for it (the previous block's last 32 KiB),
    // whether an earlier block of the run went out already, and the blocks given to the
    // compressors whose output is not written yet, in order.
    std::string block;
    std::string dictionary;
    bool run_split = false;
    std::deque<std::shared_ptr<DeflateJob>> in_flight;
    std::unique_ptr<DeflatePool> pool;  // made with the first block of a run that needs it
    unsigned pool_threads = 0;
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

    // Drops the compression under way (the pool's threads finish the blocks they hold).
    void end_deflate() {
        pool.reset();
        in_flight.clear();
        block.clear();
        dictionary.clear();
        run_split = false;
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
        level = o.level;
        block.clear();
        dictionary.clear();
        run_split = false;
        if (auto st = emit(local_header(cur)); !st) return st;
        names.insert(cur.name);
        open = true;
        return {};
    }

    // Writes the output of a finished block and counts its input into the entry's CRC.
    Status emit_block(const DeflateJob& job) {
        if (!job.ok) return poison("ZIP writer: the compressor failed");
        cur.crc = static_cast<uint32_t>(crc32_combine(cur.crc, job.crc, static_cast<z_off_t>(job.in_size)));
        if (cur.csize + job.out.size() > kMax32) return poison("ZIP entry is too large without ZIP64: " + cur.name);
        cur.csize += job.out.size();
        return job.out.empty() ? Status{} : emit(job.out);
    }

    // Writes the blocks whose output is ready, in order, until at most `keep` are in flight
    // (waiting for them when needed); with `keep` unset it writes only those already done.
    Status drain(std::optional<size_t> keep) {
        while (!in_flight.empty()) {
            const DeflateJob& front = *in_flight.front();
            if (keep) {
                if (in_flight.size() <= *keep) return {};
                pool->wait(front);
            } else if (!pool->is_done(front)) {
                return {};
            }
            std::shared_ptr<DeflateJob> job = std::move(in_flight.front());
            in_flight.pop_front();
            if (auto st = emit_block(*job); !st) return st;
        }
        return {};
    }

    // Hands the filled block to the compressors (or compresses it here when this process has
    // a single processor) with the flush mode given, and starts the next block of the run.
    Status send_block(int flush) {
        auto job = std::make_shared<DeflateJob>();
        job->level = level;
        job->flush = flush;
        job->dictionary = std::move(dictionary);
        dictionary.clear();
        if (flush == Z_SYNC_FLUSH) {
            const size_t tail = std::min(block.size(), kDictionarySize);
            dictionary.assign(block, block.size() - tail, tail);
        }
        job->in = std::move(block);
        block.clear();
        block.reserve(kBlockSize);
        run_split = true;
        if (pool_threads == 0) pool_threads = std::min(usable_processors(), 4u);
        if (pool_threads <= 1) {
            compress_block(*job);
            return emit_block(*job);
        }
        if (!pool) pool = std::make_unique<DeflatePool>(pool_threads);
        pool->submit(job);
        in_flight.push_back(std::move(job));
        if (auto st = drain(std::nullopt); !st) return st;
        return drain(size_t{pool_threads} + 1);
    }

    // Ends the current run with the flush mode given: Z_FULL_FLUSH before a patchable piece
    // (nothing after it refers back into the run), Z_FINISH at the entry's end. Every block of
    // the run is written when this returns.
    Status end_run(int flush) {
        if (!run_split) {
            DeflateJob job;
            job.level = level;
            job.flush = flush;
            job.in = std::move(block);
            block.clear();
            compress_block(job);
            if (auto st = emit_block(job); !st) return st;
        } else {
            if (auto st = send_block(flush); !st) return st;
            if (!in_flight.empty()) {
                if (auto st = drain(size_t{0}); !st) return st;
            }
        }
        block.clear();
        dictionary.clear();
        run_split = false;
        return {};
    }

    Status write(std::string_view data) {
        if (auto st = usable(); !st) return st;
        if (!open) return fail("ZIP writer: no entry is open");
        if (data.empty()) return {};
        if (cur.usize + data.size() > kMax32) return fail("ZIP entry is too large without ZIP64: " + cur.name);
        cur.usize += data.size();
        if (cur.method == kMethodStored) {
            cur.crc = crc32(cur.crc, data);
            cur.csize += data.size();
            return emit(data);
        }
        // A deflated entry's bytes enter its CRC with their block (emit_block).
        // A block goes out once it is full and more bytes follow, so the last block of a run
        // is never an empty one.
        for (size_t i = 0; i < data.size();) {
            if (block.size() == kBlockSize) {
                if (auto st = send_block(Z_SYNC_FLUSH); !st) return st;
            }
            if (block.capacity() < kBlockSize) block.reserve(kBlockSize);
            const size_t n = std::min(data.size() - i, kBlockSize - block.size());
            block.append(data.substr(i, n));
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
                if (auto st = end_run(Z_FULL_FLUSH); !st) return st;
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
            if (auto st = end_run(Z_FINISH); !st) return st;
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
