// Asks a server for its status on the game port, as server browsers do,
// and prints its info and players.
//   zdr_query HOST[:PORT]        (port 32887 when none is given)
// Output, one item a line: "key: value" for each info pair in the order the
// server sent them, then "players: N", then one line per player as the
// server sent it: SCORE PING "NAME" TEAM. Exit status 0 when the server
// answered, 1 when it did not (or its name is not known), 2 for a wrong
// command line (with why on stderr).
#include <enet/enet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int TRIES = 3;
constexpr enet_uint32 WAIT_MS = 1000;

constexpr const char* USAGE = "usage: zdr_query HOST[:PORT]   (port 32887 when none is given)";

// A wrong command line: why, and the usage, on stderr; exit status 2.
int usage(const std::string& why) {
  std::fprintf(stderr, "zdr_query: %s\n%s\n", why.c_str(), USAGE);
  return 2;
}

// HOST[:PORT]; "" when it reads, else what is wrong with it.
std::string parse_target(const char* text, std::string& host, enet_uint16& port) {
  host = text;
  port = 32887;
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    char* end = nullptr;
    const long p = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != 0 || p < 1 || p > 65535)
      return "the port \"" + digits + "\" is not a number from 1 to 65535";
    port = static_cast<enet_uint16>(p);
    host.resize(colon);
  }
  if (host.empty()) return "no host given";
  if (host[0] == '-') return "unknown option " + host;
  return "";
}

// Prints the reply; false when it is not a status reply to our challenge.
bool print_reply(const std::string& reply, const std::string& challenge) {
  const std::string head = "\xff\xff\xff\xffstatusResponse\n";
  if (reply.compare(0, head.size(), head) != 0) return false;
  size_t line_end = reply.find('\n', head.size());
  if (line_end == std::string::npos) line_end = reply.size();
  const std::string info = reply.substr(head.size(), line_end - head.size());
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  while (at < info.size() && info[at] == '\\') {
    const size_t k_end = info.find('\\', at + 1);
    if (k_end == std::string::npos) break;
    size_t v_end = info.find('\\', k_end + 1);
    if (v_end == std::string::npos) v_end = info.size();
    pairs.emplace_back(info.substr(at + 1, k_end - at - 1), info.substr(k_end + 1, v_end - k_end - 1));
    at = v_end;
  }
  bool echoed = false;
  for (const auto& [k, v] : pairs)
    if (k == "challenge") echoed = v == challenge;
  if (!echoed) return false;
  for (const auto& [k, v] : pairs)
    if (k != "challenge") std::printf("%s: %s\n", k.c_str(), v.c_str());
  std::vector<std::string> players;
  for (size_t p = line_end + 1; p < reply.size();) {
    size_t e = reply.find('\n', p);
    if (e == std::string::npos) e = reply.size();
    if (e > p) players.push_back(reply.substr(p, e - p));
    p = e + 1;
  }
  std::printf("players: %zu\n", players.size());
  for (const std::string& p : players) std::printf("%s\n", p.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("Asks a server for its status on the game port and prints its info and players.\n%s\n"
                "Exit status: 0 the server answered, 1 it did not (or the host name is not known), "
                "2 a wrong command line.\n",
                USAGE);
    return 0;
  }
  if (argc != 2) return usage(argc < 2 ? "no server given" : "one server only, as HOST[:PORT]");
  std::string host_name;
  ENetAddress address;
  const std::string wrong = parse_target(argv[1], host_name, address.port);
  if (!wrong.empty()) return usage(wrong);
  if (enet_initialize() != 0) return 1;
  if (enet_address_set_host(&address, host_name.c_str()) != 0) {
    std::fprintf(stderr, "zdr_query: %s: unknown host\n", host_name.c_str());
    return 1;
  }
  ENetSocket sock = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
  if (sock == ENET_SOCKET_NULL) return 1;
  // A challenge of this run's own (the clock to the nanosecond), so that a
  // late answer meant for an earlier run is never taken for ours.
  char challenge[24];
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  const unsigned long long mix = static_cast<unsigned long long>(ticks) * 0x9E3779B97F4A7C15ull;
  std::snprintf(challenge, sizeof challenge, "q%08llx", (mix >> 32) & 0xFFFFFFFFull);
  const std::string request = std::string("\xff\xff\xff\xffgetstatus ") + challenge;
  int result = 1;
  for (int t = 0; t < TRIES && result != 0; t++) {
    ENetBuffer out{};
    out.data = const_cast<char*>(request.data());
    out.dataLength = request.size();
    enet_socket_send(sock, &address, &out, 1);
    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
    while (result != 0 && enet_socket_wait(sock, &condition, WAIT_MS) == 0 &&
           (condition & ENET_SOCKET_WAIT_RECEIVE) != 0) {
      char data[4096];
      ENetBuffer in{};
      in.data = data;
      in.dataLength = sizeof data;
      ENetAddress from;
      const int n = enet_socket_receive(sock, &from, &in, 1);
      // Only the server asked answers; anything else reaching this socket is not its reply.
      const bool from_server = from.host == address.host && from.port == address.port;
      if (n > 0 && from_server && print_reply(std::string(data, static_cast<size_t>(n)), challenge))
        result = 0;
      condition = ENET_SOCKET_WAIT_RECEIVE;
    }
  }
  enet_socket_destroy(sock);
  enet_deinitialize();
  if (result != 0) std::fprintf(stderr, "%s: no answer\n", argv[1]);
  return result;
}
