/*
 * Runs binaries as child processes and talks to them over pipes. RunFolder prepares a directory
 * for the server; ServerProcess keeps a child alive between calls, while run_program takes one to
 * its end. Nothing reads in the background: a ServerProcess's output grows only inside wait_for
 * and wait_exit. running reaps an ended child and stores its status, which wait_exit returns
 * later.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/language.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

void load_english(const std::string& build_dir) {
  // Read once, at the first call, so the build_dir of later calls has no effect; being static, the
  // bytes stay in place after the load.
  static std::vector<uint8_t> file = [&] {
    std::ifstream f(build_dir + "/languages/ZdrLang-EN.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  load_language_data(file.data(), file.size());
}

RunFolder::RunFolder(const std::string& build_dir) {
  char tmpl[] = "/tmp/zdr-run-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path = made;
  fs::copy_file(build_dir + "/zdr_server", path + "/zdr_server");
  fs::permissions(path + "/zdr_server", fs::perms::owner_all, fs::perm_options::add);
  fs::create_directory(path + "/languages");
  for (const auto& e : fs::directory_iterator(build_dir + "/languages"))
    if (e.path().extension() == ".bin")
      fs::copy_file(e.path(), path + "/languages/" + e.path().filename().string());
}

RunFolder::~RunFolder() {
  // The error code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!path.empty()) fs::remove_all(path, ec);
}

void RunFolder::write(const std::string& name, const std::string& content) const {
  fs::path p = fs::path(path) / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string RunFolder::read(const std::string& name) const {
  std::ifstream f(fs::path(path) / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool RunFolder::exists(const std::string& name) const { return fs::exists(fs::path(path) / name); }

namespace {

// argv for execv: the program, then args, then nullptr.
std::vector<char*> argv_of(const std::string& exe, const std::vector<std::string>& args) {
  // The pointers borrow from exe and args, which must outlive the vector.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, double timeout_s) {
  ProgramResult r;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return r;
  std::vector<char*> argv = argv_of(exe, args);
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // The parent has to close its write ends, or the pipes would never report end of file and the
  // loop below would not finish.
  close(out[1]);
  close(err[1]);
  auto start = Clock::now();
  // Both pipes are polled together; reading one to its end first could block for good once the
  // child had filled the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    // After the kill the loop goes on, to collect what is still in the pipes until they close.
    if (!killed && seconds_since(start) > timeout_s) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // The 50 ms limit brings the loop back to the timeout check even when the child prints
    // nothing.
    if (poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // An exit with 3 gives 3, and a death by signal 11 gives 128 + 11 = 139.
  r.status = killed ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

bool ServerProcess::start(const RunFolder& run, const std::vector<std::string>& args,
                          const std::string& cwd) {
  return start_program(run.path + "/zdr_server", args, cwd.empty() ? run.path : cwd);
}

bool ServerProcess::start_program(const std::string& exe, const std::vector<std::string>& args,
                                  const std::string& cwd) {
  std::vector<char*> argv = argv_of(exe, args);
  int in[2], out[2];
  if (pipe(in) != 0) return false;
  if (pipe(out) != 0) return false;
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Standard error shares the pipe, so output holds both streams in the order they were written.
    dup2(out[1], 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_fd = in[1];
  out_fd = out[0];
  // Non-blocking, so that the read loop in read_available ends when the pipe is empty instead of
  // waiting for more.
  fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void ServerProcess::send(const std::string& text) {
  if (in_fd < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the rest is sent from where it stopped.
    ssize_t n = write(in_fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ServerProcess::close_input() {
  if (in_fd >= 0) close(in_fd);
  // The -1 makes a second call harmless and turns later sends into no-ops.
  in_fd = -1;
}

void ServerProcess::signal(int sig) {
  if (pid > 0) kill(pid, sig);
}

void ServerProcess::read_available(int wait_ms) {
  if (out_fd < 0) return;
  pollfd p{out_fd, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    // Covers both end of file (0) and an empty pipe (-1).
    if (n <= 0) return;
    output.append(buf, static_cast<size_t>(n));
  }
}

bool ServerProcess::wait_for(const std::string& text, double timeout_s) {
  auto start = Clock::now();
  while (output.find(text) == std::string::npos) {
    if (seconds_since(start) > timeout_s || !running()) {
      // The child may have printed its last words just before it ended, so the pipe is drained
      // once more before the verdict.
      read_available(0);
      return output.find(text) != std::string::npos;
    }
    read_available(50);
  }
  return true;
}

bool ServerProcess::running() {
  if (pid <= 0) return false;
  int st;
  pid_t r = waitpid(pid, &st, WNOHANG);
  if (r == 0) return true;
  // waitpid reports an ended child only once, so its status is stored here for wait_exit.
  if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  // Cleared because the system may give the number to another process, which signal would then
  // hit.
  pid = -1;
  return false;
}

int ServerProcess::wait_exit(double timeout_s) {
  auto start = Clock::now();
  while (running()) {
    if (seconds_since(start) > timeout_s) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait is short, and it leaves no zombie behind.
      waitpid(pid, nullptr, 0);
      pid = -1;
      read_available(0);
      return -1;
    }
    read_available(20);
  }
  // Picks up what was printed between the last read and the exit.
  read_available(0);
  return status;
}

ServerProcess::~ServerProcess() {
  close_input();
  // pid is still set only if no earlier call has reaped the child.
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out_fd >= 0) close(out_fd);
}
