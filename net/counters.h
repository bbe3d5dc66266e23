// Counts kept for monitoring: plain numbers the tick raises, read by the
// snapshot publisher. Nothing here changes what any client receives.
#pragma once
#include <cstdint>

constexpr int COUNTED_TYPES = 32;  // message types 0..30; 31 counts every other type

// Why a connection got no slot; the words are the metrics' labels and the
// JSON log's reason field.
enum Refusal : uint8_t {
  REFUSAL_WRONG_BUILD,
  REFUSAL_BANNED,
  REFUSAL_FULL,
  REFUSAL_PER_ADDRESS,
  REFUSAL_KICKED_ADDRESS,
  REFUSAL_REASONS
};
constexpr const char* REFUSAL_WORDS[REFUSAL_REASONS] = {"wrong_build", "banned", "full", "per_address",
                                                         "kicked_address"};

// Why an occupant's slot was freed.
enum Departure : uint8_t {
  GONE_LEFT,          // the client disconnected
  GONE_TIMED_OUT,     // the client stopped answering
  GONE_TOO_SLOW,      // it could not keep up with what was sent to it
  GONE_JOIN_TIMEOUT,  // it did not join in time
  GONE_KICKED,
  GONE_BANNED,
  GONE_FLOODING,      // the flood rule of chat and building
  GONE_BUDGET,        // beyond a message type's budget
  DEPARTURE_REASONS
};
constexpr const char* DEPARTURE_WORDS[DEPARTURE_REASONS] = {
    "left", "timed_out", "too_slow", "join_timeout", "kicked", "banned", "flooding", "budget"};

// Who kicked, banned or granted admin rights.
enum Moderator : uint8_t {
  BY_SERVER,      // the server's own rules (flooding, budgets)
  BY_CONSOLE,     // the operator's console
  BY_ADMIN,       // an admin in chat
  BY_VOTE,        // a votekick
  BY_ADMIN_LIST,  // adminlist.txt, at a join or when re-read
  MODERATORS
};
constexpr const char* MODERATOR_WORDS[MODERATORS] = {"server", "console", "admin", "vote", "admin_list"};

// Round-trip times, sampled once a second for every joined player, in
// milliseconds; the histogram's buckets end at these bounds.
constexpr int RTT_BOUNDS = 11;
constexpr uint32_t RTT_BOUND_MS[RTT_BOUNDS] = {5, 10, 25, 50, 75, 100, 150, 200, 300, 500, 1000};

struct ObserveCounters {
  uint64_t messages_received[COUNTED_TYPES];  // client messages by type
  uint64_t joins;                             // accepted Join messages
  uint64_t refusals[REFUSAL_REASONS];
  uint64_t departures[DEPARTURE_REASONS];
  uint64_t kicks[MODERATORS];
  uint64_t bans[MODERATORS];                  // of players and of addresses (banip)
  uint64_t map_changes;
  uint64_t query_datagrams;                   // read from the status queries' own socket
  uint64_t query_discards;                    // times what waited there was dropped unread
  uint64_t rtt_buckets[RTT_BOUNDS + 1];       // the last: above every bound
  uint64_t rtt_samples;
  uint64_t rtt_sum_ms;
};

inline void count_message(ObserveCounters& c, uint8_t type) {
  c.messages_received[type < COUNTED_TYPES - 1 ? type : COUNTED_TYPES - 1]++;
}

inline void count_round_trip(ObserveCounters& c, uint32_t ms) {
  int b = 0;
  while (b < RTT_BOUNDS && ms > RTT_BOUND_MS[b]) b++;
  c.rtt_buckets[b]++;
  c.rtt_samples++;
  c.rtt_sum_ms += ms;
}

// ENet's own 32-bit counts of the game host's traffic.
struct HostTotals {
  uint32_t sent_bytes, sent_packets, received_bytes, received_packets;
};
