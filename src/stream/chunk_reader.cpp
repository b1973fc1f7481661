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

}  // namespace korvane::stream
