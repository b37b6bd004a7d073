// The operations forwarded to the global-management API service, and the
// conversions between user names and DNS-1123 names.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stop_token>

#include "ombrix.io/api/wssdk/v1alpha1/client.h"
#include "pkg/utils/grpc/status_from_grpc.h"
#include "re2/re2.h"

namespace ombrix::api::wssdk::v1alpha1 {
namespace {

namespace ws = ::v1alpha1::workspace;
namespace us = ::v1alpha1::user;
namespace gr = ::v1alpha1::group;
using vorn::utils::grpc::StatusFromGrpc;

// Marks names produced by the encoder. Both the base32 form and the user id form carry it, and the
// decoder tells them apart by a dash in what follows.
constexpr char kEncodedPrefix[] = "ombrix-";
constexpr size_t kDNS1123SubdomainMaxLength = 253;
// Names this long or longer are resolved through the user service.
constexpr size_t kEncodableLength = 148;

// FullMatch ties the pattern to the whole name. Dot-separated labels must start and end with a
// lower-case letter or digit, so upper case, underscores and the empty name fail.
bool IsDNS1123Subdomain(const std::string& name) {
  static const RE2 kSubdomain("[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*");
  return name.size() <= kDNS1123SubdomainMaxLength && RE2::FullMatch(name, kSubdomain);
}

// The position of a character is its 5-bit value; the encoder indexes the table and the decoder
// searches it, so both depend on this order.
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// RFC 4648 base32, standard alphabet, no padding.
std::string Base32Encode(const std::string& data) {
  std::string out;
  // Only the low bits counted by the variable below are still pending. Older ones shift out of the
  // top, which is harmless for an unsigned type.
  uint64_t acc = 0;
  int bits = 0;
  // Reading bytes as unsigned keeps values above 127 from being sign-extended over the pending
  // bits.
  for (unsigned char c : data) {
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(acc >> bits) & 31]);
    }
  }
  // One to four leftover bits are filled with zeros on the right. For "a", 01100001 gives 01100,
  // which is M, then 001 becomes 00100, which is E, so the result is "ME".
  if (bits > 0) out.push_back(kBase32Alphabet[(acc << (5 - bits)) & 31]);
  return out;
}

// Accepts upper-case text without padding; the caller has to raise the case first. Empty input
// gives an empty string, not a failure.
std::optional<std::string> Base32Decode(const std::string& text) {
  // Unpadded lengths that can end a block.
  switch (text.size() % 8) {
    // One to five bytes encode to 2, 4, 5, 7 or 8 characters, so these remainders cannot come from
    // whole bytes.
    case 1: case 3: case 6: return std::nullopt;
    default: break;
  }
  std::string out;
  uint64_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const char* p = std::strchr(kBase32Alphabet, c);
    // strchr also finds the terminating zero of the alphabet, so a zero character needs its own
    // test.
    if (c == '\0' || p == nullptr) return std::nullopt;
    acc = acc << 5 | static_cast<uint64_t>(p - kBase32Alphabet);
    bits += 5;
    // Up to four bits remain after the last byte; they are the encoder's fill and are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The cast matters because tolower is undefined for negative char values. Lowering makes base32
// output fit a DNS name, and Upper undoes it before decoding.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The earlier of the caller's deadline and now plus call_timeout wins: with 5 seconds configured
// and 30 left to the caller, the call gets 5. A timeout of zero or less leaves the caller's
// deadline alone, and the maximum time point means none is set.
void Client::PrepareCall(const Context& ctx, grpc::ClientContext& call) const {
  auto deadline = ctx.deadline;
  if (options_.call_timeout.count() > 0) deadline = std::min(deadline, std::chrono::system_clock::now() + options_.call_timeout);
  if (deadline != std::chrono::system_clock::time_point::max()) call.set_deadline(deadline);
}

// One unary call with the caller's deadline and cancellation. A caller
// whose deadline passed did not leave: the call ends by that deadline.
#define OMBRIX_CALL(stub, method, request, response)                                   \
  grpc::ClientContext call;                                                            \
  PrepareCall(ctx, call);                                                              \
  std::stop_callback cancel_call(ctx.cancelled, [&call] {                              \
    if (call.deadline() > std::chrono::system_clock::now()) call.TryCancel();         \
  });                                                                                  \
  const grpc::Status call_status = (stub)->method(&call, (request), &(response))

absl::Status Client::BindResourceToWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                             const ResourceType& type, const std::string& scope) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ws::BindExclusiveResourceToWorkspaceRequest req;
  // The request holds a 32-bit id, so workspace ids must fit that range.
  req.set_workspace_id(static_cast<int32_t>(workspace_id));
  req.set_resource_name(name);
  req.set_resource_type(type.String());
  req.set_resource_scope(scope);
  req.set_gproduct(gproduct_.String());
  ws::BindExclusiveResourceToWorkspaceResponse resp;
  // The macro declares call, cancel_call and call_status in this scope and expects a parameter
  // named ctx, so a function can use it once. The callback is declared after the call and
  // destroyed before it, so a late cancellation cannot touch a dead call.
  OMBRIX_CALL(workspace_client_, BindExclusiveResourceToWorkspace, req, resp);
  return StatusFromGrpc(call_status);
}

// Identifies the resource by the same fields as binding does. Nothing set in the request says
// whether the binding was exclusive or shared.
absl::Status Client::UnbindResourceFromWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                                 const ResourceType& type, const std::string& scope) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ws::UnbindResourceFromWorkspaceRequest req;
  req.set_workspace_id(static_cast<int32_t>(workspace_id));
  req.set_resource_name(name);
  req.set_resource_type(type.String());
  req.set_resource_scope(scope);
  req.set_gproduct(gproduct_.String());
  ws::UnbindResourceFromWorkspaceResponse resp;
  OMBRIX_CALL(workspace_client_, UnbindResourceFromWorkspace, req, resp);
  return StatusFromGrpc(call_status);
}

absl::Status Client::BindSharedResourceToWorkspace(const Context& ctx, int64_t workspace_id, const std::string& name,
                                                   const ResourceType& type, const std::string& scope) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ws::BindSharedResourceToWorkspaceRequest req;
  req.set_workspace_id(static_cast<int32_t>(workspace_id));
  req.set_resource_name(name);
  req.set_resource_type(type.String());
  req.set_resource_scope(scope);
  req.set_gproduct(gproduct_.String());
  ws::BindSharedResourceToWorkspaceResponse resp;
  OMBRIX_CALL(workspace_client_, BindSharedResourceToWorkspace, req, resp);
  return StatusFromGrpc(call_status);
}

absl::StatusOr<QuotaAllocatable> Client::GetWorkspaceResourceQuotaAllocatable(const Context& ctx,
                                                                               int64_t workspace_id,
                                                                               const std::string& cluster) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ws::GetWorkspaceSharedResourceQuotaRequest req;
  req.set_workspace_id(static_cast<int32_t>(workspace_id));
  req.set_resource_name(cluster);
  // The type is fixed, so the cluster argument serves as the resource name.
  req.set_resource_type("cluster");
  req.set_not_formatted(false);
  ws::GetWorkspaceSharedResourceQuotaResponse resp;
  OMBRIX_CALL(workspace_client_, GetWorkspaceSharedResourceQuota, req, resp);
  if (!call_status.ok()) return StatusFromGrpc(call_status);
  QuotaAllocatable out;
  out.allocatable.insert(resp.allocatable().begin(), resp.allocatable().end());
  out.setting.insert(resp.setting().begin(), resp.setting().end());
  return out;
}

absl::StatusOr<QuotaCheck> Client::UpdateQuotaCheck(const Context& ctx, const std::string& name,
                                                    const ResourceType& type, const std::string& scope,
                                                    int64_t workspace_id, const std::optional<QuotaSetting>& quota) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  ws::UpdateQuotaCheckRequest req;
  req.set_resource_name(name);
  req.set_resource_type(type.String());
  req.set_gproduct(gproduct_.String());
  req.set_resource_scope(scope);
  req.set_workspace_id(static_cast<int32_t>(workspace_id));
  // An absent quota gives an empty map, so it is sent the same way as a setting with no entries.
  for (const auto& [k, v] : ToMap(quota)) (*req.mutable_quota_hard())[k] = v;
  ws::UpdateQuotaCheckResponse resp;
  OMBRIX_CALL(workspace_client_, UpdateQuotaCheck, req, resp);
  if (!call_status.ok()) return StatusFromGrpc(call_status);
  // A refusal is an ordinary value with passed false and a reason; an error status means the check
  // itself could not be completed.
  return QuotaCheck{resp.passed(), resp.reason()};
}

absl::StatusOr<Users> Client::ListUsers(const Context& ctx, int64_t page, int64_t page_size,
                                        const std::string& search) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  us::ListUsersRequest req;
  req.set_search(search);
  req.set_page_size(static_cast<int32_t>(page_size));
  req.set_page(static_cast<int32_t>(page));
  us::ListUsersResponse resp;
  OMBRIX_CALL(user_client_, ListUsers, req, resp);
  if (!call_status.ok()) return StatusFromGrpc(call_status);
  Users out;
  for (const auto& item : resp.items()) out.users.push_back(User{item.id(), item.name()});
  // Paging values come from the reply, not from the arguments, so they show what the service
  // reports.
  out.pagination = Pagination{resp.pagination().page(), resp.pagination().page_size(), resp.pagination().total()};
  return out;
}

absl::StatusOr<Groups> Client::ListGroups(const Context& ctx, int64_t page, int64_t page_size,
                                          const std::string& search) {
  if (auto s = StartedCheck(); !s.ok()) return s;
  gr::ListGroupsRequest req;
  req.set_search(search);
  req.set_page(static_cast<int32_t>(page));
  req.set_page_size(static_cast<int32_t>(page_size));
  gr::ListGroupsResponse resp;
  OMBRIX_CALL(group_client_, ListGroups, req, resp);
  if (!call_status.ok()) return StatusFromGrpc(call_status);
  Groups out;
  for (const auto& item : resp.items()) out.groups.push_back(Group{item.id(), item.name()});
  out.pagination = Pagination{resp.pagination().page(), resp.pagination().page_size(), resp.pagination().total()};
  return out;
}

// Tries three forms in turn: a valid DNS name stays as it is, a shorter one becomes base32, and a
// longer one is replaced by the user's id. The first two need no started client and no call.
absl::StatusOr<std::string> Client::EncodeUsernameToDNS1123Name(const Context& ctx, const std::string& username) {
  if (username.size() > kDNS1123SubdomainMaxLength) {
    return absl::InvalidArgumentError("must be no more than " + std::to_string(kDNS1123SubdomainMaxLength) +
                                      " characters in DNS (RFC 1123)");
  }
  if (IsDNS1123Subdomain(username)) return username;
  // The longest name taken here has 147 bytes, or 1176 bits, which gives 236 characters; with the
  // 7 of the prefix that is 243, within the limit of 253.
  if (username.size() < kEncodableLength) return kEncodedPrefix + Lower(Base32Encode(username));
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto caller = CurrentCaller(ctx);
  if (!caller.ok()) return caller.status();
  // The caller's own id is already at hand, which saves a request to the user service.
  if (username == caller->username) return kEncodedPrefix + caller->id;
  us::GetUserByNameRequest req;
  req.set_username(username);
  us::GetUserResponse resp;
  OMBRIX_CALL(user_client_, GetUserByName, req, resp);
  if (!call_status.ok()) return StatusFromGrpc(call_status);
  return kEncodedPrefix + resp.id();
}

absl::StatusOr<std::string> Client::DecodeDNS1123NameToUsername(const Context& ctx, const std::string& name) {
  const std::string prefix = kEncodedPrefix;
  // A name shorter than the prefix simply compares unequal, so it is returned unchanged like
  // others without the prefix.
  if (name.compare(0, prefix.size(), prefix) != 0) return name;
  const std::string rest = name.substr(prefix.size());
  // Base32 has no dash, so a dash marks a user id. Ids must therefore contain one to reach the
  // lookup below. For "ombrix-me", the rest "me" is raised to "ME" and decodes to "a".
  if (rest.find('-') == std::string::npos) {
    // A rest that is not base32 names nobody.
    return Base32Decode(Upper(rest)).value_or("");
  }
  if (auto s = StartedCheck(); !s.ok()) return s;
  auto caller = CurrentCaller(ctx);
  if (!caller.ok()) return caller.status();
  if (rest == caller->id) return caller->username;
  us::GetUserRequest req;
  req.set_id(rest);
  us::GetUserResponse resp;
  OMBRIX_CALL(user_client_, GetUser, req, resp);
  if (!call_status.ok()) return StatusFromGrpc(call_status);
  return resp.name();
}

#undef OMBRIX_CALL

}  // namespace ombrix::api::wssdk::v1alpha1
