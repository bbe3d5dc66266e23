/*
 * Taps the outbox so that each message, bytes included, is copied into the caller's vector, which
 * must outlive the tap.
 */
#include "tests/support/send_log.h"

#include "shell/server.h"

namespace {

void record(void* context, int to, uint32_t flags, const uint8_t* data, size_t len) {
  static_cast<std::vector<SentMessage>*>(context)->push_back(
      SentMessage{to, flags, std::vector<uint8_t>(data, data + len)});
}

}  // namespace

void set_send_log(Server& s, std::vector<SentMessage>* log) {
  s.net.out.tap = log != nullptr ? SendTap{record, log} : SendTap{};
}
