// A map from variable or field name to value for the interpreter's small tables: a call
// frame's locals, a class instance's fields. Such tables hold a handful of names, so entries sit
// in one array in insertion order and a lookup is a scan that compares lengths before bytes.
// There is no allocation per entry, and clear() keeps the array, so a reused call frame allocates
// nothing for its next call. Above kIndexFrom entries an open-addressing index of positions
// keeps big tables (the top-level table, a module with many variables) O(1).
//
// The interface follows std::unordered_map where the interpreter uses it, with lookups by
// std::string_view. Unlike a node-based map, an insertion may move every entry and an erase
// moves the entries after the erased one: references and iterators into the map are invalid
// after either. Iteration is in insertion order; erase keeps the order of the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::vm {

template <class T>
class NameMap {
public:
    using key_type = std::string;
    using mapped_type = T;
    using value_type = std::pair<const std::string, T>;
    using size_type = size_t;
    using iterator = value_type*;
    using const_iterator = const value_type*;

    // Tables up to this many entries are scanned; bigger ones are indexed.
    static constexpr size_t kIndexFrom = 16;

    NameMap() = default;
    // A later repeat of a name is dropped, as in the standard maps.
    NameMap(std::initializer_list<value_type> init) : NameMap() {
        for (const auto& kv : init) try_emplace(kv.first, kv.second);
    }
    NameMap(const NameMap& o) : NameMap() { copy_from(o); }
    NameMap(NameMap&& o) noexcept { take(o); }
    NameMap& operator=(const NameMap& o) {
        if (this != &o) {
            clear();
            copy_from(o);
        }
        return *this;
    }
    NameMap& operator=(NameMap&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~NameMap() { release(); }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return data_; }
    const_iterator cend() const noexcept { return data_ + size_; }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool indexed() const noexcept { return !slots_.empty(); }

    // Removes every entry; the storage stays for the next use.
    void clear() noexcept {
        std::destroy(data_, data_ + size_);
        size_ = 0;
        slots_.clear();
    }

    // Room for n entries without moving them again.
    void reserve(size_t n) {
        if (n > cap_) grow(n);
    }

    iterator find(std::string_view key) noexcept { return data_ + position(key); }
    const_iterator find(std::string_view key) const noexcept { return data_ + position(key); }
    bool contains(std::string_view key) const noexcept { return position(key) != size_; }
    size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }

    // The key's value; std::out_of_range when absent.
    T& at(std::string_view key) {
        size_t p = position(key);
        if (p == size_) throw std::out_of_range("NameMap::at: no such name");
        return data_[p].second;
    }
    const T& at(std::string_view key) const {
        size_t p = position(key);
        if (p == size_) throw std::out_of_range("NameMap::at: no such name");
        return data_[p].second;
    }

    // The key's value, made default when absent.
    template <class K>
    T& operator[](K&& key) {
        return try_emplace(std::forward<K>(key)).first->second;
    }

    // Adds (key, value from args) when the key is absent; args are not used otherwise.
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        size_t p = position(std::string_view(key));
        if (p != size_) return {data_ + p, false};
        return {append(std::forward<K>(key), std::forward<Args>(args)...), true};
    }

    // As try_emplace: an existing entry is kept and the arguments are dropped.
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& value) {
        return try_emplace(std::forward<K>(key), std::forward<V>(value));
    }
    std::pair<iterator, bool> insert(const value_type& kv) { return try_emplace(kv.first, kv.second); }

    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
        size_t p = position(std::string_view(key));
        if (p != size_) {
            data_[p].second = std::forward<V>(value);
            return {data_ + p, false};
        }
        return {append(std::forward<K>(key), std::forward<V>(value)), true};
    }

    size_t erase(std::string_view key) {
        size_t p = position(key);
        if (p == size_) return 0;
        remove_at(p);
        return 1;
    }
    iterator erase(const_iterator it) {
        size_t p = static_cast<size_t>(it - data_);
        remove_at(p);
        return data_ + p;
    }

    // Equal when both hold the same names with equal values, in any order.
    friend bool operator==(const NameMap& a, const NameMap& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [k, v] : a) {
            auto it = b.find(k);
            if (it == b.end() || !(it->second == v)) return false;
        }
        return true;
    }

private:
    static bool same(const std::string& name, std::string_view key) noexcept {
        const size_t n = key.size();
        if (name.size() != n) return false;
        const char* a = name.data();
        const char* b = key.data();
        // Names are short: a byte loop beats a library call.
        if (n <= 16) {
            for (size_t i = 0; i < n; ++i)
                if (a[i] != b[i]) return false;
            return true;
        }
        return std::memcmp(a, b, n) == 0;
    }
    static size_t hash(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

    // The entry's position, or size() when absent.
    size_t position(std::string_view key) const noexcept {
        if (!slots_.empty()) [[unlikely]]
            return indexed_position(key);
        const size_t n = size_;
        for (size_t i = 0; i < n; ++i)
            if (same(data_[i].first, key)) return i;
        return n;
    }
    [[gnu::noinline]] size_t indexed_position(std::string_view key) const noexcept {
        const size_t mask = slots_.size() - 1;
        for (size_t s = hash(key) & mask;; s = (s + 1) & mask) {
            uint32_t v = slots_[s];
            if (v == 0) return size_;
            if (same(data_[v - 1].first, key)) return v - 1;
        }
    }

    template <class K, class... Args>
    iterator append(K&& key, Args&&... args) {
        auto build = [&](value_type* at) {
            std::construct_at(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                              std::forward_as_tuple(std::forward<Args>(args)...));
        };
        if (size_ < cap_) {
            build(data_ + size_);
        } else {
            // The new entry is built before the others move: its arguments may refer to one of
            // them.
            const size_t cap = cap_ < 4 ? 4 : cap_ * 2;
            value_type* fresh = std::allocator<value_type>{}.allocate(cap);
            try {
                build(fresh + size_);
            } catch (...) {
                std::allocator<value_type>{}.deallocate(fresh, cap);
                throw;
            }
            try {
                move_into(fresh, cap);
            } catch (...) {
                std::destroy_at(fresh + size_);
                std::allocator<value_type>{}.deallocate(fresh, cap);
                throw;
            }
        }
        const size_t n = ++size_;
        if (!slots_.empty() && n * 2 <= slots_.size()) place(n - 1);
        else if (n > kIndexFrom) rebuild_index();
        return data_ + (n - 1);
    }

    void remove_at(size_t p) {
        // Entries after p move down one place, keeping their order. The name is const, so each
        // entry is rebuilt in the place before it.
        size_t i = p;
        try {
            for (; i + 1 < size_; ++i) {
                std::destroy_at(data_ + i);
                std::construct_at(data_ + i, std::move(data_[i + 1]));
            }
            std::destroy_at(data_ + --size_);
        } catch (...) {
            // Copying a long name ran out of memory with place i empty: the entries after it
            // are dropped so that the map stays whole.
            std::destroy(data_ + i + 1, data_ + size_);
            size_ = i;
            reindex();
            throw;
        }
        reindex();
    }

    void reindex() {
        if (size_ > kIndexFrom) rebuild_index();
        else slots_.clear();
    }

    // Slots are a power of two at least twice the entry count, so probes stay short and an
    // empty slot always ends a probe.
    void rebuild_index() {
        size_t want = 64;
        while (want < size_ * 4) want *= 2;
        slots_.assign(want, 0);
        for (size_t i = 0; i < size_; ++i) place(i);
    }
    void place(size_t i) {
        const size_t mask = slots_.size() - 1;
        size_t s = hash(data_[i].first) & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = static_cast<uint32_t>(i + 1);
    }

    void grow(size_t cap) {
        value_type* fresh = std::allocator<value_type>{}.allocate(cap);
        try {
            move_into(fresh, cap);
        } catch (...) {
            std::allocator<value_type>{}.deallocate(fresh, cap);
            throw;
        }
    }

    // Moves the entries into `fresh` (room for cap) and frees the old storage; on failure the
    // map is unchanged and `fresh` holds nothing built by this call.
    void move_into(value_type* fresh, size_t cap) {
        // The value moves; the (short) name is copied, being const.
        size_t built = 0;
        try {
            for (; built < size_; ++built) std::construct_at(fresh + built, std::move(data_[built]));
        } catch (...) {
            // Copying a long name ran out of memory: the values already moved go back.
            for (size_t i = 0; i < built; ++i) data_[i].second = std::move(fresh[i].second);
            std::destroy(fresh, fresh + built);
            throw;
        }
        std::destroy(data_, data_ + size_);
        if (data_) std::allocator<value_type>{}.deallocate(data_, cap_);
        data_ = fresh;
        cap_ = cap;
    }

    void copy_from(const NameMap& o) {
        reserve(o.size_);
        for (size_t i = 0; i < o.size_; ++i) {
            std::construct_at(data_ + i, o.data_[i]);
            size_ = i + 1;
        }
        slots_ = o.slots_;
    }
    void take(NameMap& o) noexcept {
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        cap_ = std::exchange(o.cap_, 0);
        slots_ = std::move(o.slots_);
        o.slots_.clear();
    }
    void release() noexcept {
        std::destroy(data_, data_ + size_);
        if (data_) std::allocator<value_type>{}.deallocate(data_, cap_);
        data_ = nullptr;
        size_ = cap_ = 0;
    }

    // Entries [0, size_) are built in storage for cap_, in insertion order.
    value_type* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
    std::vector<uint32_t> slots_;  // 0 empty, else position + 1; empty when not indexed
};

}  // namespace korvane::vm
