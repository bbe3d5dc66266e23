// A stand-in for the Agones SDK sidecar: an HTTP server thread on
// 127.0.0.1 that answers every request with 200 and {} and keeps what it was
// asked, in order, as "METHOD PATH BODY".
//
// A silent one (answers = false) takes connections and requests but never
// answers: a sidecar that hangs.
//
//   FakeSidecar sidecar(35650);
//   ASSERT_TRUE(sidecar.wait_for([&] { return sidecar.count("POST /health") >= 2; }));
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeSidecar {
 public:
  explicit FakeSidecar(int port, bool answers = true);
  ~FakeSidecar();
  FakeSidecar(const FakeSidecar&) = delete;
  FakeSidecar& operator=(const FakeSidecar&) = delete;
  bool listening() const { return fd_ >= 0; }

  std::vector<std::string> requests() const;
  // Requests that start with prefix ("POST /health").
  size_t count(const std::string& prefix) const;
  // Polls until done() holds; false after timeout_s.
  bool wait_for(const std::function<bool()>& done, double timeout_s = 20.0) const;

 private:
  void serve();
  void answer(int client);
  int fd_ = -1;
  bool answers_ = true;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
