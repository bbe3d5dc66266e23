#include "net/ban_index.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int64_t NO_END = std::numeric_limits<int64_t>::max();

uint32_t prefix_mask(int prefix) { return prefix == 0 ? 0u : ~0u << (32 - prefix); }

}  // namespace

void ban_index_build(BanIndex& index, std::vector<BanEntry> entries) {
  index.entries = std::move(entries);
  index.keys.clear();
  index.prefixes = 0;
  // Sorted by prefix, network and file order: the entries of one target
  // stand together, oldest line first.
  std::vector<uint32_t> order(index.entries.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  const std::vector<BanEntry>& e = index.entries;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (e[a].prefix != e[b].prefix) return e[a].prefix < e[b].prefix;
    if (e[a].network != e[b].network) return e[a].network < e[b].network;
    return a < b;
  });
  // Of one target's entries, the first in file order still in force is
  // wanted. An entry that ends no later than an earlier line of the same
  // target can never be that one: while it is in force, so is the earlier
  // line. What remains ends later and later, so "the first in force at now"
  // is "the first key ending after now", a binary search.
  std::fill(std::begin(index.first_key), std::end(index.first_key), 0u);
  index.keys.reserve(order.size());
  int prefix = -1;
  uint32_t network = 0;
  int64_t latest = 0;
  for (uint32_t i : order) {
    const BanEntry& b = e[i];
    const int64_t end = b.until == 0 ? NO_END : b.until;
    if (b.prefix != prefix || b.network != network) {
      prefix = b.prefix, network = b.network, latest = std::numeric_limits<int64_t>::min();
      index.prefixes |= uint64_t{1} << b.prefix;
    }
    if (end <= latest) continue;
    latest = end;
    index.keys.push_back(BanIndex::Key{b.network, i, end});
    index.first_key[b.prefix + 1] = static_cast<uint32_t>(index.keys.size());
  }
  // Prefixes without keys start where the previous one ended.
  for (int p = 1; p <= 33; p++) index.first_key[p] = std::max(index.first_key[p], index.first_key[p - 1]);
}

const BanEntry* ban_index_find(const BanIndex& index, uint32_t address, int64_t now) {
  const uint32_t host = host_order(address);
  const BanIndex::Key* best = nullptr;
  for (uint64_t left = index.prefixes; left != 0; left &= left - 1) {
    const int p = __builtin_ctzll(left);
    const uint32_t network = host & prefix_mask(p);
    const BanIndex::Key* from = index.keys.data() + index.first_key[p];
    const BanIndex::Key* to = index.keys.data() + index.first_key[p + 1];
    const BanIndex::Key* k = std::lower_bound(from, to, network, [now](const BanIndex::Key& key, uint32_t n) {
      return key.network < n || (key.network == n && key.end <= now);
    });
    if (k == to || k->network != network) continue;
    if (best == nullptr || k->entry < best->entry) best = k;
  }
  return best != nullptr ? &index.entries[best->entry] : nullptr;
}
