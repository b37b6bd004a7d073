#pragma once

// The reference grammar's patterns, compiled once and shared read-only.

#include <string>

#include "re2/re2.h"

namespace vorn::portune::biz::edgeapp::overridemanager::reference {

extern const std::string kDomainName;
extern const std::string kHost;
extern const std::string kDomainAndPort;
extern const std::string kPathComponent;
extern const std::string kRemoteName;
extern const std::string kNamePat;
extern const std::string kTagPat;
extern const std::string kDigestPat;
extern const std::string kReferencePat;

// "^(?:(domainAndPort)/)?(remoteName)$": group 1 the domain, group 2 the path.
const RE2& AnchoredNameRegexp();
// Group 1 the name, group 2 the tag, group 3 the digest.
const RE2& ReferenceRegexp();

}  // namespace vorn::portune::biz::edgeapp::overridemanager::reference
