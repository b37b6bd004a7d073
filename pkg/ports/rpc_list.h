// The RPCs a service implements, as the service itself lists them: each
// method's name in its .proto with the member function that answers it.
// A service says what it answers and how; which server takes the calls is
// the server's business (grpcserver::HandleRpcs registers a list).
//
//   static auto Rpcs() {
//     return std::tuple{Rpc{"GetThing", &Things::GetThing, kAnswersFromCaches},
//                       Rpc{"ListThings", &Things::ListThings}};
//   }
#pragma once

#include <string_view>

namespace vorn::ports {

// The handler never waits (no call to another service, no file, no lock
// held across either): it answers from what the process holds, loaded
// before serving, so a front door may run it on its I/O thread.
inline constexpr bool kAnswersFromCaches = true;

template <class MemberFn>
struct Rpc {
  std::string_view name;
  MemberFn fn;
  bool answers_from_caches = false;
};

template <class Name, class MemberFn>
Rpc(Name, MemberFn) -> Rpc<MemberFn>;
template <class Name, class MemberFn>
Rpc(Name, MemberFn, bool) -> Rpc<MemberFn>;

}  // namespace vorn::ports
