// Record layouts of the ZIP format shared by the reader and the writer (private to src/zip).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::zip {

// Values as get32 returns them, low byte first: kSigLocal stands in a file as the bytes 50 4B 03
// 04.
inline constexpr uint32_t kSigLocal = 0x04034b50;
inline constexpr uint32_t kSigCentral = 0x02014b50;
inline constexpr uint32_t kSigEocd = 0x06054b50;
inline constexpr uint32_t kSigZip64Eocd = 0x06064b50;
inline constexpr uint32_t kSigZip64Locator = 0x07064b50;

// Sizes of the fixed parts. A local header, central header or end record may be followed by
// variable-length fields whose lengths it holds.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEocdSize = 22;
inline constexpr size_t kZip64EocdSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

// Built byte by byte, so p needs no alignment and the host's byte order is irrelevant. The caller
// must have checked that two bytes are there.
inline uint16_t get16(const char* p) {
    auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
inline uint32_t get32(const char* p) {
    auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) | (static_cast<uint32_t>(u[2]) << 16) |
           (static_cast<uint32_t>(u[3]) << 24);
}
inline uint64_t get64(const char* p) {
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

inline void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Overwrites four existing bytes in place, where put32 grows the string.
inline void set32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace korvane::zip
