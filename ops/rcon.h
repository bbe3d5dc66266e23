// The remote console's network side: a TCP listener on a thread of its own
// (poll over at most eight connections) that speaks the packets of
// ops/rcon_packet.h, checks the password and enforces the limits. It never
// runs a command: each command goes into a ring the tick takes from without
// waiting, and the tick's answer comes back through another ring. Logins,
// failed logins and refusals come out as events for the tick to log, since
// only the tick writes the console and the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ops/rcon_packet.h"

constexpr int RCON_CONNECTIONS_MAX = 8;
constexpr int RCON_PER_ADDRESS_MAX = 2;
constexpr size_t RCON_ADDRESS_TEXT = 48;  // "ffff:...:ffff" and its zero
constexpr size_t RCON_ANSWER_MAX = 64 * 1024;  // a longer answer is cut here

struct RconSettings {
  std::string address;   // "127.0.0.1:32887", "[::1]:32887"
  std::string password;  // empty: nobody can log in
  int max_connections = RCON_CONNECTIONS_MAX;  // at once, every address together (at most 8)
  int per_address = RCON_PER_ADDRESS_MAX;      // at once from one address
  double idle_seconds = 300.0;     // nothing received for this long closes a connection
  double packet_seconds = 5.0;     // a packet once begun must be whole within this
  double login_seconds = 10.0;     // a connection must log in within this
  double commands_per_second = 10.0;  // more wait (are read later), per connection
  int failures_before_refusal = 5;    // wrong passwords in a row from one address
  double refusal_seconds = 600.0;     // then its connections are refused this long
};

enum RconStartError : uint8_t {
  RCON_STARTED,
  RCON_BAD_ADDRESS,  // not "ADDRESS:PORT" with a numeric address
  RCON_NO_LISTEN,    // the address could not be bound (in use, not ours)
  RCON_NO_THREAD,
};

struct RconServer;

// Binds and starts the thread; nullptr (and why in error) on failure.
RconServer* rcon_start(const RconSettings& settings, RconStartError* error = nullptr);
// Sends what is still waiting for a short while, closes every connection
// and ends the thread.
void rcon_stop(RconServer* r);
// A new password (SIGHUP): logged-in connections stay logged in.
void rcon_set_password(RconServer& r, const std::string& password);
// The port actually listened on (the configured one, or the system's pick for 0).
uint16_t rcon_port(const RconServer& r);

// What the tick is told about, in the order it happened.
enum RconEventKind : uint8_t {
  RCON_EVENT_LOGIN,           // a right password
  RCON_EVENT_LOGIN_FAILED,    // a wrong one
  RCON_EVENT_REFUSING,        // that was one too many: the address is refused from now on
  RCON_EVENT_DROPPED,         // a connection broke a rule and was closed (reason below)
};
enum RconDropReason : uint8_t {
  RCON_DROP_NONE,
  RCON_DROP_TOO_LARGE,  // a packet over the size bound
  RCON_DROP_MALFORMED,  // a packet that is no packet
  RCON_DROP_SLOW,       // a packet or the login not finished in time
  RCON_DROP_NOT_LOGGED_IN,  // a command before a login
};
struct RconEvent {
  RconEventKind kind;
  RconDropReason reason;
  char address[RCON_ADDRESS_TEXT];
};

// A command from a logged-in connection. The text is the packet's body as
// sent (at most RCON_REQUEST_BODY_MAX bytes, no zero inside).
struct RconCommand {
  uint32_t ticket;  // hands the answer back to the right connection
  char address[RCON_ADDRESS_TEXT];
  char text[RCON_REQUEST_BODY_MAX + 1];
  size_t len;
};

// Tick side: never waits. Each taken command must be answered (an empty
// answer is an answer), once.
bool rcon_next_event(RconServer& r, RconEvent& out);
bool rcon_next_command(RconServer& r, RconCommand& out);
void rcon_answer(RconServer& r, uint32_t ticket, const char* text, size_t len);

// Counts since the start, for tests and monitoring (read from any thread).
struct RconStats {
  uint64_t accepted;          // connections taken on
  uint64_t refused;           // closed at once: full, too many from the address, or refused address
  uint64_t logins;
  uint64_t failed_logins;
  uint64_t commands;          // handed to the tick
  uint64_t dropped;           // closed for a broken rule (too large, malformed, slow, not logged in)
  uint64_t idle_closed;
  uint64_t events_lost;       // events the tick had no room for
  int open;                   // connections open now
};
RconStats rcon_stats(const RconServer& r);
