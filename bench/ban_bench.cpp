// What the ban list costs admission, for a list of 10 and of 100,000
// entries (a tenth of them ranges):
//   lookup: one address asked of the index;
//   30 connects: the ban check of 30 connects in one tick as admission makes
//     it (a stat() of the file to see it unchanged, then the lookup), against
//     reading the whole file at every connect, as admission did before;
//   reading: parsing the file into the index, which the reader thread does
//     at start, on SIGHUP and after a change, never the tick;
//   kick memory: a connect's look into a full table of recent kicks.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "net/ban_cache.h"
#include "net/ban_index.h"
#include "net/ban_list.h"
#include "net/kick_memory.h"

namespace {

constexpr int64_t NOW = 1798761600;

// A folder of its own with a ban list of n entries: addresses, ranges every
// tenth line, timed bans and reasons now and then.
struct BanFolder {
  std::string path;
  std::vector<uint32_t> asked;  // addresses to ask, banned and not, network order
  explicit BanFolder(int n) {
    char dir[] = "/tmp/zdr-ban-bench.XXXXXX";
    path = std::string(mkdtemp(dir)) + "/banlist.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    std::mt19937 rng(7);
    for (int i = 0; i < n; i++) {
      const uint32_t a = rng();
      if (i % 10 == 9)
        std::fprintf(f, "%u.%u.%u.0/24 reason=range %d\n", a >> 24, (a >> 16) & 255, (a >> 8) & 255, i);
      else if (i % 7 == 0)
        std::fprintf(f, "%u.%u.%u.%u until=2030-01-01T00:00:00Z reason=timed\n", a >> 24, (a >> 16) & 255,
                     (a >> 8) & 255, a & 255);
      else
        std::fprintf(f, "%u.%u.%u.%u\t# player %d\n", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, i);
      if (i % 2 == 0) asked.push_back(htonl(i % 10 == 9 ? (a & 0xFFFFFF00u) | 77 : a));
      else asked.push_back(htonl(rng()));
    }
    std::fclose(f);
    while (asked.size() < 30) asked.push_back(htonl(rng()));
  }
  ~BanFolder() {
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};

void BM_BanLookup(benchmark::State& state) {
  BanFolder folder(static_cast<int>(state.range(0)));
  BanReports reports{};
  BanIndex index;
  ban_index_build(index, ban_list_entries(folder.path.c_str(), reports));
  size_t i = 0, banned = 0;
  for (auto _ : state) {
    const BanEntry* e = ban_index_find(index, folder.asked[i], NOW);
    benchmark::DoNotOptimize(e);
    banned += e != nullptr;
    if (++i == folder.asked.size()) i = 0;
  }
  state.counters["banned_share"] = static_cast<double>(banned) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BanLookup)->Arg(10)->Arg(100000);

void BM_ThirtyConnects(benchmark::State& state) {
  BanFolder folder(static_cast<int>(state.range(0)));
  BanReports reports{};
  BanCache* cache = ban_cache_create(folder.path.c_str(), reports);
  for (auto _ : state) {
    int banned = 0;
    for (int k = 0; k < 30; k++) {
      const BanEntry* e = nullptr;
      uint64_t ticket = 0;
      banned += ban_cache_check(*cache, folder.asked[k], NOW, &e, &ticket) == BAN_COVERED;
    }
    benchmark::DoNotOptimize(banned);
  }
  ban_cache_destroy(cache);
}
BENCHMARK(BM_ThirtyConnects)->Arg(10)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_ThirtyConnectsRereading(benchmark::State& state) {
  BanFolder folder(static_cast<int>(state.range(0)));
  BanReports reports{};
  for (auto _ : state) {
    int banned = 0;
    for (int k = 0; k < 30; k++) banned += ban_list_covers(folder.path.c_str(), folder.asked[k], NOW, reports);
    benchmark::DoNotOptimize(banned);
  }
}
BENCHMARK(BM_ThirtyConnectsRereading)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BanListReading(benchmark::State& state) {
  BanFolder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BanReports reports{};
    BanIndex index;
    ban_index_build(index, ban_list_entries(folder.path.c_str(), reports));
    benchmark::DoNotOptimize(index.keys.data());
  }
}
BENCHMARK(BM_BanListReading)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_KickMemoryFull(benchmark::State& state) {
  static KickMemory m;
  kick_memory_clear(m);
  for (uint32_t i = 0; i < KICK_MEMORY; i++) kick_memory_add(m, htonl(0x0A000000u + i), 1000);
  const uint32_t stranger = htonl(0x0B000001u);
  for (auto _ : state) benchmark::DoNotOptimize(kick_memory_holds(m, stranger, 2000));
}
BENCHMARK(BM_KickMemoryFull);

}  // namespace
