// What build a program is: its release version and the commit it was built from.
#pragma once

namespace vorn::cmd::buildinfo {

// "<version> (commit <12 hex digits>[-dirty])", "unknown" for the commit of a
// tree that is no git checkout.
const char* BuildVersion();

}  // namespace vorn::cmd::buildinfo
