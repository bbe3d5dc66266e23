// The real server binary run as an operator runs it: in a run folder of its
// own (a copy of build/zdr_server, the language files, a configuration),
// with its console on a pipe and its output read back.
//
//   RunFolder run;                                // fresh folder under /tmp
//   run.write("server_config.ini", "[server]\nport = 33401\n");
//   run.write("client.exe", "client build");
//   ServerProcess p;
//   ASSERT_TRUE(p.start(run));
//   ASSERT_TRUE(p.wait_for(en_text(83)));         // "\n<text>\n" of print_line
//   p.send("quit\n");
//   EXPECT_EQ(p.wait_exit(), 0);
//
// Waits are bounded only to fail instead of hanging; no test depends on them.
#pragma once
#include <string>
#include <vector>
#include <sys/types.h>
#include <vector>

#include "base/language.h"

// Set for the test binary by the build; the support library itself never
// relies on the fallback.
#ifndef ZDR_BINARY_DIR
#define ZDR_BINARY_DIR "."
#endif

struct RunFolder {
  // Copies the server binary and the compiled language files of the build.
  explicit RunFolder(const std::string& build_dir = ZDR_BINARY_DIR);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::string path;
};

struct ServerProcess {
  ServerProcess() = default;
  ~ServerProcess();  // kills a server still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts ./zdr_server of the run folder with these arguments, in cwd (the
  // run folder when empty).
  bool start(const RunFolder& run, const std::vector<std::string>& args = {},
             const std::string& cwd = "");
  // Starts any server binary (an installed one) with these arguments in cwd.
  bool start_program(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& cwd);
  void send(const std::string& text);
  void close_input();
  void signal(int sig);
  // True once the output holds text (more output is read meanwhile).
  bool wait_for(const std::string& text, double timeout_s = 60.0);
  // Exit status (0..255), or -1 when it did not end in time (it is then killed).
  int wait_exit(double timeout_s = 60.0);
  bool running();

  std::string output;  // everything the server printed so far
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;

 private:
  void read_available(int wait_ms);
  int status = -1;
};

// A program run to its end: exit status (0..255, 128 + signal, -1 when it
// had to be killed after timeout_s), standard output and standard error.
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd = ".", double timeout_s = 60.0);

// Loads the build's English language file (it stays loaded).
void load_english(const std::string& build_dir = ZDR_BINARY_DIR);

// An English text, formatted with the arguments of its kind.
template <typename... Args>
std::string en_text(int number, Args... args) {
  load_english();
  return format_text(number, args...);
}

// The console report of an English text as print_line prints it.
template <typename... Args>
std::string en_report(int number, Args... args) {
  return "\n" + en_text(number, args...) + "\n";
}

// The part of a two-string text before its second argument (for reports
// whose second argument, a reason, is not known to the test).
inline std::string en_text_before_second(int number, const char* first) {
  std::string t = en_text(number, first, "\x01");
  return t.substr(0, t.find('\x01'));
}
