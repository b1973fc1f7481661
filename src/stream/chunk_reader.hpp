// The byte-stream cutter under both row scanners: reads a part through a 65,536-byte buffer
// and hands out the bytes after one '>' up to and including the next, so that a scanner looks
// at one tag (with the text before it) at a time and never holds the whole part.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::stream {

// Reads up to n bytes of the part into buf; 0 at its end.
using ReadFn = std::function<Result<size_t>(char* buf, size_t n)>;

class ChunkReader {
public:
    explicit ChunkReader(ReadFn read);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The bytes after the previous '>' up to and including the next one (or up to the end of
    // the part). The view lives until the next call. An empty view means the part has ended;
    // a read failure gives its text.
    Result<std::string_view> next();

private:
    ReadFn read_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
    std::string chunk_;  // a chunk that spans two fills of the read buffer
};

}  // namespace korvane::stream
