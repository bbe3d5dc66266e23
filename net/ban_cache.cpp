#include "net/ban_cache.h"

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "net/ban_index.h"
#include "platform/platform.h"

namespace {

// One reading of the file: the index and what it was read from.
struct Reading {
  BanIndex index;
  FileIdentity identity;
  uint64_t writes;  // ban_list_writes() before the file was opened
  uint64_t ticket;  // the request it answers
  std::vector<UnreadableBanLine> unreadable;
};

Reading* read_list(const std::string& path, uint64_t ticket) {
  Reading* r = new Reading;
  r->ticket = ticket;
  // Identity and write count first: a change while the file is read then
  // makes the reading look older than the file, never newer.
  r->writes = ban_list_writes();
  r->identity = platform_file_identity(path.c_str());
  BanReports reports{};
  reports.held = &r->unreadable;
  ban_index_build(r->index, ban_list_entries(path.c_str(), reports));
  return r;
}

void report(const Reading& r, BanReports& reports) {
  for (const UnreadableBanLine& line : r.unreadable)
    ban_list_report(reports, line.number, line.text.data(), line.text.size());
}

}  // namespace

struct BanCache {
  std::string path;
  Reading* current = nullptr;            // the tick's
  std::atomic<Reading*> offered{nullptr};  // finished by the reader, not yet taken
  std::atomic<Reading*> retired{nullptr};  // put down by the tick, freed by the reader
  std::atomic<uint64_t> requested{0};      // raised by the tick only
  std::atomic<uint64_t> begun{0};          // the request the reader works on or finished
  std::atomic<bool> stop{false};
  uint64_t wanted = 0;       // the tick's last request
  uint64_t must_answer = 0;  // readings before this request serve no new connect (SIGHUP)
  std::thread reader;
};

namespace {

// Freeing a reading of 100,000 entries takes milliseconds: the reader does it.
void free_retired(BanCache& c) { delete c.retired.exchange(nullptr); }

void reader_loop(BanCache* c) {
  platform_yield_to_the_tick();
  uint64_t done = 0;
  for (;;) {
    c->requested.wait(done);
    if (c->stop.load()) return;
    const uint64_t ticket = c->requested.load();
    c->begun.store(ticket);
    free_retired(*c);  // before offering: the tick's next take then finds no reading retired
    Reading* r = read_list(c->path, ticket);
    delete c->offered.exchange(r);  // one the tick never took is out of date
    done = ticket;
  }
}

// A reading of the file as it is from now on: a request the reader has not
// begun yet serves, otherwise a new one.
uint64_t request(BanCache& c) {
  if (c.begun.load() < c.wanted) return c.wanted;
  c.wanted = c.requested.fetch_add(1) + 1;
  c.requested.notify_one();
  return c.wanted;
}

BanAnswer answer(const Reading& r, uint32_t address, int64_t now, const BanEntry** found) {
  const BanEntry* e = ban_index_find(r.index, address, now);
  if (found != nullptr) *found = e;
  return e != nullptr ? BAN_COVERED : BAN_CLEAR;
}

}  // namespace

BanCache* ban_cache_create(const char* path, BanReports& reports) {
  BanCache* c = new BanCache;
  c->path = path;
  c->current = read_list(c->path, 0);
  report(*c->current, reports);
  try {
    c->reader = std::thread(reader_loop, c);
  } catch (const std::system_error&) {
    delete c->current;
    delete c;
    return nullptr;
  }
  return c;
}

void ban_cache_destroy(BanCache* c) {
  if (c == nullptr) return;
  c->stop.store(true);
  c->requested.fetch_add(1);
  c->requested.notify_one();
  c->reader.join();
  delete c->current;
  delete c->offered.exchange(nullptr);
  delete c->retired.exchange(nullptr);
  delete c;
}

BanAnswer ban_cache_check(BanCache& c, uint32_t address, int64_t now, const BanEntry** found,
                          uint64_t* ticket) {
  // One stat() of a local file, about a microsecond: the price of a list
  // edited by hand deciding the next connect.
  const FileIdentity id = platform_file_identity(c.path.c_str());
  const Reading& r = *c.current;
  if (r.ticket >= c.must_answer && r.writes == ban_list_writes() && same_file_identity(id, r.identity))
    return answer(r, address, now, found);
  *ticket = request(c);
  return BAN_WAIT;
}

BanAnswer ban_cache_lookup(const BanCache& c, uint32_t address, int64_t now, const BanEntry** found) {
  return answer(*c.current, address, now, found);
}

bool ban_cache_take(BanCache& c, BanReports& reports) {
  if (c.offered.load(std::memory_order_relaxed) == nullptr) return false;
  Reading* fresh = c.offered.exchange(nullptr);
  if (fresh == nullptr) return false;
  Reading* old = c.current;
  c.current = fresh;
  report(*fresh, reports);
  // The reader frees what is retired before it offers again, so the slot is
  // empty here; should it not be, freeing it here is slow but right.
  delete c.retired.exchange(old);
  return true;
}

bool ban_cache_answers(const BanCache& c, uint64_t ticket) { return c.current->ticket >= ticket; }

void ban_cache_reread(BanCache& c) { c.must_answer = request(c); }

size_t ban_cache_entries(const BanCache& c) { return c.current->index.entries.size(); }
