// The byte-stream cutter under both row scanners: reads a part through a 65,536-byte buffer
// and hands out the bytes after one '>' up to and including the next, so that a scanner looks
// at one tag (with the text before it) at a time and never holds the whole part.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::stream {

// Reads up to n bytes of the part into buf; 0 at its end.
using ReadFn = std::function<Result<size_t>(char* buf, size_t n)>;

// Reads a part on a thread of its own, up to two blocks ahead of the caller, so that inflating
// the part overlaps with scanning it. The inner read function runs only on that thread, from
// construction until it reports the end of the part or a failure, or until destruction stops
// the thread (which waits for a read in progress to return). Bytes come out in order, then
// the end (0) or the failure; one caller at a time.
class ReadAhead {
public:
    explicit ReadAhead(ReadFn inner);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Up to n bytes of the part (0 at its end), or the inner read's failure.
    Result<size_t> read(char* buf, size_t n);

private:
    struct Block;
    struct State;
    std::unique_ptr<State> state_;
};

class ChunkReader {
public:
    explicit ChunkReader(ReadFn read);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The bytes after the previous '>' up to and including the next one (or up to the end of
    // the part). The view lives until the next call. An empty view means the part has ended;
    // a read failure gives its text.
    Result<std::string_view> next() {
        // The common case inline: the next '>' lies in the read buffer.
        if (pos_ < end_) {
            const char* start = buf_.get() + pos_;
            if (const void* hit = std::memchr(start, '>', end_ - pos_)) {
                const size_t n = static_cast<size_t>(static_cast<const char*>(hit) - start) + 1;
                pos_ += n;
                return std::string_view(start, n);
            }
        }
        return next_across_fills();
    }

    // How gather stopped.
    enum class Gathered : uint8_t { Closed, Pending, Ended, OverLimit };

    // Appends the part's next chunks to out (the same bytes next() would hand out, without a
    // call per chunk) and stops after the first chunk for which closes() holds (Closed), when
    // the read buffer is used up (Pending: call again), at the end of the part (Ended; a last
    // chunk without '>' never closes), or at a complete chunk that would make out longer than
    // limit (OverLimit). chunk_start is where in out the chunk being gathered begins: a chunk
    // that spans a refill is completed by the next call; after Closed it is out's size.
    Result<Gathered> gather(std::string& out, size_t limit, bool (*closes)(std::string_view), size_t& chunk_start);

private:
    Result<std::string_view> next_across_fills();

    ReadFn read_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    std::string chunk_;  // a chunk that spans two fills of the read buffer
};

}  // namespace korvane::stream
