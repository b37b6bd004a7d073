/*
 * Turns the text of a call's metadata into tokens, flags and workspace ids, reading the first
 * value of a key. A missing or empty value gives the default silently, while text that does not
 * parse is logged as a warning and then treated as false or skipped. SetMetadatas goes the other
 * way and derives a context with new metadata.
 */
#include "pkg/domainobj/keys/metadata_readers.h"

#include <string_view>

#include "glog/logging.h"
#include "pkg/utils/textconv/parse.h"

namespace vorn::domainobj::keys {
namespace {

std::string Get(const CallContext& ctx, std::string_view key) {
  const std::string* value = ctx.metadata.First(key);
  return value ? *value : std::string();
}

bool GetBool(const CallContext& ctx, std::string_view key) {
  const std::string value = Get(ctx, key);
  // Returns before parsing, so an absent key logs no warning.
  if (value.empty()) return false;
  auto parsed = utils::textconv::ParseBool(value);
  if (!parsed.ok()) {
    LOG(WARNING) << "failed to parsing [key: '" << key << "', value '" << value << "'] to bool, using default(false)";
    return false;
  }
  return *parsed;
}

}  // namespace

CallContext SetMetadatas(const CallContext& ctx, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Copies the shared pointers too, so the new context still uses the same audit override and
  // response metadata as `ctx`.
  CallContext out = ctx;
  out.metadata = CallMetadata();
  // Nor the caller resolved from it, or the grants built for that caller;
  // what the step asked of the call's reach still stands.
  if (ctx.identity) out.identity = std::make_shared<const CallIdentity>(nullptr, ctx.identity->reach);
  // Add keeps duplicates: a key given twice in `pairs` ends up with two values, and the readers
  // see the first.
  for (const auto& [key, value] : pairs) out.metadata.Add(key, value);
  return out;
}

std::string GetAuthorizationToken(const CallContext& ctx) { return Get(ctx, kAuthorization); }

std::string GetAPIPath(const CallContext& ctx) { return Get(ctx, kAPIPath); }

bool GetIsAdmin(const CallContext& ctx) { return GetBool(ctx, kIsAdmin); }

bool GetIsPlatformRole(const CallContext& ctx) { return GetBool(ctx, kIsPlatformRole); }

std::vector<int64_t> GetWorkspaceIDs(const CallContext& ctx) {
  std::vector<int64_t> ids;
  const std::string text = Get(ctx, kWorkspacesIDs);
  if (text.empty()) return ids;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    // With no comma left, `comma` is npos and substr takes all the rest. For "3,,7" the items are
    // "3", "" and "7"; the empty one fails to parse and is skipped with a warning.
    const std::string_view item = rest.substr(0, comma);
    auto id = utils::textconv::ParseInt(item, 10, 64);
    if (id.ok()) {
      ids.push_back(*id);
    } else {
      LOG(WARNING) << "failed to parse workspace id '" << item << "' to int, ignored";
    }
    // Must come before remove_prefix, since npos + 1 wraps to 0 and the loop would read the last
    // item forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace vorn::domainobj::keys
