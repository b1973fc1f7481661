#include "stream/chunk_reader.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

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

namespace {
constexpr size_t kReadAheadBlockBytes = 262'144;
}  // namespace

struct ReadAhead::Block {
    std::unique_ptr<char[]> data{new char[kReadAheadBlockBytes]};
    Result<size_t> got{0};
    size_t taken = 0;
    bool ready = false;  // filled by the reading thread and not yet used up by the caller
};

struct ReadAhead::State {
    ReadFn inner;
    std::mutex m;
    std::condition_variable cv;
    Block blocks[2];
    size_t next = 0;  // the block the caller reads from
    bool stop = false;
    std::thread thread;

    void run() {
        for (size_t k = 0;; k ^= 1) {
            Block& b = blocks[k];
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stop || !b.ready; });
                if (stop) return;
            }
            // The block is the thread's own until it is marked ready.
            Result<size_t> got = inner(b.data.get(), kReadAheadBlockBytes);
            const bool last = !got || *got == 0;
            {
                std::lock_guard lock(m);
                b.got = std::move(got);
                b.taken = 0;
                b.ready = true;
            }
            cv.notify_all();
            if (last) return;
        }
    }
};

ReadAhead::ReadAhead(ReadFn inner) : state_(std::make_unique<State>()) {
    state_->inner = std::move(inner);
    state_->thread = std::thread([s = state_.get()] { s->run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(state_->m);
        state_->stop = true;
    }
    state_->cv.notify_all();
    state_->thread.join();
}

Result<size_t> ReadAhead::read(char* buf, size_t n) {
    State& s = *state_;
    Block& b = s.blocks[s.next];
    {
        std::unique_lock lock(s.m);
        s.cv.wait(lock, [&] { return b.ready; });
    }
    // A ready block is the caller's until it is handed back; the end and a failure stay.
    if (!b.got) return fail(b.got.error());
    const size_t size = *b.got;
    if (size == 0) return 0;
    const size_t k = std::min(n, size - b.taken);
    std::memcpy(buf, b.data.get() + b.taken, k);
    b.taken += k;
    if (b.taken == size) {
        {
            std::lock_guard lock(s.m);
            b.ready = false;
        }
        s.cv.notify_all();
        s.next ^= 1;
    }
    return k;
}

}  // namespace korvane::stream
