/*
 * Builds the reference grammar as pattern strings, from single components up to the whole
 * reference, and compiles two anchored matchers from them. Each composed string uses strings
 * defined above it, and the variables of one source file are initialized in order of definition,
 * so moving a piece below its user would read a string not yet constructed.
 */
#include "pkg/portune/biz/edgeapp/overridemanager/reference/regexp.h"

namespace vorn::portune::biz::edgeapp::overridemanager::reference {
namespace {

const std::string kDomainNameComponent = "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])";
const std::string kIPv6Address = "\\[(?:[a-fA-F0-9:]+)\\]";
const std::string kOptionalPort = "(?::[0-9]+)?";
const std::string kAlphaNumeric = "[a-z0-9]+";
// "[-]*" accepts one or more dashes between two runs; it needs a linear-time
// matcher, which RE2 is.
const std::string kSeparator = "(?:[._]|__|[-]*)";

}  // namespace

const std::string kDomainName = kDomainNameComponent + "(?:\\." + kDomainNameComponent + ")*";
const std::string kHost = "(?:" + kDomainName + "|" + kIPv6Address + ")";
const std::string kDomainAndPort = kHost + kOptionalPort;
const std::string kPathComponent = kAlphaNumeric + "(?:" + kSeparator + kAlphaNumeric + ")*";
const std::string kRemoteName = kPathComponent + "(?:/" + kPathComponent + ")*";
const std::string kNamePat = "(?:" + kDomainAndPort + "/)?" + kRemoteName;
// One leading word character and up to 127 more: at most 128 in all, with no dot or dash in first
// place.
const std::string kTagPat = "[\\w][\\w.-]{0,127}";
const std::string kDigestPat = "[A-Za-z][A-Za-z0-9]*(?:[-_+.][A-Za-z][A-Za-z0-9]*)*[:][[:xdigit:]]{32,}";
const std::string kReferencePat =
    "^(" + kNamePat + ")(?::(" + kTagPat + "))?(?:@(" + kDigestPat + "))?$";

// Compiled on the first call, which must come after the strings above are initialized. The object
// is not freed, so it stays usable during static destruction.
const RE2& AnchoredNameRegexp() {
  static const RE2* re = new RE2("^(?:(" + kDomainAndPort + ")/)?(" + kRemoteName + ")$");
  return *re;
}

const RE2& ReferenceRegexp() {
  static const RE2* re = new RE2(kReferencePat);
  return *re;
}

}  // namespace vorn::portune::biz::edgeapp::overridemanager::reference
