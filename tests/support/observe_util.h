// Helpers for the outside view of a server: a UDP socket for status
// queries and a minimal HTTP/1.0 client, both on loopback.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct LiveServer;

struct QuerySocket {
  QuerySocket();
  // Sends from local_ip (a loopback address of its own: to the server, a
  // sender of its own), any port.
  explicit QuerySocket(const char* local_ip);
  ~QuerySocket();
  QuerySocket(const QuerySocket&) = delete;
  QuerySocket& operator=(const QuerySocket&) = delete;
  void send(uint16_t port, const std::string& datagram);
  // Every datagram waiting now.
  std::vector<std::string> drain();
  // Pumps live `passes` times, collecting replies meanwhile.
  std::vector<std::string> collect(LiveServer& live, int passes);
  intptr_t sock;
};

// "\xff\xff\xff\xff" + text.
std::string query_datagram(const std::string& text);

// One query reply taken apart.
struct QueryReply {
  std::string header;                                      // "infoResponse" / "statusResponse"
  std::vector<std::pair<std::string, std::string>> pairs;  // in order
  std::vector<std::string> players;                        // status only: the lines after the pairs
  bool well_formed = false;
  std::string get(const std::string& key) const;
};
QueryReply parse_query_reply(const std::string& datagram);

struct HttpResponse {
  int status = 0;                            // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
// GET path from 127.0.0.1:port over HTTP/1.0.
HttpResponse http_get(uint16_t port, const std::string& path, double timeout_s = 10.0);

// Runs a program (args[0] is its path) with its standard output in out_file
// and its errors discarded, pumping live (when given) and calling each_pass
// meanwhile; its exit status, or -1 when it failed to start, was killed or
// ran past timeout_s.
int run_pumping(const std::vector<std::string>& args, const std::string& out_file, LiveServer* live,
                const std::function<void()>& each_pass = {}, double timeout_s = 90.0);
// A whole file's bytes ("" when it cannot be read).
std::string read_file(const std::string& path);
// A PNG's pixels as RGB, 3 bytes each; empty when the bytes are no PNG.
std::vector<uint8_t> decode_png(const std::string& bytes, int& width, int& height);
