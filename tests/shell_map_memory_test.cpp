// Memory over map changes: the real server, two bots playing on it, and ten
// `map reset`s through its console. Each change reads, decodes and
// compresses a whole map on the map worker and frees the old one there; what
// it frees has to go back to the system, so that resident memory after the
// tenth change (the least of the last three) is within a fifth of what it
// was after the first (it once grew from 28 MB to 72 MB over the first five
// changes and stayed there).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/server_process.h"

namespace {

constexpr int PORT = 41586;
constexpr int CHANGES = 10;

// VmRSS of a process in KiB (0 when it cannot be read).
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Goes on reading the server's output for a while (it never prints a NUL).
void keep_reading(ServerProcess& p, double seconds) { p.wait_for(std::string(1, '\0'), seconds); }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

TEST(ShellMapMemory, ResidentMemoryAfterTenMapChangesStaysNearTheFirst) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's allocator keeps freed blocks in quarantine on purpose:
  // what this measures is the C library's allocator.
  GTEST_SKIP() << "resident memory is the sanitizer's own in this build";
#endif
  RunFolder run;
  run.write("server_config.ini", "[server]\nport = " + std::to_string(PORT) + "\n");
  run.write("client.exe", "client build");
  ServerProcess p;
  ASSERT_TRUE(p.start(run));
  ASSERT_TRUE(p.wait_for("\nready port=")) << p.output;

  ServerProcess bots;
  ASSERT_TRUE(bots.start_program(std::string(ZDR_BINARY_DIR) + "/zdr_bot",
                                 {"--port", std::to_string(PORT), "--client-file", run.path + "/client.exe",
                                  "--bots", "2", "--seconds", "600"},
                                 run.path));
  // "NAME joined TEAM from ADDRESS.": the part between the name and the team.
  const std::string joined_text = en_text(205, "\x01", "\x02", "\x03");
  const std::string joined = joined_text.substr(1, joined_text.find('\x02') - 1);
  for (int tries = 0; tries < 600 && count_of(p.output, joined) < 2; tries++) keep_reading(p, 0.1);
  ASSERT_EQ(count_of(p.output, joined), 2u) << p.output;

  const std::string changed = en_report(221, "vxl/lastgen.vxl", "ctf");
  long after_first = 0, after_last = 0;
  std::string figures;
  for (int i = 1; i <= CHANGES; i++) {
    p.output.clear();
    p.send("map reset\n");
    ASSERT_TRUE(p.wait_for(changed, 30)) << "change " << i << ":\n" << p.output;
    // The old map is freed on the worker right after the swap, however
    // long that takes here: the least of two seconds' samples.
    long kib = resident_kib(p.pid);
    for (int k = 0; k < 20; k++) {
      keep_reading(p, 0.1);
      const long now = resident_kib(p.pid);
      if (now > 0 && now < kib) kib = now;
    }
    ASSERT_GT(kib, 0);
    figures += " " + std::to_string(kib);
    if (i == 1) after_first = kib;
    // What a heap gives back at its top comes and goes with the moment: the
    // last changes' least is the steady state.
    if (i > CHANGES - 3 && (after_last == 0 || kib < after_last)) after_last = kib;
  }
  std::printf("resident KiB after each change:%s\n", figures.c_str());
  EXPECT_LE(after_last * 100, after_first * 120) << "resident KiB after each change:" << figures;
  bots.signal(SIGKILL);
  p.send("quit\n");
  EXPECT_EQ(p.wait_exit(), 0);
}

}  // namespace
