// The RPC library's work runs on the threads that start it or poll for it.
// By default the library hands work that finds its transport busy to
// executor threads of its own, one more whenever they are all busy, up to
// twice the machine's cores, kept for good: each hand-over wakes one of
// them, and after a burst of calls they stay. Once this has run, the
// thread that found the work does it (the resolver's own threads, which
// wait on name lookups, stay).
#pragma once

namespace vorn::utils::grpc {

// Starts the library if it is not running yet; safe to call again.
void RunLibraryWorkInline();

}  // namespace vorn::utils::grpc
