// Builds ZIP archives byte by byte with whatever declared fields a test wants (false sizes,
// wrong CRCs, flags, methods), so that hostile archives can be made without large data.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace craft {

struct Entry {
    std::string name;
    std::string stored;           // bytes placed after the local header, as they are
    uint16_t method = 0;
    uint16_t flags = 0;
    std::optional<uint32_t> crc;  // default: CRC-32 of `plain`
    std::string plain;            // the uncompressed content the CRC defaults to
    std::optional<uint64_t> csize;  // default: stored.size()
    std::optional<uint64_t> usize;  // default: plain.size()
};

inline void put16(std::string& o, uint16_t v) {
    o.push_back(char(v & 0xFF));
    o.push_back(char(v >> 8));
}
inline void put32(std::string& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(char((v >> (8 * i)) & 0xFF));
}
inline void put64(std::string& o, uint64_t v) {
    put32(o, uint32_t(v));
    put32(o, uint32_t(v >> 32));
}

inline std::string deflate_raw(const std::string& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = (Bytef*)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

inline Entry stored(std::string name, std::string data) {
    Entry e;
    e.name = std::move(name);
    e.plain = data;
    e.stored = std::move(data);
    return e;
}

inline Entry deflated(std::string name, std::string data) {
    Entry e;
    e.name = std::move(name);
    e.method = 8;
    e.stored = deflate_raw(data);
    e.plain = std::move(data);
    return e;
}

// Sizes that do not fit 32 bits go into a ZIP64 extra field of the central record.
inline std::string build(const std::vector<Entry>& entries) {
    std::string out, cd;
    for (const Entry& e : entries) {
        uint32_t crc = e.crc ? *e.crc : uint32_t(::crc32(0, (const Bytef*)e.plain.data(), (uInt)e.plain.size()));
        uint64_t cs = e.csize ? *e.csize : e.stored.size();
        uint64_t us = e.usize ? *e.usize : e.plain.size();
        uint64_t off = out.size();
        bool big = cs >= 0xFFFFFFFFu || us >= 0xFFFFFFFFu;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, big ? 0xFFFFFFFFu : uint32_t(cs));
        put32(out, big ? 0xFFFFFFFFu : uint32_t(us));
        put16(out, uint16_t(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.stored;
        std::string extra;
        if (big) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, us);
            put64(extra, cs);
        }
        put32(cd, 0x02014b50);
        put16(cd, (3 << 8) | 20);
        put16(cd, 20);
        put16(cd, e.flags);
        put16(cd, e.method);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, crc);
        put32(cd, big ? 0xFFFFFFFFu : uint32_t(cs));
        put32(cd, big ? 0xFFFFFFFFu : uint32_t(us));
        put16(cd, uint16_t(e.name.size()));
        put16(cd, uint16_t(extra.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0100644u << 16);
        put32(cd, uint32_t(off));
        cd += e.name;
        cd += extra;
    }
    uint64_t cd_off = out.size();
    out += cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint16_t(entries.size()));
    put16(out, uint16_t(entries.size()));
    put32(out, uint32_t(cd.size()));
    put32(out, uint32_t(cd_off));
    put16(out, 0);
    return out;
}

}  // namespace craft
