// Descriptors a server keeps aside while the process has enough, and lets go
// when it reaches its open-files limit: one takes the connection waiting
// first so that it can be closed, and while accepting pauses the rest stay
// free for the process's own needs (a log line, a pipe, the memory probes of
// a checking runtime), which would otherwise fail with the server.
#pragma once

namespace vorn::utils::httpserver {

class SpareDescriptors {
 public:
  // Takes `count` at once.
  explicit SpareDescriptors(int count);
  ~SpareDescriptors();
  SpareDescriptors(const SpareDescriptors&) = delete;
  SpareDescriptors& operator=(const SpareDescriptors&) = delete;

  // Takes all of them back; false, holding none, when the process has not
  // that many free.
  bool Take();
  void Release();
  bool held() const { return held_; }

 private:
  static constexpr int kMax = 4;
  int count_;
  int fds_[kMax] = {-1, -1, -1, -1};
  bool held_ = false;
};

}  // namespace vorn::utils::httpserver
