// ZIP archive writer: writes entries front to back into a file descriptor that the caller
// owns (it stays open, so the caller can fsync and rename it) or into memory, then the
// central directory on finish().
//
// Entries are Stored or Deflated (raw deflate at a chosen level), carry a fixed DOS timestamp
// (default 1980-01-01 00:00:00) and Unix mode 0100644, and may be written in one piece, in
// pieces as the data arrives (begin_entry / write / end_entry), or copied raw from another
// archive (method, CRC, sizes, timestamp and compressed bytes kept).
//
// An entry written in pieces gets its CRC and sizes patched into its local header when it
// ends (only those 12 bytes are rewritten; the data itself is written sequentially once), so
// every local header carries the true sizes and no data descriptors are needed. The archive
// is written without ZIP64: an entry or an archive that outgrows the 32-bit fields fails.
//
// Failure texts: "<strerror text> (os error N)" for the operating system, and
//   "ZIP writer: ..." for misuse (no open entry, entry already open, finished archive),
//   "ZIP archive already has an entry named {name}",
//   "ZIP entry name is empty" / "ZIP entry name is too long: {name}",
//   "ZIP entry is too large without ZIP64: {name}",
//   "ZIP archive is too large without ZIP64",
//   and the reader's texts for a raw copy ("specified file not found in archive", ...).
// After any failure the writer refuses further work ("ZIP writer: an earlier write failed").
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::zip {

class ZipArchive;

struct EntryOptions {
    uint16_t method = 8;         // 0 Stored, 8 Deflated
    int level = 1;               // deflate level 0..9, or -1 for zlib's default level
    uint16_t dos_time = 0;       // 00:00:00
    uint16_t dos_date = 0x0021;  // 1980-01-01
    uint32_t unix_mode = 0100644;

    static EntryOptions stored() { return EntryOptions{.method = 0}; }
    static EntryOptions deflated(int level) { return EntryOptions{.method = 8, .level = level}; }
};

class ZipWriter {
public:
    // Writes through a 64 KiB buffer into fd, which must be seekable (a regular file) and
    // not in append mode. The descriptor is not closed by the writer.
    static Result<ZipWriter> to_fd(int fd);
    // Builds the archive in memory; take it with take_bytes() after finish().
    static ZipWriter to_memory();

    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;
    ~ZipWriter();  // an unfinished archive is simply abandoned

    // A whole entry in one call.
    Status add_entry(std::string_view name, std::string_view data, const EntryOptions& options = {});

    // An entry whose data arrives in pieces.
    Status begin_entry(std::string_view name, const EntryOptions& options = {});
    Status write(std::string_view data);
    Status end_entry();
    bool entry_open() const;

    // A piece of the open entry whose bytes can be overwritten, at the same length, until the
    // entry ends: for a part whose head depends on what follows it (a worksheet's used range)
    // without holding the rest in memory. One piece per entry, at most 65535 bytes; in a
    // deflated entry it is a stored block of its own. The CRC covers the patched bytes.
    // Texts: "ZIP writer: the entry already has a patchable piece", "ZIP writer: a patchable
    // piece holds at most 65535 bytes", "ZIP writer: no patchable piece is open",
    // "ZIP writer: a patch must keep the piece's length".
    Status write_patchable(std::string_view data);
    Status patch_piece(std::string_view data);

    // Copies the entry of the given name (or index) from another archive as it is stored.
    Status copy_raw_entry(const ZipArchive& source, std::string_view name);
    Status copy_raw_entry_at(const ZipArchive& source, size_t index);

    // Writes the central directory and flushes the buffer. An open entry is ended first.
    Status finish();
    bool finished() const;

    // Bytes of an in-memory archive (after finish()); empty for a descriptor writer.
    std::string take_bytes();
    // Bytes written so far, buffered bytes included.
    uint64_t bytes_written() const;

private:
    struct Impl;
    explicit ZipWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::zip
