// Deep copies of value trees. C++ values copy deeply by construction
// (containers, generated messages); a type that offers DeepCopy() copies
// itself that way.
#pragma once

#include <memory>

namespace vorn::utils::deepcopy {

template <class T>
concept Interface = requires(const T& v) {
  { v.DeepCopy() };
};

// A deep copy of `value`; absent stays absent.
template <class T>
std::unique_ptr<T> Copy(const T* value) {
  if (value == nullptr) return nullptr;
  if constexpr (Interface<T>) {
    return std::make_unique<T>(value->DeepCopy());
  } else {
    return std::make_unique<T>(*value);
  }
}

}  // namespace vorn::utils::deepcopy
