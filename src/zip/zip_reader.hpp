// ZIP archive reader: opens an archive over a file (or bytes in memory), reads and checks
// its central directory (ZIP64 records where the archive uses them), looks entries up by
// their exact name and hands out readers of the decompressed bytes (Stored and Deflated)
// that check the CRC-32, plus raw access to an entry's compressed bytes.
//
// Failure texts (returned, never thrown):
//   "specified file not found in archive"                    no entry of that name
//   "invalid ZIP archive: ..."                               a damaged directory or header, an empty
//                                                            file, text such as CSV
//   "not a ZIP archive: ..."                                 an OLE compound document: a password-
//                                                            protected workbook or an old binary .xls
//   "unsupported ZIP archive: ..."                           encryption, other methods, multi-disk
//   "ZIP entry failed its CRC-32 check: {name}"              decompressed bytes do not match
//   "ZIP entry inflates beyond its declared size: {name} ({declared} bytes declared)"
//   "invalid deflate data in ZIP entry: {name}"
//   "<strerror text> (os error N)"                           operating-system failures
//
// A reader never produces more than the entry's declared uncompressed size: it inflates one
// byte past it to detect an overrun and fails on that byte. So the declared sizes, which the
// read guard limits, bound the bytes a hostile archive can make us produce.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::zip {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflated = 8;

inline constexpr std::string_view kNotFound = "specified file not found in archive";

// One entry as its central-directory record describes it (ZIP64 values already applied).
struct EntryInfo {
    std::string name;              // UTF-8 when flagged or ASCII; CP437 names are converted
    uint16_t version_made_by = 0;
    uint16_t flags = 0;            // general-purpose bit flags
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t external_attributes = 0;
    uint64_t local_header_offset = 0;

    // A directory entry: its name ends in '/' or '\'.
    bool is_dir() const;
    bool encrypted() const { return (flags & 0x0001) != 0; }
};

// Random-access bytes under an archive: a file descriptor owned by the source, or memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads up to n bytes at offset; fewer only at the end of the source.
    virtual Result<size_t> read_at(uint64_t offset, char* buf, size_t n) const = 0;
};

class ZipArchive;

// Streaming reader of one entry's decompressed bytes. Holds a share of the archive's bytes,
// so it may outlive the ZipArchive object it came from.
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Reads up to n bytes into buf; 0 at the end of the entry. At the end the CRC-32 is
    // checked; a mismatch, damaged deflate data or an overrun of the declared size fails.
    Result<size_t> read(char* buf, size_t n);

    const EntryInfo& info() const;
    uint64_t produced() const;  // bytes handed out so far

private:
    friend class ZipArchive;
    struct State;
    explicit EntryReader(std::unique_ptr<State> s);
    std::unique_ptr<State> state_;
};

class ZipArchive {
public:
    // Opens the file read-only and reads its central directory.
    static Result<ZipArchive> open_file(const std::string& path);
    // Takes over an open descriptor (closed with the archive).
    static Result<ZipArchive> open_fd(int fd);
    // An archive held in memory (tests, fuzzing, archives built in memory).
    static Result<ZipArchive> open_memory(std::string bytes);
    static Result<ZipArchive> open_source(std::shared_ptr<const ByteSource> source);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    size_t size() const;
    const EntryInfo& entry(size_t index) const;  // index < size(), else InternalFailure
    const std::vector<EntryInfo>& entries() const;

    // Exact, byte-for-byte lookup; when two entries share a name the later one is found.
    std::optional<size_t> index_of(std::string_view name) const;

    // Opens an entry for reading: checks its local header, refuses encrypted entries and
    // methods other than Stored and Deflated.
    Result<EntryReader> open_entry(size_t index) const;
    // By exact name; a missing name fails with kNotFound.
    Result<EntryReader> open_entry(std::string_view name) const;

    // Whole decompressed content, capped at max_bytes (further bytes are not read).
    Result<std::string> read_all(size_t index, uint64_t max_bytes = UINT64_MAX) const;

    // Offset of the entry's compressed bytes (after its local header), checked against the
    // archive's size.
    Result<uint64_t> data_offset(size_t index) const;
    // Hands the entry's compressed bytes to sink in pieces, as stored in the archive.
    Status read_raw(size_t index, const std::function<Status(std::string_view)>& sink) const;
    Result<std::string> read_raw(size_t index) const;

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// CRC-32 (the ZIP polynomial) of data, continuing from crc.
uint32_t crc32(uint32_t crc, std::string_view data);

// "<strerror text> (os error N)".
std::string os_error_text(int err);

}  // namespace korvane::zip
