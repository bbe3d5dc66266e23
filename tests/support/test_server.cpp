/*
 * Runs a game server inside the test process, with an ENet allocator that can count blocks and
 * fail on demand, plus helpers for temporary files. ensure_enet has to install the allocator
 * before any host exists, so the constructor calls it first. Each pump copies the test's settings
 * to the network side, runs the server's part and then services the attached clients, all on the
 * calling thread. Server and clients point at each other without ownership, and their destructors
 * undo the link from either side. The allocation settings are shared by the whole process.
 */
#include "tests/support/test_server.h"

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "net/connection.h"
#include "tests/support/test_client.h"
#include "world/map.h"

namespace {

// Every block ENet allocates while the tests run, so a test can see that
// nothing (a received packet, say) is left unreleased.
std::unordered_set<void*>& live_blocks() {
  static std::unordered_set<void*> blocks;
  return blocks;
}

// Allocation faults on demand: blocks of exactly this size fail (0: none).
size_t failing_size = 0;
// Null except while enet_allocations_during runs.
std::vector<size_t>* recorded_sizes = nullptr;

void* ENET_CALLBACK counting_malloc(size_t size) {
  // Recorded before the fault check, so a request that is made to fail is listed too.
  if (recorded_sizes != nullptr) recorded_sizes->push_back(size);
  if (failing_size != 0 && size == failing_size) return nullptr;
  void* p = std::malloc(size);
  if (p != nullptr) live_blocks().insert(p);
  return p;
}

// ENet gives up the process when an allocation fails, unless the failure
// was asked for.
void ENET_CALLBACK out_of_memory() {
  // Looks only at whether a size is set, so a genuine shortage during that time is also reported
  // to ENet as a null block instead of aborting.
  if (failing_size == 0) std::abort();
}

void ENET_CALLBACK counting_free(void* p) {
  live_blocks().erase(p);
  std::free(p);
}

}  // namespace

size_t enet_blocks_outstanding() { return live_blocks().size(); }

std::vector<size_t> enet_allocations_during(const std::function<void()>& f) {
  std::vector<size_t> sizes;
  // Points at a local vector, so it must be reset before returning. Calls must not be nested: the
  // inner one would end the outer one's recording.
  recorded_sizes = &sizes;
  f();
  recorded_sizes = nullptr;
  return sizes;
}

void enet_fail_allocations_of(size_t size) { failing_size = size; }

namespace {
// Read only inside the one-time initialiser of ensure_enet, so a later change has no effect.
bool count_enet_blocks = true;
}

void enet_without_block_counting() { count_enet_blocks = false; }

void ensure_enet() {
  // The static initialiser runs the lambda once, on the first call; a failure is not tried again.
  static bool done = [] {
    ENetCallbacks callbacks{counting_malloc, counting_free, out_of_memory};
    if (!count_enet_blocks) callbacks = ENetCallbacks{std::malloc, std::free, out_of_memory};
    if (enet_initialize_with_callbacks(ENET_VERSION, &callbacks) != 0) return false;
    std::atexit(enet_deinitialize);
    return true;
  }();
  (void)done;
}

LiveServer::LiveServer(uint16_t port_, int mode, unsigned max_players)
    : port(port_), server(new Server) {
  ensure_enet();
  Server& sv = *server;
  server_init_record(sv);
  sv.cfg.port = port;
  sv.cfg.status_query = 1;  // on, as the configuration's default has it
  sv.net.admission.max_players = max_players;
  sv.net.admission.build_checksum = checksum;
  sv.cfg.cap_limit = 10;
  // The match has a limit of its own besides the configured one, so both are set.
  sv.match.cap_limit = 10;
  const uint8_t fog[3] = {0x10, 0x20, 0x30};
  std::copy(fog, fog + 3, sv.cfg.game.fog_colour);
  std::snprintf(sv.cfg.game.teams[0].name, sizeof sv.cfg.game.teams[0].name, "%s", "Blue");
  std::snprintf(sv.cfg.game.teams[1].name, sizeof sv.cfg.game.teams[1].name, "%s", "Green");
  const uint8_t c0[3] = {0xFF, 0x00, 0x00}, c1[3] = {0x00, 0xFF, 0x00};
  std::copy(c0, c0 + 3, sv.cfg.game.teams[0].colour);
  std::copy(c1, c1 + 3, sv.cfg.game.teams[1].colour);
  map_fill_flat(*sv.map, FLAT_TOP_Z, FLAT_COLOUR);
  install_game_mode(sv.match, mode);
  // Looked up only after the mode is installed, and may be null. The ground is filled before this,
  // so objectives are placed on the finished map.
  if (sv.match.ops.place_objectives != nullptr) sv.match.ops.place_objectives(sv);
  server_configure_net(sv);
  // A failure is recorded but does not stop the test; game_host stays null and ok() returns false,
  // which is why tests assert it.
  if (!create_game_host(sv.net)) ADD_FAILURE() << "cannot create the game host on port " << port;
}

LiveServer::~LiveServer() {
  // Clients may outlive the server. Without this their destructors would call detach on a
  // destroyed object.
  for (TestClient* c : clients) c->live = nullptr;
  destroy_game_host(server->net);
  // The host is gone by now, so the pointer is cleared before the rest of the record is freed.
  server->net.game_host = nullptr;
  server_free_record(*server);
}

void LiveServer::attach(TestClient* c) {
  // Connecting the same client twice must not list it twice, or each pump would service it twice.
  if (std::find(clients.begin(), clients.end(), c) == clients.end()) clients.push_back(c);
  c->live = this;
}

void LiveServer::detach(TestClient* c) {
  clients.erase(std::remove(clients.begin(), clients.end(), c), clients.end());
}

void LiveServer::pump() {
  Server& sv = *server;
  // Copied on each pump, so a changed checksum applies from the next one, and a value written
  // straight into admission is overwritten.
  sv.net.admission.build_checksum = checksum;
  // Tests change the configuration between pumps (per-address limit, join
  // timeout); the network side reads it as a start would have handed it over.
  sv.net.admission.max_per_address = sv.cfg.max_per_address;
  sv.net.admission.join_timeout = sv.cfg.join_timeout;
  if (ticking) {
    server_pass(sv, clock, wall, false);
    // One tick's worth, rounded up so that every pump really is due.
    float next = clock + 1.0f / 60.0f;
    while (next - clock < 1.0f / 60.0f) next = std::nextafter(next, 1e30f);
    // Near 1.0 neighbouring floats are about 1.2e-7 apart, so a plain addition of 1/60 can fall
    // just short of a tick; the loop steps up until the difference is enough. This pass has
    // already used the old value.
    clock = next;
    // Counted after the pass: with ticking on from the start, pumps 1 to 60 see wall 1000000 and
    // pump 61 sees 1000001.
    if (++passes % 60 == 0) wall += 1;
  } else {
    service_game_host(sv.net);
    flush_game_host(sv.net);
    passes++;
  }
  // Clients come after the server, so they can pick up what it has just flushed; what they send in
  // reply waits for the next pump.
  for (TestClient* c : clients) c->service();
}

bool poll_until(const std::function<bool()>& pred, const std::function<void()>& step,
                double timeout_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // pred is tested before the time limit, so a condition that already holds succeeds without a
  // step, and the outcome of the last step still counts.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    step();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool LiveServer::pump_until(const std::function<bool()>& pred, double timeout_s) {
  return poll_until(pred, [this] { pump(); }, timeout_s);
}

void LiveServer::pump_times(int n) {
  for (int i = 0; i < n; i++) {
    pump();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/zdr-test-XXXXXX";
  const char* made = mkdtemp(tmpl);
  // path stays empty here, which tells the destructor that the working directory was not changed.
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path = made;
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

TempDir::~TempDir() {
  if (path.empty()) return;
  // Goes back before removing the folder, so the process is not left in a deleted directory. The
  // working directory belongs to the whole process, so nested TempDirs have to end in reverse
  // order.
  std::filesystem::current_path(previous);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void TempDir::write(const char* name, const std::string& content) const {
  FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << name;
    return;
  }
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

std::string read_whole_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}
