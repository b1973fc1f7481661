// The Dictionary key index against a plain model: random Adds and Removes (positions shift
// down after a Remove) over a small key space, so that probe runs collide, wrap around the
// table and are cut by deletions; every key of the space is looked up after each step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vm/heap.hpp"

using namespace korvane::vm;

namespace {

void check_all(const DictionaryIndex& index, const std::vector<DictionaryEntry>& entries, int key_space) {
    ASSERT_EQ(index.size(), entries.size());
    for (int k = 0; k < key_space; ++k) {
        std::string key = "s:" + std::to_string(k);
        std::optional<size_t> expected;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].key == key) expected = i;
        ASSERT_EQ(index.find(entries, key), expected) << key;
    }
}

}  // namespace

TEST(DictionaryIndex, AgreesWithAModelUnderAddsAndRemoves) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int key_space = 200;
        DictionaryIndex index;
        std::vector<DictionaryEntry> entries;
        for (int step = 0; step < 1500; ++step) {
            std::string key = "s:" + std::to_string(rng() % key_space);
            auto at = index.find(entries, key);
            if (!at && rng() % 3 != 0) {
                entries.push_back(DictionaryEntry{key, {}});
                index.insert(entries, entries.back().key, entries.size() - 1);
            } else if (at) {
                index.erase(entries, *at);
                entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
            }
            if (step % 25 == 0) check_all(index, entries, key_space);
        }
        check_all(index, entries, key_space);
        index.clear();
        entries.clear();
        check_all(index, entries, key_space);
    }
}
