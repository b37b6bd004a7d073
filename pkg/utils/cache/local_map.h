// LocalMap: an in-process cache with a per-entry expiry and a load-through
// read. Hits never wait for a load; loads of one map run one at a time, so a
// key that many threads miss together is loaded once.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "glog/logging.h"

namespace vorn::utils::cache {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

template <class V>
struct EXValue {
  V value;
  // Absent: never expires. Monotonic, so wall-clock changes move nothing.
  std::optional<std::chrono::steady_clock::time_point> expired_at;

  // At the expiry instant itself the entry is still valid.
  bool IsExpired(std::chrono::steady_clock::time_point now) const { return expired_at && now > *expired_at; }
};

template <class V>
class LocalMap {
 public:
  using Loader = std::function<V()>;  // RT

  explicit LocalMap(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  EXValue<V> NewEXValue(V value, std::chrono::nanoseconds expire_in) const {
    EXValue<V> v{std::move(value), std::nullopt};
    if (expire_in.count() > 0) v.expired_at = clock_() + expire_in;
    return v;
  }

  // The value and true, or nullopt for a missing or expired (now removed) key.
  std::optional<V> Get(const std::string& key) {
    {
      std::shared_lock read(data_mu_);
      auto it = data_.find(key);
      if (it == data_.end()) return std::nullopt;
      if (!it->second.IsExpired(clock_())) return it->second.value;
    }
    VLOG(3) << "cache " << key << " has expired, delete it";
    std::unique_lock write(data_mu_);
    auto it = data_.find(key);
    if (it != data_.end() && it->second.IsExpired(clock_())) data_.erase(it);
    return std::nullopt;
  }

  void SetWithExpire(const std::string& key, V value, std::chrono::nanoseconds expire_in) {
    auto entry = NewEXValue(std::move(value), expire_in);
    std::unique_lock write(data_mu_);
    data_.insert_or_assign(key, std::move(entry));
  }

  // A hit, or the loader's value, stored with the given expiry. The loader
  // runs under the map's load lock; if it throws nothing is stored.
  V GetWithRT(const std::string& key, const Loader& loader, std::chrono::nanoseconds expire_in) {
    if (auto hit = Get(key)) return *hit;
    std::lock_guard load(load_mu_);
    if (auto hit = Get(key)) return *hit;
    VLOG(3) << "cache " << key << " not exists, get from realtime";
    V value = loader();
    SetWithExpire(key, value, expire_in);
    return value;
  }

  void Delete(const std::string& key) {
    std::unique_lock write(data_mu_);
    data_.erase(key);
  }

 private:
  Clock clock_;
  std::shared_mutex data_mu_;  // guards data_ only; never held across a load
  std::unordered_map<std::string, EXValue<V>> data_;
  std::mutex load_mu_;  // lock
};

}  // namespace vorn::utils::cache
