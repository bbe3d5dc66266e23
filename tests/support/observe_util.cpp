/*
 * Gives a test the view from outside a server: UDP queries, HTTP requests and child programs, with
 * parsers for what comes back. collect and run_pumping pump the given server while they wait, so
 * it can answer on the caller's thread. http_get pumps nothing and blocks, so whatever answers it
 * has to run elsewhere meanwhile. Failures show in the results, such as well_formed left false,
 * status 0 or an empty vector, and not as exceptions of their own.
 */
#include "tests/support/observe_util.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/test_server.h"

extern char** environ;

QuerySocket::QuerySocket() {
  ensure_enet();
  sock = static_cast<intptr_t>(enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM));
  // drain() reads until nothing is waiting; on a blocking socket its last receive would hang.
  enet_socket_set_option(static_cast<ENetSocket>(sock), ENET_SOCKOPT_NONBLOCK, 1);
  // Replies can pile up between two drains, so the socket asks for a 1 MiB receive buffer.
  enet_socket_set_option(static_cast<ENetSocket>(sock), ENET_SOCKOPT_RCVBUF, 1 << 20);
}

// The delegated constructor creates the socket and sets its options first; port 0 then lets the
// system choose a free port.
QuerySocket::QuerySocket(const char* local_ip) : QuerySocket() {
  ENetAddress a;
  enet_address_set_host_ip(&a, local_ip);
  a.port = 0;
  enet_socket_bind(static_cast<ENetSocket>(sock), &a);
}

QuerySocket::~QuerySocket() { enet_socket_destroy(static_cast<ENetSocket>(sock)); }

void QuerySocket::send(uint16_t port, const std::string& datagram) {
  ENetAddress a;
  enet_address_set_host_ip(&a, "127.0.0.1");
  a.port = port;
  ENetBuffer b;
  // ENetBuffer has no const form, hence the cast; sending only reads the bytes.
  b.data = const_cast<char*>(datagram.data());
  b.dataLength = datagram.size();
  enet_socket_send(static_cast<ENetSocket>(sock), &a, &b, 1);
}

std::vector<std::string> QuerySocket::drain() {
  std::vector<std::string> out;
  for (;;) {
    char data[4096];
    ENetBuffer b;
    b.data = data;
    b.dataLength = sizeof data;
    ENetAddress from;
    const int n = enet_socket_receive(static_cast<ENetSocket>(sock), &from, &b, 1);
    if (n <= 0) break;
    out.emplace_back(data, static_cast<size_t>(n));
  }
  return out;
}

std::vector<std::string> QuerySocket::collect(LiveServer& live, int passes) {
  std::vector<std::string> out;
  for (int i = 0; i < passes; i++) {
    live.pump();
    // The short pause gives replies time to arrive before the drain, and the next pass picks up
    // later ones. Replies that come after the last pass stay in the socket for the next call.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    for (std::string& d : drain()) out.push_back(std::move(d));
  }
  return out;
}

std::string query_datagram(const std::string& text) { return std::string(4, '\xff') + text; }

std::string QueryReply::get(const std::string& key) const {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return "<missing>";
}

// well_formed is set only at the very end, so an early return leaves it false while the header,
// pairs and players read so far stay in the result.
QueryReply parse_query_reply(const std::string& d) {
  QueryReply r;
  if (d.size() < 5 || d.compare(0, 4, std::string(4, '\xff')) != 0) return r;
  const size_t head_end = d.find('\n', 4);
  if (head_end == std::string::npos) return r;
  r.header = d.substr(4, head_end - 4);
  size_t info_end = d.find('\n', head_end + 1);
  const bool has_lines = info_end != std::string::npos;
  // Without a second line break the pairs run to the end of the datagram and there are no player
  // lines.
  if (!has_lines) info_end = d.size();
  const std::string info = d.substr(head_end + 1, info_end - head_end - 1);
  size_t at = 0;
  while (at < info.size()) {
    if (info[at] != '\\') return r;
    const size_t k_end = info.find('\\', at + 1);
    if (k_end == std::string::npos) return r;
    // The backslash that ends a value also starts the next key. For \a\1\b\2 the first pass has at
    // = 0, k_end = 2 and v_end = 4, stores a = 1 and goes on at 4. An empty value is accepted, but
    // a key with no backslash after it is not.
    size_t v_end = info.find('\\', k_end + 1);
    if (v_end == std::string::npos) v_end = info.size();
    r.pairs.emplace_back(info.substr(at + 1, k_end - at - 1), info.substr(k_end + 1, v_end - k_end - 1));
    at = v_end;
  }
  if (has_lines) {
    size_t p = info_end + 1;
    while (p < d.size()) {
      const size_t e = d.find('\n', p);
      if (e == std::string::npos) return r;  // every player line ends with a line break
      r.players.push_back(d.substr(p, e - p));
      p = e + 1;
    }
  }
  r.well_formed = true;
  return r;
}

HttpResponse http_get(uint16_t port, const std::string& path, double timeout_s) {
  HttpResponse r;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return r;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return r;
  }
  const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    ::close(fd);
    return r;
  }
  std::string raw;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    // One deadline covers the whole response: each poll gets only the time that is left, so a slow
    // trickle of bytes can't extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // The server's close marks the end of the body, as usual in HTTP/1.0; Content-Length is not
    // consulted. After a timeout or an error, whatever has arrived is still parsed below.
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return r;
  // In "HTTP/1.0 200 OK" the first space is at 8, so atoi starts at 9 and stops after 200.
  r.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  // head_end is also where the last header line's own line break starts, so that line is still
  // read in full. With no headers at all, line starts beyond head_end and the loop is skipped.
  size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    const size_t e = raw.find("\r\n", line);
    const std::string h = raw.substr(line, e - line);
    const size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      // tolower is undefined for negative values, which a plain char may hold, hence the cast to
      // unsigned char.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') v++;
      // When a name comes twice, the later value replaces the earlier one.
      r.headers[name] = h.substr(v);
    }
    line = e + 2;
  }
  r.body = raw.substr(head_end + 4);
  return r;
}

int run_pumping(const std::vector<std::string>& args, const std::string& out_file, LiveServer* live,
                const std::function<void()>& each_pass, double timeout_s) {
  // argv needs writable strings, so it points into this copy, which must stay unchanged until the
  // spawn.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself; 0 means that the child was created.
  if (rc != 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  int status = 0;
  for (;;) {
    if (live != nullptr) live->pump();
    if (each_pass) each_pass();
    // WNOHANG keeps the loop turning: the child may be waiting for an answer from live, and a
    // blocking wait here would leave both stuck.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // SIGKILL can't be caught, so this blocking wait ends soon, and it reaps the child so that
      // no zombie stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> decode_png(const std::string& bytes, int& width, int& height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return {};
  // Reading the header fills in the file's own format, so RGB is asked for after it and before
  // PNG_IMAGE_SIZE, which computes the buffer from the format.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return {};
  // Set only on success: after a failed decode the caller's width and height keep their old
  // values.
  width = static_cast<int>(img.width), height = static_cast<int>(img.height);
  return rgb;
}
