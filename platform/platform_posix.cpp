// POSIX implementation of the platform services. A Windows build supplies
// the same functions from its own file.
#ifndef _WIN32
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sched.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// Standard input is one per process, so its reader is too.
struct InputReader {
  int fd = 0;
  unsigned char buf[512];
  size_t pos = 0;
  size_t end = 0;
  bool ended = false;
};
InputReader input;

struct TerminalState {
  bool raw = false;
  bool exit_hook = false;
  termios saved;
};
TerminalState terminal;

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t hangup_requested = 0;

// Reads what is there into the buffer; waits when wait is true. False when
// nothing came (end of input, or nothing ready).
bool fill(bool wait) {
  if (input.pos < input.end) return true;
  if (input.ended) return false;
  if (!wait) {
    pollfd p{input.fd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r <= 0) return false;
  }
  for (;;) {
    ssize_t n = read(input.fd, input.buf, sizeof input.buf);
    if (n > 0) {
      input.pos = 0;
      input.end = static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) {
      if (stop_requested) return false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    input.ended = true;  // end of input or a broken descriptor: stop reading
    return false;
  }
}

void restore_terminal() {
  if (!terminal.raw) return;
  tcsetattr(input.fd, TCSANOW, &terminal.saved);
  terminal.raw = false;
}

void on_stop_signal(int sig) { stop_requested = sig; }
void on_hangup_signal(int) { hangup_requested = 1; }

}  // namespace

uint64_t platform_counter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t platform_counter_frequency() { return 1000000000u; }

void platform_yield_to_the_tick() {
  // An idle-class thread gives way the moment an ordinary one wakes, so a
  // tick never waits behind it even on one processor; it runs in the time
  // the ticks leave (a niceness of 19 alone still stretched ticks by
  // milliseconds there). Linux applies both to the calling thread alone.
  sched_param param{};
  if (sched_setscheduler(0, SCHED_IDLE, &param) != 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

double platform_thread_cpu_seconds() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void platform_sleep_until(uint64_t deadline) {
  // The counter is CLOCK_MONOTONIC in nanoseconds, so the deadline is an
  // absolute time on that clock: no drift from the time spent getting here.
  timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline / 1000000000u);
  ts.tv_nsec = static_cast<long>(deadline % 1000000000u);
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

void platform_wait_readable(const int* fds, int count, uint64_t deadline) {
  constexpr int MOST = 8;
  pollfd p[MOST];
  int n = 0;
  for (int i = 0; i < count && n < MOST; i++)
    if (fds[i] >= 0) p[n++] = pollfd{fds[i], POLLIN, 0};
  const uint64_t now = platform_counter();
  const uint64_t wait = deadline > now ? deadline - now : 0;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(wait / 1000000000u);
  ts.tv_nsec = static_cast<long>(wait % 1000000000u);
  ppoll(p, static_cast<nfds_t>(n), &ts, nullptr);
}

double platform_wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

FileIdentity platform_file_identity(const char* path) {
  FileIdentity id{};
  struct stat st;
  if (stat(path, &st) != 0) return id;
  id.exists = true;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

bool same_file_identity(const FileIdentity& a, const FileIdentity& b) {
  if (!a.exists || !b.exists) return a.exists == b.exists;
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

bool platform_program_folder(char* out, size_t cap) {
  if (cap < 2) return false;
  ssize_t n = readlink("/proc/self/exe", out, cap - 1);
  if (n <= 0 || static_cast<size_t>(n) >= cap - 1) return false;
  out[n] = 0;
  char* cut = std::strrchr(out, '/');
  if (cut == nullptr) return false;
  if (cut == out) cut++;  // the program lies in the root folder
  *cut = 0;
  return true;
}

bool platform_change_directory(const char* path) { return chdir(path) == 0; }

bool platform_path_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool platform_make_directory(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_sync_file(FILE* f) {
  if (std::fflush(f) != 0) return false;
  return fsync(fileno(f)) == 0;
}

bool platform_replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

FILE* platform_open_regular(const char* path, const char* mode, OpenRefusal* why) {
  OpenRefusal ignored;
  if (why == nullptr) why = &ignored;
  const bool append = mode[0] == 'a';
  // O_NONBLOCK keeps open() itself from waiting for the other end of a FIFO;
  // the type check then refuses everything that is not a plain file.
  const int flags = (append ? O_WRONLY | O_CREAT | O_APPEND : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  const int fd = open(path, flags, 0666);
  if (fd < 0) {
    // A FIFO opened for writing without a reader says ENXIO, a folder EISDIR.
    *why = errno == ENOENT || errno == ENOTDIR ? OPEN_MISSING
           : errno == ENXIO || errno == EISDIR ? OPEN_NOT_REGULAR
                                                : OPEN_DENIED;
    return nullptr;
  }
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!regular || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    *why = regular ? OPEN_DENIED : OPEN_NOT_REGULAR;
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) {
    *why = OPEN_DENIED;
    close(fd);
  }
  return f;
}
const char* const* platform_environment() { return environ; }

void platform_pause() {
  if (!isatty(input.fd)) return;
  std::fputs("Press any key to continue . . .", stdout);
  std::fflush(stdout);
  termios saved, raw;
  bool changed = false;
  if (!terminal.raw && tcgetattr(input.fd, &saved) == 0) {
    raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    changed = tcsetattr(input.fd, TCSANOW, &raw) == 0;
  }
  if (fill(true)) input.pos++;
  if (changed) tcsetattr(input.fd, TCSANOW, &saved);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void platform_set_input_fd(int fd) {
  restore_terminal();
  input.fd = fd;
  input.pos = input.end = 0;
  input.ended = false;
}

bool platform_input_is_terminal() { return isatty(input.fd) != 0; }

bool platform_error_output_is_terminal() { return isatty(2) != 0; }

int platform_input_peek() {
  if (!fill(true)) return -1;
  return input.buf[input.pos];
}

int platform_input_get() {
  if (!fill(true)) return -1;
  return input.buf[input.pos++];
}

void console_input_begin() {
  if (terminal.raw || !isatty(input.fd)) return;
  if (tcgetattr(input.fd, &terminal.saved) != 0) return;
  termios raw = terminal.saved;
  // One key at a time without the terminal's own echo; the reader echoes.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(input.fd, TCSANOW, &raw) != 0) return;
  terminal.raw = true;
  if (!terminal.exit_hook) {
    terminal.exit_hook = true;
    std::atexit(restore_terminal);  // also when the process ends abruptly through exit()
  }
}

void console_input_end() { restore_terminal(); }

bool console_key_waiting() { return fill(false); }

int console_input_fd() {
  if (input.ended || input.pos < input.end) return -1;
  return input.fd;
}

int console_read_key() {
  if (!fill(false)) return -1;
  int key = input.buf[input.pos++];
  if (terminal.raw) {
    // Cursor and function keys arrive as escape sequences: swallow the rest
    // of one and report a key that is ignored.
    if (key == 27) {
      while (input.pos < input.end) {
        unsigned char c = input.buf[input.pos++];
        if (c != '[' && c != 'O' && (c >= 0x40 && c <= 0x7E)) break;
      }
      return 0;
    }
    if (key == 8 || key == 127) std::fputs("\b \b", stdout);
    else if (key == '\r' || key == '\n') std::fputc('\n', stdout);
    else std::fputc(key, stdout);
    std::fflush(stdout);
  }
  return key;
}

void platform_install_stop_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // SIGHUP would end the process; logrotate sends it to have the log reopened.
  sa.sa_handler = on_hangup_signal;
  sigaction(SIGHUP, &sa, nullptr);
  // A reader of standard output going away must not end the server.
  signal(SIGPIPE, SIG_IGN);
}

bool platform_stop_requested() { return stop_requested != 0; }

int platform_stop_signal() { return stop_requested; }

const char* platform_signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void platform_clear_stop_request() { stop_requested = 0; }

bool platform_take_hangup_request() {
  if (hangup_requested == 0) return false;
  hangup_requested = 0;
  return true;
}

#endif

uint64_t platform_resident_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void platform_keep_large_blocks_mapped() {
#ifdef __GLIBC__
  // Setting it ends the adjustment of both; the trim threshold keeps its
  // starting value.
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void* platform_pages_new(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void platform_pages_free(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

size_t platform_parse_socket_address(const char* text, void* out, size_t cap) {
  if (text == nullptr) return 0;
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr || colon[1] == 0) return 0;
  char* end = nullptr;
  const long port = std::strtol(colon + 1, &end, 10);
  if (*end != 0 || port < 1 || port > 65535) return 0;
  char host[64];
  const size_t n = static_cast<size_t>(colon - text);
  if (n == 0 || n >= sizeof host) return 0;
  std::memcpy(host, text, n);
  host[n] = 0;
  if (host[0] == '[') {
    if (n < 3 || host[n - 1] != ']') return 0;
    host[n - 1] = 0;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host + 1, &a.sin6_addr) != 1 || cap < sizeof a) return 0;
    std::memcpy(out, &a, sizeof a);
    return sizeof a;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1 || cap < sizeof a) return 0;
  std::memcpy(out, &a, sizeof a);
  return sizeof a;
}

ProcessFigures platform_process_figures() {
  ProcessFigures f{};
  f.resident_bytes = platform_resident_bytes();
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  // /proc/self/stat: the name in parentheses may hold blanks, so the fields
  // are counted from its closing parenthesis; utime and stime are fields
  // 14 and 15, starttime 22 and vsize 23.
  char line[1024] = {};
  if (FILE* s = std::fopen("/proc/self/stat", "r")) {
    const size_t n = std::fread(line, 1, sizeof line - 1, s);
    std::fclose(s);
    line[n] = 0;
  }
  const char* p = std::strrchr(line, ')');
  unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
  if (p != nullptr &&
      std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu %llu",
                  &utime, &stime, &start, &vsize) == 4 &&
      tick > 0) {
    f.cpu_seconds = static_cast<double>(utime + stime) / tick;
    f.virtual_bytes = vsize;
    // starttime counts clock ticks since the boot, whose moment /proc/stat gives.
    if (FILE* s = std::fopen("/proc/stat", "r")) {
      char l[256];
      while (std::fgets(l, sizeof l, s) != nullptr) {
        unsigned long long boot = 0;
        if (std::sscanf(l, "btime %llu", &boot) == 1) {
          f.start_time_seconds = static_cast<double>(boot) + static_cast<double>(start) / tick;
          break;
        }
      }
      std::fclose(s);
    }
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    int64_t n = 0;
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
    f.open_fds = n - 1;  // the directory being read is one of them
  }
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) f.max_fds = r.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int64_t>(r.rlim_cur);
  return f;
}

void platform_end_connection(intptr_t socket) { shutdown(static_cast<int>(socket), SHUT_RDWR); }

bool platform_try_listen_tcp(const void* address, size_t len, char* reason, size_t cap) {
  const sockaddr* a = static_cast<const sockaddr*>(address);
  const int fd = socket(a->sa_family, SOCK_STREAM, 0);
  bool ok = fd >= 0;
  if (ok) {
    // As the HTTP library binds it: an address in TIME_WAIT is no obstacle.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ok = bind(fd, a, static_cast<socklen_t>(len)) == 0 && listen(fd, 1) == 0;
  }
  if (!ok) std::snprintf(reason, cap, "%s", std::strerror(errno));
  if (fd >= 0) close(fd);
  return ok;
}

size_t platform_socket_receive_buffer(int fd) {
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0 || granted < 0) return 0;
  return static_cast<size_t>(granted);
}
