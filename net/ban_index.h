// The ban list as an index: read once, then asked at every connect. Any two
// address ranges are either disjoint or one holds the other, so an address
// lies in at most one range of each prefix length; a lookup asks each
// prefix length that occurs with one binary search. Its cost grows with the
// logarithm of the entries, not with their number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ban_list.h"

struct BanIndex {
  // One searchable key: the entries of one address or range, thinned to
  // those that can ever be the first in force (see ban_index_build).
  struct Key {
    uint32_t network;  // host order
    uint32_t entry;    // index into entries
    int64_t end;       // until, or INT64_MAX for no end
  };
  std::vector<BanEntry> entries;  // file order
  std::vector<Key> keys;          // by prefix, then network, then end
  uint32_t first_key[34];         // keys of prefix p: [first_key[p], first_key[p + 1])
  uint64_t prefixes;              // bit p: some entry has prefix p
};

// Builds the index over entries (in file order, expired ones included).
void ban_index_build(BanIndex& index, std::vector<BanEntry> entries);
// The first entry in file order that is in force at now (UTC seconds) and
// covers the address (network byte order), as ban_list_covers finds it;
// nullptr when none does.
const BanEntry* ban_index_find(const BanIndex& index, uint32_t address, int64_t now);
