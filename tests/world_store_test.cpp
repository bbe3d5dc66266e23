// Column store: sizes, the rotating first-fit allocator, compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/map_check.h"
#include "tests/support/map_fixture.h"
#include "world/map.h"

namespace {

TEST(WorldStore, ColumnSizeFollowsTheChain) {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0x112233);
  EXPECT_EQ(column_size(*m, m->column_table[0]), 8);
  // Two spans: solid 20..29 (top colour 20, bottom colour 29), then 40..63
  // with voxels 40..43 coloured.
  map_set_column(*m, 7, 9,
                 {span_header(3, 20, 20, 0), 1, 2, span_header(0, 40, 43, 30), 3, 4, 5, 6});
  EXPECT_EQ(column_size(*m, m->column_table[column_index(7, 9)]), 32);
  // An empty top run contributes no colours.
  map_set_column(*m, 8, 9, {span_header(2, 30, 29, 0), 1, span_header(0, 50, 49, 40)});
  EXPECT_EQ(column_size(*m, m->column_table[column_index(8, 9)]), 12);
}

TEST(WorldStore, AllocatorTakesTheTailAndRotates) {
  MapPtr m(map_create());
  // Word 0 is never handed out, even before any load.
  EXPECT_EQ(column_alloc(*m, 4), 1u);

  map_fill_flat(*m, 63, 0);
  const uint32_t end = 1 + MAP_COLUMNS * 2;
  EXPECT_EQ(m->pool_cursor, end);
  uint32_t a = column_alloc(*m, 16);
  EXPECT_EQ(a, end);
  // Freeing a column and asking for the same size with the cursor just past
  // it, on a used word, does not reuse the freed words until the search wraps.
  const std::vector<uint32_t> col{span_header(0, 61, 63, 0), 1, 2, 3};
  uint32_t b = column_alloc(*m, 16);
  EXPECT_EQ(b, a + 4);
  std::memcpy(&m->span_pool[a], col.data(), 16);
  std::memcpy(&m->span_pool[b], col.data(), 16);
  column_free(*m, a);
  EXPECT_EQ(column_alloc(*m, 16), b + 4);
  m->pool_cursor = POOL_WORDS - 2;
  EXPECT_EQ(column_alloc(*m, 16), a);
  // A free run right behind a free cursor word is found by stepping back.
  std::memcpy(&m->span_pool[a], col.data(), 16);
  column_free(*m, a);
  m->pool_cursor = a + 2;
  EXPECT_EQ(column_alloc(*m, 16), a);
}

TEST(WorldStore, FullPoolIsCompactedBeforeGivingUp) {
  MapPtr m(map_create());
  map_fill_flat(*m, 63, 0x445566);
  std::vector<uint8_t> before(2 * 1024 * 1024 + 64);
  size_t n_before = map_serialise(*m, before.data(), before.size());
  ASSERT_EQ(n_before, static_cast<size_t>(MAP_COLUMNS) * 8);

  // Every word marked in use: only compaction can find room. The column
  // being replaced has already been freed and must not survive compaction.
  pool_reset(*m, POOL_WORDS);
  map_set_column(*m, 3, 4, {span_header(0, 60, 61, 0), 0x0A, 0x0B});
  EXPECT_EQ(m->column_table[column_index(3, 4)], 1u + (MAP_COLUMNS - 1) * 2);
  EXPECT_EQ(m->pool_cursor, 1u + (MAP_COLUMNS - 1) * 2 + 3);

  std::vector<uint8_t> after(before.size());
  size_t n_after = map_serialise(*m, after.data(), after.size());
  ASSERT_EQ(n_after, n_before + 4);
  size_t off = static_cast<size_t>(column_index(3, 4)) * 8;
  EXPECT_EQ(std::memcmp(before.data(), after.data(), off), 0);
  EXPECT_EQ(std::memcmp(before.data() + off + 8, after.data() + off + 12, n_before - off - 8), 0);
  EXPECT_TRUE(map_is_solid(*m, 3, 4, 60));
  EXPECT_FALSE(map_is_solid(*m, 3, 4, 59));
}

TEST(WorldStore, FixedStructuresAndScratchFitIn20MiB) {
  EXPECT_LE(sizeof(Map) + EDIT_SCRATCH_BYTES, 20u * 1024 * 1024);
  EXPECT_GE(static_cast<size_t>(EDIT_SCRATCH_BYTES), 3 * 512 * sizeof(SolidList) + 7);
}

TEST(WorldStoreDeathTest, ExhaustedPoolEndsTheProcess) {
  MapPtr m(map_create());
  // 15 live words per column leave 262,143 free words: a request of
  // 262,144 words cannot be met even after compaction.
  uint32_t w = 1;
  for (int i = 0; i < MAP_COLUMNS; i++) {
    m->column_table[i] = w;
    m->span_pool[w] = span_header(0, 50, 63, 0);
    w += 15;
  }
  pool_reset(*m, w);
  EXPECT_EXIT(column_alloc(*m, 262144 * 4), ::testing::ExitedWithCode(255), "");
}

}  // namespace
