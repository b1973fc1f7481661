// The copy-on-write cell store, the large-read tile cache and grid writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <random>
#include <thread>

#include "model/workbook.hpp"

using namespace korvane;
using namespace korvane::model;
using types::Variant;

namespace {

Variant I(int64_t v) { return Variant::integer(v); }

// Fills rows x cols from (top, left) with distinct integers.
void fill(Workbook& wb, uint32_t top, uint32_t left, uint32_t rows, uint32_t cols) {
    std::vector<std::vector<Variant>> grid(rows, std::vector<Variant>(cols));
    for (uint32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < cols; ++j) grid[i][j] = I(int64_t(top + i) * 100000 + left + j);
    ASSERT_TRUE(wb.write_rect("sheet1", top, left, grid));
}

size_t cached_tiles(Workbook& wb, const std::string& key = "sheet1") {
    auto* t = wb.tile_cache().tiles(key);
    return t ? t->size() : 0;
}

}  // namespace

TEST(TiledMap, CopiesShareUntilWrittenAndStayIndependent) {
    TiledMap<int> a;
    for (uint32_t r = 1; r <= 100; ++r)
        for (uint32_t c = 1; c <= 70; ++c) a.set(r, c, int(r * 1000 + c));
    TiledMap<int> b = a;
    EXPECT_TRUE(b.shares_with(a));
    b.set(5, 5, -1);
    EXPECT_FALSE(b.shares_with(a));
    b.erase(64, 64);
    EXPECT_EQ(*a.find(5, 5), 5005);
    EXPECT_EQ(*b.find(5, 5), -1);
    EXPECT_EQ(a.size(), 7000u);
    EXPECT_EQ(b.size(), 6999u);
    EXPECT_NE(a.find(64, 64), nullptr);
    EXPECT_EQ(b.find(64, 64), nullptr);
    EXPECT_EQ(a.find(0, 1), nullptr);
    EXPECT_THROW(a.set(0, 1, 1), InternalFailure);
}

// Storing a position a position set already holds changes nothing, so the copies keep sharing;
// a new position, or a new value in a map of values, gives the writer its own path.
TEST(TiledMap, StoringAHeldPositionAgainKeepsCopiesShared) {
    PositionSet a;
    for (uint32_t r = 1; r <= 100; ++r) a.set(r, 7, Present{});
    PositionSet b = a;
    EXPECT_FALSE(b.set(50, 7, Present{}));
    EXPECT_TRUE(b.shares_with(a));
    EXPECT_TRUE(b.set(50, 8, Present{}));
    EXPECT_FALSE(b.shares_with(a));
    EXPECT_FALSE(a.contains(50, 8));
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(b.size(), 101u);

    TiledMap<int> m;
    m.set(3, 3, 1);
    TiledMap<int> n = m;
    EXPECT_FALSE(n.set(3, 3, 2));
    EXPECT_FALSE(n.shares_with(m));
    EXPECT_EQ(*m.find(3, 3), 1);
    EXPECT_EQ(*n.find(3, 3), 2);
}

// Loading with room reserved from the expected counts: rows that cross the 16-cell halves of a
// tile row, a tile with fewer cells than a line's width, and cells that come out of order (which
// fall back to ordinary stores into the reserved lines).
TEST(TiledMap, AppenderWithReservedRoomKeepsEveryCell) {
    TiledMap<int> m;
    std::map<std::pair<uint32_t, uint32_t>, int> ref;
    {
        TiledMap<int>::Appender app(m);
        app.expect(0, 0, 1024);
        app.expect(0, 1, 3);
        int v = 0;
        auto add = [&](uint32_t r, uint32_t c) {
            app.add(r, c, ++v);
            ref[{r, c}] = v;
        };
        for (uint32_t r = 1; r <= 3; ++r)
            for (uint32_t c = 1; c <= 40; c += (c % 5 ? 1 : 3)) add(r, c);
        add(2, 2);
        add(2, 17);
        add(40, 33);
        add(40, 2);
    }
    std::vector<std::tuple<uint32_t, uint32_t, int>> got, want;
    m.visit_rect(1, 1, 100, 100, [&](uint32_t r, uint32_t c, int v) {
        got.emplace_back(r, c, v);
        return true;
    });
    for (auto& [pos, v] : ref) want.emplace_back(pos.first, pos.second, v);
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.size(), ref.size());
}

TEST(TiledMap, RectangleWalkIsRowMajorAndMatchesAReferenceMap) {
    std::mt19937 rng(7);
    TiledMap<int> m;
    std::map<std::pair<uint32_t, uint32_t>, int> ref;
    for (int i = 0; i < 3000; ++i) {
        uint32_t r = 1 + rng() % 150, c = 1 + rng() % 150;
        if (rng() % 4 == 0) {
            m.erase(r, c);
            ref.erase({r, c});
        } else {
            m.set(r, c, i);
            ref[{r, c}] = i;
        }
    }
    ASSERT_EQ(m.size(), ref.size());
    const uint32_t rects[][4] = {{1, 1, 150, 150}, {30, 31, 97, 65}, {33, 1, 33, 150}, {1, 40, 150, 40}, {140, 140, 4000, 4000}};
    for (const auto& q : rects) {
        std::vector<std::tuple<uint32_t, uint32_t, int>> got, want;
        m.visit_rect(q[0], q[1], q[2], q[3], [&](uint32_t r, uint32_t c, int v) {
            got.emplace_back(r, c, v);
            return true;
        });
        for (auto& [pos, v] : ref)
            if (pos.first >= q[0] && pos.first <= q[2] && pos.second >= q[1] && pos.second <= q[3])
                want.emplace_back(pos.first, pos.second, v);
        EXPECT_EQ(got, want) << q[0] << "," << q[1] << "," << q[2] << "," << q[3];
    }
    // The walk down one column finds what the rectangle walk finds there, and stops when told.
    const uint32_t columns[][3] = {{40, 1, 150}, {1, 1, 150}, {150, 20, 120}, {17, 33, 64}, {16, 64, 4000}, {200, 1, 150}};
    for (const auto& q : columns) {
        std::vector<std::pair<uint32_t, int>> got, want;
        m.visit_rect(q[1], q[0], q[2], q[0], [&](uint32_t r, uint32_t, int v) {
            want.emplace_back(r, v);
            return true;
        });
        EXPECT_TRUE(m.visit_column(q[0], q[1], q[2], [&](uint32_t r, int v) {
            got.emplace_back(r, v);
            return true;
        }));
        EXPECT_EQ(got, want) << "column " << q[0] << " rows " << q[1] << ".." << q[2];
        if (want.size() < 2) continue;
        size_t seen = 0;
        EXPECT_FALSE(m.visit_column(q[0], q[1], q[2], [&](uint32_t, int) { return ++seen < 2; }));
        EXPECT_EQ(seen, 2u);
    }
}

// Copies taken at random moments, each written on its own (sets, erases that empty lines and
// whole tiles, bulk appends), must each keep exactly their own entries, walked tile by tile and
// row-major inside a tile.
TEST(TiledMap, RandomCopiesAndWritesKeepEachMapsOwnEntries) {
    std::mt19937 rng(11);
    using Ref = std::map<std::pair<uint32_t, uint32_t>, int>;
    std::vector<TiledMap<int>> maps(1);
    std::vector<Ref> refs(1);
    for (int i = 0; i < 6000; ++i) {
        size_t k = rng() % maps.size();
        uint32_t r = 1 + rng() % 80, c = 1 + rng() % 80;
        switch (rng() % 8) {
            case 0:
                if (maps.size() < 12) {
                    maps.push_back(maps[k]);
                    refs.push_back(refs[k]);
                }
                break;
            case 1:
            case 2:
                maps[k].erase(r, c);
                refs[k].erase({r, c});
                break;
            case 3: {
                // A run of a line appended in order, then one cell out of order.
                typename TiledMap<int>::Appender app(maps[k]);
                for (uint32_t j = 0; j < 5; ++j) {
                    app.add(r, c + j, i);
                    refs[k][{r, c + j}] = i;
                }
                app.add(r, c, -i);
                refs[k][{r, c}] = -i;
                break;
            }
            default:
                maps[k].set(r, c, i);
                refs[k][{r, c}] = i;
        }
    }
    for (size_t k = 0; k < maps.size(); ++k) {
        ASSERT_EQ(maps[k].size(), refs[k].size()) << k;
        std::vector<std::tuple<uint32_t, uint32_t, int>> got, want;
        maps[k].for_each([&](uint32_t r, uint32_t c, int v) { got.emplace_back(r, c, v); });
        for (auto& [pos, v] : refs[k]) want.emplace_back(pos.first, pos.second, v);
        auto tile_order = [](const auto& a, const auto& b) {
            auto key = [](const auto& t) {
                auto [r, c, v] = t;
                return std::tuple(tile_of(r), tile_of(c), r, c);
            };
            return key(a) < key(b);
        };
        std::sort(want.begin(), want.end(), tile_order);
        EXPECT_EQ(got, want) << k;
        for (auto& [pos, v] : refs[k]) ASSERT_EQ(*maps[k].find(pos.first, pos.second), v);
    }
}

// The same with positions far apart, so that the tree grows new levels over rows and over
// columns while copies still share the old ones; each copy is then walked whole, by
// rectangles, and rewritten together with the others through one memo.
TEST(TiledMap, CopiesKeepTheirEntriesWhileTheTreeGrowsDeeper) {
    std::mt19937 rng(23);
    using Ref = std::map<std::pair<uint32_t, uint32_t>, int>;
    std::vector<TiledMap<int>> maps(1);
    std::vector<Ref> refs(1);
    const uint32_t spans[] = {40, 300, 5000, 70000, 4000000, 4294967295u};
    for (int i = 0; i < 8000; ++i) {
        size_t k = rng() % maps.size();
        // Coordinates mostly near the origin, sometimes anywhere up to the largest span so far.
        uint32_t span = spans[std::min<size_t>(i / 1000, std::size(spans) - 1)];
        uint32_t r = 1 + (rng() % 4 ? rng() % 40 : rng() % span), c = 1 + (rng() % 4 ? rng() % 40 : rng() % span);
        if (span == 4294967295u && rng() % 8 == 0) r = span;
        switch (rng() % 8) {
            case 0:
                // A new copy, or one taken over another once there are ten.
                if (maps.size() < 10) {
                    maps.push_back(maps[k]);
                    refs.push_back(refs[k]);
                } else {
                    size_t j = rng() % maps.size();
                    maps[j] = maps[k];
                    refs[j] = refs[k];
                }
                break;
            case 1:
            case 2: {
                // Erase a stored cell when there is one, so tiles and whole subtrees empty out.
                auto it = refs[k].lower_bound({r, c});
                if (it != refs[k].end() && rng() % 2) std::tie(r, c) = it->first;
                EXPECT_EQ(maps[k].erase(r, c), refs[k].erase({r, c}) == 1);
                break;
            }
            default:
                EXPECT_EQ(maps[k].set(r, c, i), refs[k].insert_or_assign({r, c}, i).second);
        }
    }
    auto tile_order = [](const auto& a, const auto& b) {
        auto key = [](const auto& t) { return std::tuple(tile_of(std::get<0>(t)), tile_of(std::get<1>(t)), std::get<0>(t), std::get<1>(t)); };
        return key(a) < key(b);
    };
    for (size_t k = 0; k < maps.size(); ++k) {
        ASSERT_EQ(maps[k].size(), refs[k].size()) << k;
        std::vector<std::tuple<uint32_t, uint32_t, int>> got, want;
        maps[k].for_each([&](uint32_t r, uint32_t c, int v) { got.emplace_back(r, c, v); });
        for (auto& [pos, v] : refs[k]) want.emplace_back(pos.first, pos.second, v);
        std::sort(want.begin(), want.end(), tile_order);
        EXPECT_EQ(got, want) << k;
        const uint32_t rects[][4] = {{1, 1, 4294967295u, 4294967295u}, {1, 1, 40, 40}, {33, 20, 70000, 5000},
                                     {4000, 1, 4294967295u, 64}, {4294967295u, 1, 4294967295u, 4294967295u}};
        for (const auto& q : rects) {
            std::vector<std::tuple<uint32_t, uint32_t, int>> in, expect;
            maps[k].visit_rect(q[0], q[1], q[2], q[3], [&](uint32_t r, uint32_t c, int v) {
                in.emplace_back(r, c, v);
                return true;
            });
            for (auto& [pos, v] : refs[k])
                if (pos.first >= q[0] && pos.first <= q[2] && pos.second >= q[1] && pos.second <= q[3])
                    expect.emplace_back(pos.first, pos.second, v);
            EXPECT_EQ(in, expect) << k << ": " << q[0] << "," << q[1] << "," << q[2] << "," << q[3];
        }
    }
    // Negating the odd values of every map through one memo: each map sees its own entries
    // rewritten, whatever the depth its tree had when it shared a subtree with another.
    TiledMap<int>::RewriteMemo memo;
    for (size_t k = 0; k < maps.size(); ++k) {
        maps[k].rewrite_entries([](uint32_t, uint32_t, int v) { return v % 2 ? std::optional<int>(-v) : std::nullopt; }, memo);
        size_t seen = 0;
        maps[k].for_each([&](uint32_t r, uint32_t c, int v) {
            int want = refs[k].at({r, c});
            EXPECT_EQ(v, want % 2 ? -want : want) << k << ": " << r << "," << c;
            ++seen;
        });
        EXPECT_EQ(seen, refs[k].size());
    }
}

TEST(CellStore, IsACellSourceOverTheStoredCells) {
    Workbook wb;
    ASSERT_TRUE(wb.write_rect("sheet1", 2, 2, {{I(1), Variant(), Variant::str("x")}}));
    const formula::eval::CellSource& src = wb.cells();
    ASSERT_NE(src.value_at(2, 2), nullptr);
    EXPECT_EQ(*src.value_at(2, 2), I(1));
    EXPECT_NE(src.value_at(2, 3), nullptr);  // a stored Empty cell
    EXPECT_EQ(src.value_at(9, 9), nullptr);
    EXPECT_EQ(src.stored_count(), 3u);
    EXPECT_EQ(wb.stored_cell_total(), 3u);
}

TEST(TileCache, LargeReadsAloneGoThroughTheCache) {
    struct Case { uint32_t rows, cols; size_t tiles; };
    const Case cases[] = {{32, 31, 0}, {32, 32, 1}, {1, 8193, 0}, {64, 64, 4}, {31, 33, 0}};
    for (const auto& c : cases) {
        Workbook wb;
        fill(wb, 1, 1, 2, 2);
        auto rows = wb.read_rect("sheet1", 1, 1, c.rows, c.cols);
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->size(), c.rows);
        EXPECT_EQ((*rows)[0][1], I(100002));
        EXPECT_EQ(cached_tiles(wb), c.tiles) << c.rows << "x" << c.cols;
    }
}

// Cached reads whose corners fall inside tiles: every cell comes from the right tile, and
// cells outside the filled block read Empty.
TEST(TileCache, UnalignedLargeReadsMatchTheStoredCells) {
    Workbook wb;
    fill(wb, 3, 2, 120, 150);
    struct Case { uint32_t r0, c0, r1, c1; };
    const Case cases[] = {{1, 1, 130, 160}, {3, 2, 122, 151}, {5, 33, 70, 97}, {40, 31, 41, 700}, {2, 64, 900, 65}};
    for (const auto& c : cases) {
        auto rows = wb.read_rect("sheet1", c.r0, c.c0, c.r1, c.c1);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), c.r1 - c.r0 + 1);
        for (uint32_t r = c.r0; r <= c.r1; ++r) {
            const auto& line = (*rows)[r - c.r0];
            ASSERT_EQ(line.size(), c.c1 - c.c0 + 1);
            for (uint32_t col = c.c0; col <= c.c1; ++col) {
                bool inside = r >= 3 && r <= 122 && col >= 2 && col <= 151;
                Variant want = inside ? I(int64_t(r) * 100000 + col) : Variant();
                ASSERT_EQ(line[col - c.c0], want) << r << "," << col;
            }
        }
    }
}

TEST(TileCache, TilesAreDenseAbove128StoredCells) {
    for (uint32_t stored : {128u, 129u}) {
        Workbook wb;
        // `stored` cells in row-major order inside the first tile; every third a stored Empty.
        std::vector<std::vector<Variant>> grid;
        for (uint32_t n = 0; n < stored; ++n) {
            if (n % 32 == 0) grid.emplace_back();
            grid.back().push_back(n % 3 == 0 ? Variant() : I(n));
        }
        ASSERT_TRUE(wb.write_rect("sheet1", 1, 1, grid));
        ASSERT_TRUE(wb.read_rect("sheet1", 1, 1, 32, 32));
        auto* tiles = wb.tile_cache().tiles("sheet1");
        ASSERT_TRUE(tiles && tiles->size() == 1);
        const CachedTile& t = tiles->begin()->second;
        ASSERT_TRUE(t.values);
        EXPECT_EQ(t.values->dense, stored > 128) << stored;
    }
}

TEST(TileCache, EvictsTheLeastRecentlyReadTileButNeverOneOfTheSpan) {
    Workbook wb;
    fill(wb, 1, 1, 3, 300);
    // 257 separate one-tile reads along the first tile row.
    for (uint32_t t = 0; t < 257; ++t) ASSERT_TRUE(wb.read_rect("sheet1", 1, t * 32 + 1, 32, t * 32 + 32));
    auto* tiles = wb.tile_cache().tiles("sheet1");
    ASSERT_EQ(tiles->size(), 256u);
    EXPECT_EQ(tiles->count({0, 0}), 0u);
    EXPECT_EQ(tiles->count({0, 1}), 1u);

    // Under pressure every value of a wide read still comes back.
    Workbook big;
    fill(big, 1, 1, 40, 600);
    for (uint32_t t = 0; t < 256; ++t) ASSERT_TRUE(big.read_rect("sheet1", 33, t * 32 + 1, 64, t * 32 + 32));
    auto rows = big.read_rect("sheet1", 1, 1, 40, 600);
    ASSERT_TRUE(rows);
    for (uint32_t i = 0; i < 40; ++i)
        for (uint32_t j = 0; j < 600; ++j) ASSERT_EQ((*rows)[i][j], I(int64_t(i + 1) * 100000 + j + 1));
}

TEST(TileCache, SmallGridWritesPatchCachedTilesLargeOnesDropThem) {
    struct Case { uint32_t values; bool kept; };
    for (const auto& c : {Case{512, true}, Case{513, false}}) {
        Workbook wb;
        fill(wb, 1, 1, 64, 64);
        ASSERT_TRUE(wb.read_rect("sheet1", 1, 1, 64, 64));
        ASSERT_EQ(cached_tiles(wb), 4u);
        std::vector<std::vector<Variant>> grid(1, std::vector<Variant>(c.values, I(-7)));
        grid[0][1] = Variant();
        ASSERT_TRUE(wb.write_rect("sheet1", 2, 1, grid));
        EXPECT_EQ(cached_tiles(wb) == 4u, c.kept) << c.values;
        auto rows = wb.read_rect("sheet1", 1, 1, 64, 64);
        ASSERT_TRUE(rows);
        EXPECT_EQ((*rows)[1][0], I(-7));
        EXPECT_EQ((*rows)[1][1], Variant());
        EXPECT_EQ((*rows)[1][63], I(-7));
        EXPECT_EQ((*rows)[2][0], I(300001));
    }
}

TEST(TileCache, CopiesHaveTheirOwnCacheAndCells) {
    Workbook a;
    fill(a, 1, 1, 32, 32);
    ASSERT_TRUE(a.read_rect("sheet1", 1, 1, 32, 32));
    Workbook b = a;
    EXPECT_EQ(cached_tiles(b), 0u);
    ASSERT_TRUE(b.write_rect("sheet1", 1, 1, {{I(-1)}}));
    EXPECT_EQ((*a.read_rect("sheet1", 1, 1, 32, 32))[0][0], I(100001));
    EXPECT_EQ((*b.read_rect("sheet1", 1, 1, 32, 32))[0][0], I(-1));
}

TEST(TileCache, ASheetMadeLaterFindsNoTilesOfItsKey) {
    Workbook wb;
    fill(wb, 1, 1, 32, 32);
    ASSERT_TRUE(wb.read_rect("copy", 1, 1, 32, 32));  // no such sheet yet
    ASSERT_TRUE(wb.read_rect("sheet1", 1, 1, 32, 32));
    ASSERT_TRUE(wb.copy_sheet("sheet1", "Copy"));
    auto rows = wb.read_rect("copy", 1, 1, 32, 32);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[31][31], I(3200032));
}

// The last row holding a cell in a band of rows, which whole-column references read up to,
// against a walk over every entry.
TEST(TiledMap, LastRowOfABandAgreesWithAFullWalk) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        TiledMap<int> m;
        const uint32_t max_row = round % 2 ? 300 : 2'000'000;
        const uint32_t max_col = round % 3 ? 40 : 20'000;
        for (int i = 0; i < 60; ++i)
            m.set(1 + rng() % max_row, 1 + rng() % max_col, i);
        // Some cells removed again leave lines and tiles behind them empty.
        for (int i = 0; i < 20; ++i) m.erase(1 + rng() % max_row, 1 + rng() % max_col);
        for (int q = 0; q < 30; ++q) {
            uint32_t top = 1 + rng() % max_row, bottom = 1 + rng() % max_row;
            if (q == 0) top = 1, bottom = UINT32_MAX;
            uint32_t want = 0;
            m.for_each([&](uint32_t r, uint32_t, int) {
                if (r >= top && r <= bottom) want = std::max(want, r);
            });
            EXPECT_EQ(m.last_row(top, bottom), want) << "round " << round << " [" << top << ", " << bottom << "]";
        }
    }
    EXPECT_EQ(TiledMap<int>().last_row(1, UINT32_MAX), 0u);
}

// What was derived from some columns of a store stays true until one of them changes, the
// whole store changes, or the store is another one.
TEST(CellStore, ChangeStampsTellWhichColumnsChanged) {
    CellStore s;
    s.set(1, 1, types::CellContent(I(1)));
    s.set(1, 4, types::CellContent(I(4)));
    const uint64_t seen = s.change_stamp();
    EXPECT_TRUE(s.columns_unchanged_since(seen, 1, 3));
    s.set(7, 5, types::CellContent(I(5)));
    EXPECT_TRUE(s.columns_unchanged_since(seen, 1, 4));
    EXPECT_FALSE(s.columns_unchanged_since(seen, 5, 5));
    s.erase(1, 2);
    EXPECT_FALSE(s.columns_unchanged_since(seen, 1, 3));
    // A writable cell counts as written.
    const uint64_t later = s.change_stamp();
    ASSERT_NE(s.find_mut(1, 1), nullptr);
    EXPECT_FALSE(s.columns_unchanged_since(later, 1, 1));
    EXPECT_TRUE(s.columns_unchanged_since(later, 2, 9));
    // Changes that may touch any column.
    for (auto change : {+[](CellStore& c) { c.clear(); }, +[](CellStore& c) { c.appender(); },
                        +[](CellStore& c) { c = CellStore(); }}) {
        const uint64_t before = s.change_stamp();
        change(s);
        EXPECT_FALSE(s.columns_unchanged_since(before, 30, 30));
    }
    // A copy is another store.
    CellStore copy = s;
    EXPECT_NE(copy.identity(), s.identity());
}

// Copies of one store share their nodes and may be written by two threads at once: each sees
// its own cells only.
TEST(CellStore, CopiesWrittenOnTwoThreadsStayApart) {
    CellStore base;
    for (uint32_t r = 1; r <= 2000; ++r) base.set(r, 1 + r % 50, types::CellContent(I(r)));
    CellStore a = base, b = base;
    auto write = [](CellStore& s, int64_t mark) {
        for (int pass = 0; pass < 20; ++pass) {
            CellStore snapshot = s;  // shares again, then the writes below clone their paths
            for (uint32_t r = 1; r <= 2000; ++r) s.set(r, 1 + r % 50, types::CellContent(I(mark + r)));
        }
    };
    std::thread ta([&] { write(a, 1'000'000); });
    std::thread tb([&] { write(b, 2'000'000); });
    ta.join();
    tb.join();
    for (uint32_t r = 1; r <= 2000; ++r) {
        ASSERT_EQ(a.find(r, 1 + r % 50)->value, I(1'000'000 + r));
        ASSERT_EQ(b.find(r, 1 + r % 50)->value, I(2'000'000 + r));
        ASSERT_EQ(base.find(r, 1 + r % 50)->value, I(r));
    }
}

namespace {

// The cells of a one-column block as the store's long walks give them (runs and single cells)
// beside what the tiled map holds, probed cell by cell.
void expect_column_walks_match(const CellStore& s, uint32_t col, uint32_t top, uint32_t bottom) {
    using formula::eval::CellBlock;
    using formula::eval::CellRun;
    std::vector<std::tuple<uint32_t, Variant>> probed, by_cell, by_run;
    for (uint32_t r = top; r <= bottom; ++r)
        if (const types::CellContent* c = s.find(r, col)) probed.emplace_back(r, c->value);
    const CellBlock block{top, col, bottom, col};
    s.visit_block(block, [&](uint32_t r, uint32_t c, const Variant& v) {
        EXPECT_EQ(c, col);
        by_cell.emplace_back(r, v);
        return true;
    });
    s.visit_runs(block, [&](const CellRun& run) {
        EXPECT_EQ(run.col, col);
        for (uint32_t i = 0; i < run.count; ++i) by_run.emplace_back(run.row + i, run[i]);
        return true;
    });
    EXPECT_EQ(by_cell, probed);
    EXPECT_EQ(by_run, probed);
}

}  // namespace

// A long walk down one column reads a packed copy of it, kept between walks: every kind of
// change to the store shows in the next walk, and a walk of other rows or a shorter one agrees too.
TEST(CellStore, LongColumnWalksSeeEveryChange) {
    struct Case {
        const char* name;
        void (*change)(CellStore&, CellStore& snapshot);
    };
    const Case cases[] = {
        {"set", [](CellStore& s, CellStore&) { s.set(700, 2, types::CellContent(Variant::str("new"))); }},
        {"set in a gap", [](CellStore& s, CellStore&) { s.set(301, 2, types::CellContent(I(-1))); }},
        {"erase", [](CellStore& s, CellStore&) { s.erase(10, 2); }},
        {"value through find_mut", [](CellStore& s, CellStore&) { s.find_mut(500, 2)->value = I(123456); }},
        {"another column", [](CellStore& s, CellStore&) { s.set(500, 3, types::CellContent(I(1))); }},
        {"clear", [](CellStore& s, CellStore&) { s.clear(); }},
        {"restored snapshot", [](CellStore& s, CellStore& snapshot) { s = snapshot; }},
        {"moved-in snapshot", [](CellStore& s, CellStore& snapshot) { s = std::move(snapshot); }},
        {"appender", [](CellStore& s, CellStore&) { s.appender().add(5000, 2, types::CellContent(I(7))); }},
        {"rewrite", [](CellStore& s, CellStore&) {
             CellStore::RewriteMemo memo;
             s.rewrite_cells([](uint32_t r, uint32_t, const types::CellContent&) -> std::optional<types::CellContent> {
                 if (r % 3 == 0) return types::CellContent(I(r * 7));
                 return std::nullopt;
             }, memo);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellStore s;
        for (uint32_t r = 2; r <= 1200; ++r)
            if (r < 300 || r > 310) s.set(r, 2, types::CellContent(r % 50 == 0 ? Variant() : I(r)));
        CellStore snapshot = s;
        snapshot.set(1, 2, types::CellContent(I(99)));  // the snapshot differs from the store
        expect_column_walks_match(s, 2, 1, 2000);  // makes the packed copy
        c.change(s, snapshot);
        expect_column_walks_match(s, 2, 1, 2000);
        expect_column_walks_match(s, 2, 290, 900);
        expect_column_walks_match(s, 2, 1, 5000);
        expect_column_walks_match(s, 2, 2, 40);
    }
}

// Copies of several columns made together ahead of the walks (expect_reads) read as the walks
// read, over their rows and others, before and after a change; blocks that are short, wider
// than one column or hold a formula are left to the walks.
TEST(CellStore, ColumnCopiesMadeTogetherReadAsTheCells) {
    using formula::eval::CellBlock;
    CellStore s;
    const uint32_t cols[] = {1, 2, 5, 17, 40};
    for (uint32_t r = 1; r <= 3000; ++r)
        for (uint32_t c : cols) {
            if ((r * c) % 97 == 0 || (c == 5 && r > 1000 && r < 1400)) continue;  // gaps, and a long one
            s.set(r, c, types::CellContent(r % 211 == 0 ? Variant::str("t" + std::to_string(r)) : I(r * 100 + c)));
        }
    s.set(2000, 17, types::CellContent(Variant(), "=1"));
    const std::vector<CellBlock> reads = {
        {1, 1, 1048576, 1}, {10, 2, 2900, 2}, {500, 2, 3000, 2}, {1, 5, 3000, 5},
        {1, 17, 3000, 17},  // holds a formula
        {1, 40, 100, 40},   // short
        {1, 1, 3000, 2},    // two columns
        {1, 40, 3000, 40},
    };
    s.expect_reads(reads);
    for (uint32_t c : cols) {
        SCOPED_TRACE(c);
        expect_column_walks_match(s, c, 1, 3000);
        expect_column_walks_match(s, c, 999, 1500);
        expect_column_walks_match(s, c, 1, 7000);
    }
    s.set(1200, 5, types::CellContent(I(-5)));
    s.erase(300, 2);
    s.expect_reads(reads);
    for (uint32_t c : cols) {
        SCOPED_TRACE(c);
        expect_column_walks_match(s, c, 1, 3000);
        expect_column_walks_match(s, c, 1190, 1210);
    }
}

// A column's keep is the same object until a cell of the column changes, whatever the change;
// and the store tells which blocks hold a formula from its formula positions.
TEST(CellStore, ColumnKeepsLastUntilTheirColumnChanges) {
    struct Case {
        const char* name;
        void (*change)(CellStore&, CellStore& snapshot);
        bool column_changes;
    };
    const Case cases[] = {
        {"set", [](CellStore& s, CellStore&) { s.set(7, 2, types::CellContent(I(1))); }, true},
        {"erase", [](CellStore& s, CellStore&) { s.erase(8, 2); }, true},
        {"find_mut", [](CellStore& s, CellStore&) { s.find_mut(9, 2)->value = I(3); }, true},
        {"another column", [](CellStore& s, CellStore&) { s.set(9, 3, types::CellContent(I(3))); }, false},
        {"restored snapshot", [](CellStore& s, CellStore& snapshot) { s = snapshot; }, true},
        {"appender", [](CellStore& s, CellStore&) { s.appender().add(500, 9, types::CellContent(I(7))); }, true},
        {"clear", [](CellStore& s, CellStore&) { s.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellStore s;
        for (uint32_t r = 1; r <= 300; ++r) s.set(r, 2, types::CellContent(I(r)));
        CellStore snapshot = s;
        const auto kept = s.kept_column(2, 1, 300).keep;
        ASSERT_TRUE(kept);
        EXPECT_EQ(s.kept_column(2, 1, 300).keep, kept);
        EXPECT_NE(s.kept_column(3, 1, 300).keep, kept);
        c.change(s, snapshot);
        EXPECT_EQ(s.kept_column(2, 1, 300).keep != kept, c.column_changes);
    }
    CellStore s;
    for (uint32_t r = 1; r <= 100; ++r)
        for (uint32_t col = 1; col <= 3; ++col) s.set(r, col, types::CellContent(I(r)));
    s.set(50, 2, types::CellContent(Variant(), "=1"));
    (void)s.find_mut(60, 3);  // noted as a possible formula cell, holds none
    const formula::eval::CellBlock blocks[] = {{1, 1, 100, 3}, {1, 2, 49, 2}, {50, 2, 50, 2}, {1, 3, 100, 3}, {40, 1, 60, 2}};
    for (const auto& b : blocks) {
        bool walked = false;
        s.visit_block(b, [&](uint32_t r, uint32_t col, const Variant&) {
            walked = walked || s.formula_at(r, col);
            return true;
        });
        EXPECT_EQ(s.holds_formula_in(b), std::optional<bool>(walked)) << b.top << "," << b.left << "," << b.bottom << "," << b.right;
    }
}

// The store keeps the positions of its formula cells: walking them finds exactly the cells
// that hold a formula after every kind of change.
TEST(CellStore, FormulaWalkFindsExactlyTheFormulaCells) {
    auto formula = [](const char* text) { return types::CellContent(Variant(), text); };
    struct Case {
        const char* name;
        void (*change)(CellStore&, CellStore& snapshot);
    };
    const Case cases[] = {
        {"set a formula", [](CellStore& s, CellStore&) { s.set(40, 40, types::CellContent(Variant(), "=1")); }},
        {"replace a formula by a value", [](CellStore& s, CellStore&) { s.set(3, 1, types::CellContent(I(1))); }},
        {"erase a formula", [](CellStore& s, CellStore&) { s.erase(9, 2); }},
        {"formula through find_mut", [](CellStore& s, CellStore&) { s.find_mut(5, 5)->set_formula("=2"); }},
        {"formula dropped through find_mut", [](CellStore& s, CellStore&) { s.find_mut(3, 1)->clear_formula(); }},
        {"restored snapshot", [](CellStore& s, CellStore& snapshot) { s = snapshot; }},
        {"clear", [](CellStore& s, CellStore&) { s.clear(); }},
        {"appender", [](CellStore& s, CellStore&) {
             auto add = s.appender();
             add.add(100, 1, types::CellContent(Variant(), "=3"));
             add.add(100, 2, types::CellContent(I(3)));
         }},
        {"rewrite", [](CellStore& s, CellStore&) {
             CellStore::RewriteMemo memo;
             s.rewrite_cells([](uint32_t r, uint32_t c, const types::CellContent&) -> std::optional<types::CellContent> {
                 if (r == 5 && c == 5) return types::CellContent(Variant(), "=4");
                 if (r == 3 && c == 1) return types::CellContent(I(0));
                 return std::nullopt;
             }, memo);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellStore s;
        for (uint32_t r = 1; r <= 60; ++r)
            for (uint32_t col = 1; col <= 6; ++col) s.set(r, col, types::CellContent(I(r * col)));
        s.set(3, 1, formula("=A1"));
        s.set(9, 2, formula("=B1"));
        s.set(50, 6, formula("=C1"));
        CellStore snapshot = s;
        snapshot.set(20, 3, formula("=D1"));
        c.change(s, snapshot);
        std::vector<std::pair<uint32_t, uint32_t>> walked, expected;
        s.for_each_formula([&](uint32_t r, uint32_t col, const types::CellContent& cell) {
            EXPECT_TRUE(cell.has_formula());
            walked.emplace_back(r, col);
        });
        s.for_each([&](uint32_t r, uint32_t col, const types::CellContent& cell) {
            if (cell.has_formula()) expected.emplace_back(r, col);
        });
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(s.holds_formula(), !expected.empty());
    }
}
