#include "stream/chunk_reader.hpp"

namespace korvane::stream {

namespace {
constexpr size_t kReadBufferBytes = 65'536;
constexpr size_t kChunkCapacity = 1'024;
}  // namespace

ChunkReader::ChunkReader(ReadFn read) : read_(std::move(read)), buf_(new char[kReadBufferBytes]) {
    chunk_.reserve(kChunkCapacity);
}

ChunkReader::~ChunkReader() = default;

// A chunk that spans a refill of the read buffer (or ends the part) is gathered in chunk_.
Result<std::string_view> ChunkReader::next_across_fills() {
    chunk_.clear();
    for (;;) {
        if (pos_ < end_) {
            const char* start = buf_.get() + pos_;
            const void* hit = std::memchr(start, '>', end_ - pos_);
            if (hit) {
                size_t n = static_cast<size_t>(static_cast<const char*>(hit) - start) + 1;
                pos_ += n;
                if (chunk_.empty()) return std::string_view(start, n);
                chunk_.append(start, n);
                return std::string_view(chunk_);
            }
            chunk_.append(start, end_ - pos_);
            pos_ = end_;
        }
        if (eof_) return std::string_view(chunk_);
        auto got = read_(buf_.get(), kReadBufferBytes);
        if (!got) return fail(std::move(got.error()));
        pos_ = 0;
        end_ = *got;
        if (end_ == 0) eof_ = true;
    }
}

// Offsets in out count the bytes already appended and those of this call's buffer run
// [run, pos_) that are not yet: the run is appended in one piece when the call returns.
Result<ChunkReader::Gathered> ChunkReader::gather(std::string& out, size_t limit, bool (*closes)(std::string_view),
                                                  size_t& chunk_start) {
    if (pos_ == end_) {
        if (!eof_) {
            auto got = read_(buf_.get(), kReadBufferBytes);
            if (!got) return fail(std::move(got.error()));
            pos_ = 0;
            end_ = *got;
            if (end_ == 0) eof_ = true;
        }
        if (eof_) return out.size() > limit ? Gathered::OverLimit : Gathered::Ended;
    }
    const char* buf = buf_.get();
    size_t run = pos_;
    while (pos_ < end_) {
        const void* hit = std::memchr(buf + pos_, '>', end_ - pos_);
        if (!hit) break;
        const size_t stop = static_cast<size_t>(static_cast<const char*>(hit) - buf) + 1;
        const size_t chunk_end = out.size() + (stop - run);
        if (chunk_end > limit) return Gathered::OverLimit;
        std::string_view chunk;
        if (chunk_start < out.size()) {
            // The chunk began in an earlier fill: complete it in out.
            out.append(buf + run, stop - run);
            run = stop;
            chunk = std::string_view(out).substr(chunk_start);
        } else {
            chunk = std::string_view(buf + run + (chunk_start - out.size()), chunk_end - chunk_start);
        }
        pos_ = stop;
        chunk_start = chunk_end;
        if (closes(chunk)) {
            out.append(buf + run, stop - run);
            return Gathered::Closed;
        }
    }
    out.append(buf + run, end_ - run);
    pos_ = end_;
    return Gathered::Pending;
}

}  // namespace korvane::stream
