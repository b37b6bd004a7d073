/*
 * Gives the override engine one set of names for message types that differ by API version. The
 * aliases are taken from the return types of the accessors, so passing the request and container
 * types is enough, and a version lacking one of those accessors fails to compile where the alias
 * is used. At run time the class turns enumeration numbers into names and picks the request's
 * override member as a base Message pointer, which the engine casts back to its real type.
 */
#pragma once

// One API version's message types for the override engine, read off the
// version's check-result request and container: both versions' messages
// have the same members, so one template names them all.

#include <string>
#include <type_traits>
#include <utility>

#include "google/protobuf/generated_enum_reflection.h"
#include "google/protobuf/message.h"

namespace vorn::portune::biz::edgeapp::overridemanager {

namespace message_api_internal {

// Message accessors return const references and enumeration accessors return plain values;
// stripping both qualifiers lets one alias form serve either.
template <class T>
using Plain = std::remove_cvref_t<T>;

// The enumeration's name for number, or "" when it defines none.
template <class E>
std::string EnumName(int number) {
  // The lookup gives null for a number the enumeration does not define, which can arrive because
  // proto3 enumerations are open.
  const auto* value = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(number);
  return value ? std::string(value->name()) : std::string();
}

}  // namespace message_api_internal

template <class CheckResultRequest, class ContainerMessage>
struct MessageApi {
 private:
  template <class T>
  using P = message_api_internal::Plain<T>;
  // Appears only inside decltype, which does not evaluate its operand, so the declaration needs no
  // body.
  static const CheckResultRequest& R();

 public:
  using Container = ContainerMessage;
  using EnvVar = P<decltype(std::declval<const Container&>().env(0))>;
  using ResourceRequirements = P<decltype(std::declval<const Container&>().resources())>;
  using ContainerImage = P<decltype(R().images())>;
  using ContainerEnv = P<decltype(R().envs())>;
  using ContainerCommand = P<decltype(R().commands())>;
  using ContainerArgs = P<decltype(R().args())>;
  using ContainerResource = P<decltype(R().resources())>;
  using ContainerCommandArgs = P<decltype(R().commandargs())>;
  using ImageConfiguration = P<decltype(std::declval<const ContainerImage&>().imageconfigurations(0))>;
  using EnvOverrider = P<decltype(std::declval<const ContainerEnv&>().envconfigurations(0))>;
  using CommandArgsOverrider = P<decltype(std::declval<const ContainerCommand&>().commandconfigurations(0))>;
  using ResourcesOverrider = P<decltype(std::declval<const ContainerResource&>().resourceconfigurations(0))>;
  using Operator = P<decltype(std::declval<const ImageConfiguration&>().operator_())>;
  using ImageComponent = P<decltype(std::declval<const ImageConfiguration&>().component())>;
  using OverriderType = P<decltype(R().type())>;

  // These take plain integers so that a number outside the enumeration can be passed too; it comes
  // back as an empty name, for which the engine prints the number.
  static std::string OperatorName(int op) { return message_api_internal::EnumName<Operator>(op); }
  static std::string ComponentName(int component) { return message_api_internal::EnumName<ImageComponent>(component); }
  static std::string TypeName(int type) { return message_api_internal::EnumName<OverriderType>(type); }

  // The override member the request carries, or null.
  static const google::protobuf::Message* OverridesOf(const CheckResultRequest& r) {
    using Req = CheckResultRequest;
    // The pointer refers into r and is valid only while r lives and its override member is left in
    // place. A request with no override set reaches the default and gives null.
    switch (r.overriderValue_case()) {
      case Req::kImages: return &r.images();
      case Req::kEnvs: return &r.envs();
      case Req::kCommands: return &r.commands();
      case Req::kArgs: return &r.args();
      case Req::kResources: return &r.resources();
      case Req::kCommandArgs: return &r.commandargs();
      default: return nullptr;
    }
  }
};

}  // namespace vorn::portune::biz::edgeapp::overridemanager
