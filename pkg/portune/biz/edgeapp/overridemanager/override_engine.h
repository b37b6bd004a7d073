/*
 * Applies a request's override configurations to a map of values keyed by container name and
 * returns the changed map, or an error at the first failure. GetNewTypeValue checks that the
 * overrides message fits the numeric type, builds the matching Overrider and hands it a copy of
 * the map. Configurations run in order, so a later one sees what an earlier one changed. Image
 * texts go through OverrideImage, which GetNewImage also uses on a plain list; command and
 * argument texts share OverrideCommandArgs. Overriders refer to the request instead of copying it,
 * so it must outlive them.
 */
#pragma once

// The override preview engine over one API version's messages. Api names the
// version's message types (see message_api.h); both versions instantiate
// the same steps.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "glog/logging.h"
#include "google/protobuf/message.h"
#include "google/protobuf/repeated_ptr_field.h"
#include "pkg/portune/biz/edgeapp/overridemanager/container_values.h"
#include "pkg/portune/biz/edgeapp/overridemanager/imageparser/imageparser.h"
#include "pkg/portune/biz/edgeapp/overridemanager/kubeedge_version.h"

namespace vorn::portune::biz::edgeapp::overridemanager::engine {

// Numbers shared by both versions' enumerations.
inline constexpr int kTypeImage = 1, kTypeEnv = 2, kTypeCommand = 3, kTypeArgs = 4, kTypeResource = 5,
                     kTypeCommandArgs = 6;
// Messages are compared with these through a cast to int, which lets one switch serve both
// versions' enumeration types.
inline constexpr int kComponentRegistry = 1, kComponentRepository = 2, kComponentTag = 3;
inline constexpr int kOperatorAdd = 1, kOperatorRemove = 2, kOperatorReplace = 3;

// The printed name of an enumeration value, or its number when it has none.
inline std::string EnumText(const std::string& name, int number) {
  return name.empty() ? std::to_string(number) : name;
}

// Accepts null because it is used to describe a failed type check, and a request without overrides
// is one way to fail it.
inline std::string OverridesTypeName(const google::protobuf::Message* overrides) {
  return overrides == nullptr ? "none" : std::string(overrides->GetDescriptor()->full_name());
}

// Holds no data: its own functions are static, and the state of a run lives in the map passed
// along and in the overrider built for that run.
template <class Api>
class Engine {
 public:
  using Types = ContainerValueTypes<typename Api::EnvVar, typename Api::ResourceRequirements>;
  using Map = typename Types::Map;
  using Containers = google::protobuf::RepeatedPtrField<typename Api::Container>;
  using ImageConfigurations = google::protobuf::RepeatedPtrField<typename Api::ImageConfiguration>;
  using CommandArgsConfigurations = google::protobuf::RepeatedPtrField<typename Api::CommandArgsOverrider>;

  // Override takes the map by value and may change it freely. After an error the half-changed map
  // is dropped and only the status is returned, so callers never see a partial result.
  class Overrider {
   public:
    virtual ~Overrider() = default;
    virtual absl::StatusOr<Map> Override(Map values) const = 0;
  };

  // version is set for the API that merges resources by KubeEdge version;
  // without it resources are always replaced.
  static absl::StatusOr<Map> GetNewTypeValue(const Map& current, const google::protobuf::Message* overrides,
                                             int type, const Containers& containers,
                                             std::optional<std::string_view> version) {
    // The overrider keeps references to overrides and containers. That holds here because it is
    // destroyed before this function returns, while the caller's objects are still alive.
    absl::StatusOr<std::unique_ptr<Overrider>> overrider = NewOverrider(overrides, type, containers, version);
    if (!overrider.ok()) return overrider.status();
    // The copy is what changes; the caller's map stays the template value.
    return (*overrider)->Override(current);
  }

  // Works by position, with no container names involved. A configuration with an index changes
  // that one image, and one without changes them all. With no configurations the result equals the
  // input.
  static absl::StatusOr<std::vector<std::string>> GetNewImage(const std::vector<std::string>& images,
                                                              const ImageConfigurations& configurations) {
    std::vector<std::string> out = images;
    for (const auto& conf : configurations) {
      if (conf.has_containerindex()) {
        int index = conf.containerindex();
        // The negative test must come first: cast to size_t, -1 would become a huge number, and
        // the report should not depend on that conversion.
        if (index < 0 || static_cast<size_t>(index) >= out.size()) return OutOfRange();
        absl::StatusOr<std::string> image = OverrideImage(out[index], conf);
        if (!image.ok()) return image.status();
        out[index] = *std::move(image);
        continue;
      }
      // Entries are changed in place in the copy, so one image that cannot be parsed fails the
      // whole call, including entries already rewritten.
      for (std::string& entry : out) {
        absl::StatusOr<std::string> image = OverrideImage(entry, conf);
        if (!image.ok()) return image.status();
        entry = *std::move(image);
      }
    }
    return out;
  }

  // The engine's own errors, for callers that check a request before it
  // runs and name the member at fault.
  static absl::Status OutOfRange() { return absl::UnknownError("container index out of range"); }
  static absl::Status NotFound(const std::string& name) {
    return absl::UnknownError(absl::StrFormat("container %s not found", name));
  }
  // Prints the enumeration name where there is one and the bare number otherwise, so an unknown
  // component can still be identified from the message.
  static absl::Status UnsupportedComponent(int component) {
    return absl::UnknownError(
        absl::StrFormat("unsupported image component(%s)", EnumText(Api::ComponentName(component), component)));
  }
  static bool KnownComponent(int component) {
    return component == kComponentRegistry || component == kComponentRepository || component == kComponentTag;
  }
  // Whether overrides is the request member that type reads.
  static absl::Status CheckOverridesType(const google::protobuf::Message* overrides, int type) {
    // Names both the expected kind and the actual message type, so a mismatch between type and
    // overrides can be read from the error alone.
    auto fits = [&](const char* kind, bool ok) {
      return ok ? absl::OkStatus()
                : absl::UnknownError(absl::StrFormat("invalid %s overrides type, %s", kind, OverridesTypeName(overrides)));
    };
    // Decided by the real class of the message through As. Null fits no type and is reported as
    // "none"; a type outside the six is refused whatever the message is.
    switch (type) {
      case kTypeImage: return fits("image", As<typename Api::ContainerImage>(overrides) != nullptr);
      case kTypeEnv: return fits("env", As<typename Api::ContainerEnv>(overrides) != nullptr);
      case kTypeCommand: return fits("command", As<typename Api::ContainerCommand>(overrides) != nullptr);
      case kTypeArgs: return fits("args", As<typename Api::ContainerArgs>(overrides) != nullptr);
      case kTypeResource: return fits("resource", As<typename Api::ContainerResource>(overrides) != nullptr);
      case kTypeCommandArgs: return fits("commandArgs", As<typename Api::ContainerCommandArgs>(overrides) != nullptr);
      default: return absl::UnknownError(absl::StrFormat("unsupported type: %s", EnumText(Api::TypeName(type), type)));
    }
  }

  // Parses, changes one component and joins the parts again. Replacing the registry of
  // "library/nginx" with "reg.example" sets the empty hostname and gives
  // "reg.example/library/nginx". An operator that matches none of the three leaves the parts
  // alone, and the image is returned as rebuilt. The result is not parsed here, but a following
  // configuration for the same image parses it and can fail on it.
  static absl::StatusOr<std::string> OverrideImage(const std::string& image,
                                                   const typename Api::ImageConfiguration& conf) {
    absl::StatusOr<imageparser::Components> parsed = imageparser::Parse(image);
    if (!parsed.ok()) {
      return absl::UnknownError(
          absl::StrFormat("failed to parse image value(%s), error: %s", image, parsed.status().message()));
    }
    imageparser::Components& c = *parsed;
    const std::string& v = conf.value();
    const int op = conf.operator_();
    switch (static_cast<int>(conf.component())) {
      case kComponentRegistry:
        // Add appends to the end of the existing text: "reg.example" with ":5000" becomes
        // "reg.example:5000".
        if (op == kOperatorAdd) c.SetHostname(c.Hostname() + v);
        if (op == kOperatorRemove) c.RemoveHostname();
        if (op == kOperatorReplace) c.SetHostname(v);
        break;
      case kComponentRepository:
        // Joined without a separator, so a "/" has to be part of the value: "app" with "/web"
        // becomes "app/web".
        if (op == kOperatorAdd) c.SetRepository(c.Repository() + v);
        if (op == kOperatorRemove) c.RemoveRepository();
        if (op == kOperatorReplace) c.SetRepository(v);
        break;
      case kComponentTag:
        // The suffix goes onto the tag, or onto the digest when there is no tag, and the joined
        // text is classified anew. If it is neither a tag nor a digest, SetTagOrDigest keeps the
        // old one and no error is raised.
        if (op == kOperatorAdd) c.SetTagOrDigest(c.TagOrDigest() + v);
        if (op == kOperatorRemove) c.RemoveTagOrDigest();
        // The value decides which member is set, so replacing can turn a tagged image into one
        // pinned by digest, or the reverse.
        if (op == kOperatorReplace) c.SetTagOrDigest(v);
        break;
      default:
        return UnsupportedComponent(conf.component());
    }
    return c.String();
  }

 private:
  using TextList = typename Types::TextList;
  using EnvList = typename Types::EnvList;
  using Resources = typename Types::Resources;
  using Nested = typename Types::Nested;

  // A template because it describes both entries of the outer map and entries of a nested one,
  // which are different variant types.
  template <class V>
  static absl::Status WrongType(const char* what, const std::string& name, const V& value) {
    return absl::UnknownError(absl::StrFormat("invalid container %s %s type %s", name, what, ValueTypeName(value)));
  }

  // dynamic_cast gives null for a null pointer as well as for another message type, so callers
  // need one test for both.
  template <class Member>
  static const Member* As(const google::protobuf::Message* overrides) {
    return dynamic_cast<const Member*>(overrides);
  }

  static absl::StatusOr<std::unique_ptr<Overrider>> NewOverrider(const google::protobuf::Message* overrides, int type,
                                                                 const Containers& containers,
                                                                 std::optional<std::string_view> version) {
    // Has to run before the switch: the cases below dereference the result of As without testing
    // it. It also refuses unknown types, which leaves kTypeCommandArgs as the one value that can
    // reach the default.
    if (absl::Status st = CheckOverridesType(overrides, type); !st.ok()) return st;
    switch (type) {
      case kTypeImage:
        return std::unique_ptr<Overrider>(new ImageOverrider(*As<typename Api::ContainerImage>(overrides), containers));
      case kTypeEnv: return std::unique_ptr<Overrider>(new EnvOverrider(*As<typename Api::ContainerEnv>(overrides)));
      case kTypeCommand:
        return std::unique_ptr<Overrider>(new CommandOverrider(*As<typename Api::ContainerCommand>(overrides)));
      case kTypeArgs: return std::unique_ptr<Overrider>(new ArgsOverrider(*As<typename Api::ContainerArgs>(overrides)));
      case kTypeResource:
        return std::unique_ptr<Overrider>(new ResourceOverrider(*As<typename Api::ContainerResource>(overrides), version));
      default:
        return std::unique_ptr<Overrider>(new CommandArgsOverrider(*As<typename Api::ContainerCommandArgs>(overrides)));
    }
  }

  // Needs the container list as well as the map, because a configuration names its target by
  // position while the map is keyed by name.
  class ImageOverrider : public Overrider {
   public:
    ImageOverrider(const typename Api::ContainerImage& member, const Containers& containers)
        : member_(member), containers_(containers) {}

    absl::StatusOr<Map> Override(Map values) const override {
      for (const auto& conf : member_.imageconfigurations()) {
        // Presence of the index is tested, not its value, since index 0 is a valid way to name the
        // first container.
        absl::Status st = conf.has_containerindex() ? UpdateSingleContainer(values, conf) : UpdateAllContainers(values, conf);
        if (!st.ok()) return st;
      }
      return values;
    }

   private:
    // An entry that does not hold an image text is left alone and counts as success, unlike the
    // env and text list overriders, which report a wrong type.
    static absl::Status Replace(typename Types::Value& value, const typename Api::ImageConfiguration& conf) {
      auto* image = std::get_if<std::string>(&value);
      if (image == nullptr) return absl::OkStatus();
      absl::StatusOr<std::string> changed = OverrideImage(*image, conf);
      if (!changed.ok()) return changed.status();
      *image = *std::move(changed);
      return absl::OkStatus();
    }

    absl::Status UpdateSingleContainer(Map& values, const typename Api::ImageConfiguration& conf) const {
      int index = conf.containerindex();
      // Bounded by the map's entries, as the template's containers make it.
      if (index < 0 || static_cast<size_t>(index) >= values.size() || index >= containers_.size()) {
        return OutOfRange();
      }
      // The position is translated to a name through the container list, so the map's own order
      // does not matter. A container without an entry has nothing to change and is passed over.
      auto it = values.find(containers_.Get(index).name());
      if (it == values.end()) return absl::OkStatus();
      return Replace(it->second, conf);
    }

    // Stops at the first image that fails. Values already changed in this pass are lost with the
    // map, as Override then returns the status alone.
    static absl::Status UpdateAllContainers(Map& values, const typename Api::ImageConfiguration& conf) {
      for (auto& [name, value] : values) {
        if (absl::Status st = Replace(value, conf); !st.ok()) return st;
      }
      return absl::OkStatus();
    }

    // References, not copies: both objects must outlive the overrider.
    const typename Api::ContainerImage& member_;
    const Containers& containers_;
  };

  // Changes the variable lists of containers addressed by name. A name missing from the map is an
  // error here, where the image overrider passes over a missing entry.
  class EnvOverrider : public Overrider {
   public:
    explicit EnvOverrider(const typename Api::ContainerEnv& member) : member_(member) {}

    absl::StatusOr<Map> Override(Map values) const override {
      for (const auto& conf : member_.envconfigurations()) {
        auto it = values.find(conf.containername());
        if (it == values.end()) return NotFound(conf.containername());
        // The pointer leads into the map entry, so assigning through it updates the map that is
        // returned, and a second configuration for the same container builds on it.
        auto* envs = std::get_if<EnvList>(&it->second);
        if (envs == nullptr) return WrongType("envs", conf.containername(), it->second);
        *envs = OverrideEnv(*envs, conf);
      }
      return values;
    }

   private:
    static EnvList OverrideEnv(const EnvList& current, const typename Api::EnvOverrider& conf) {
      switch (static_cast<int>(conf.operator_())) {
        case kOperatorAdd: {
          EnvList out = current;
          // Appended as given, without comparing names: adding a variable that is already listed
          // leaves two entries with that name.
          out.insert(out.end(), conf.value().begin(), conf.value().end());
          return out;
        }
        case kOperatorRemove:
          return EnvRemove(current, conf);
        case kOperatorReplace:
          return ReplaceEnv(current, conf);
        default:
          // An unsupported operator is logged and the list returned unchanged, so the remaining
          // configurations still run.
          LOG(WARNING) << absl::StrFormat("[overrideEnv], op: %s , op not supported, ignored.",
                                          EnumText(Api::OperatorName(conf.operator_()), conf.operator_()));
          return current;
      }
    }

    // Matches by name alone and ignores the values sent along. Every entry with a listed name
    // goes, and the rest keep their order.
    static EnvList EnvRemove(const EnvList& current, const typename Api::EnvOverrider& conf) {
      EnvList out;
      for (const auto& env : current) {
        bool named = false;
        for (const auto& drop : conf.value()) named = named || drop.name() == env.name();
        if (!named) out.push_back(env);
      }
      return out;
    }

    // Two passes: the first keeps the current order and swaps contents where a name matches, the
    // second appends names that were not there. With A=1, B=2 and the replacements B=3, C=4 the
    // result is A=1, B=3, C=4.
    static EnvList ReplaceEnv(const EnvList& current, const typename Api::EnvOverrider& conf) {
      EnvList out;
      for (const auto& env : current) {
        typename Api::EnvVar copy = env;
        for (const auto& with : conf.value()) {
          if (with.name() != env.name()) continue;
          // Value and source are both set or cleared to match the replacement. Otherwise a
          // variable changing from a literal value to a source would keep the old value beside the
          // new source.
          if (with.has_value()) {
            copy.set_value(with.value());
          } else {
            copy.clear_value();
          }
          if (with.has_valuefrom()) {
            *copy.mutable_valuefrom() = with.valuefrom();
          } else {
            copy.clear_valuefrom();
          }
          // The first replacement with a matching name wins; later ones with that name are not
          // looked at.
          break;
        }
        out.push_back(std::move(copy));
      }
      for (const auto& with : conf.value()) {
        bool present = false;
        // Compares with the original list, not with out, so a new name given twice in the
        // configuration is appended twice.
        for (const auto& env : current) present = present || env.name() == with.name();
        if (!present) out.push_back(with);
      }
      return out;
    }

    const typename Api::ContainerEnv& member_;
  };

  // Shared by the command, args and combined overriders. It knows add and remove only; replace
  // falls to the default, where it is logged and the list stays as it was.
  static TextList OverrideCommandArgs(const TextList& current, const typename Api::CommandArgsOverrider& conf) {
    switch (static_cast<int>(conf.operator_())) {
      case kOperatorAdd: {
        TextList out = current;
        out.insert(out.end(), conf.value().begin(), conf.value().end());
        return out;
      }
      case kOperatorRemove: {
        TextList out;
        for (const auto& text : current) {
          bool named = false;
          // Compares whole texts and drops each occurrence: removing "-v" from "-v", "1", "-v"
          // leaves "1". An argument written as "--a=1" is not matched by "--a".
          for (const auto& drop : conf.value()) named = named || drop == text;
          if (!named) out.push_back(text);
        }
        return out;
      }
      default:
        LOG(WARNING) << absl::StrFormat("[overrideCommandArgs], op: %s , op not supported, ignored.",
                                        EnumText(Api::OperatorName(conf.operator_()), conf.operator_()));
        return current;
    }
  }

  // The parameter what only words the type error. Changes go straight into values, so after a
  // failure the caller must discard the map, as both callers do.
  static absl::Status ApplyTextLists(Map& values, const CommandArgsConfigurations& configurations, const char* what) {
    for (const auto& conf : configurations) {
      auto it = values.find(conf.containername());
      if (it == values.end()) return NotFound(conf.containername());
      auto* texts = std::get_if<TextList>(&it->second);
      if (texts == nullptr) return WrongType(what, conf.containername(), it->second);
      *texts = OverrideCommandArgs(*texts, conf);
    }
    return absl::OkStatus();
  }

  class CommandOverrider : public Overrider {
   public:
    explicit CommandOverrider(const typename Api::ContainerCommand& member) : member_(member) {}
    absl::StatusOr<Map> Override(Map values) const override {
      if (absl::Status st = ApplyTextLists(values, member_.commandconfigurations(), "commands"); !st.ok()) return st;
      return values;
    }

   private:
    const typename Api::ContainerCommand& member_;
  };

  class ArgsOverrider : public Overrider {
   public:
    explicit ArgsOverrider(const typename Api::ContainerArgs& member) : member_(member) {}
    absl::StatusOr<Map> Override(Map values) const override {
      if (absl::Status st = ApplyTextLists(values, member_.argsconfigurations(), "args"); !st.ok()) return st;
      return values;
    }

   private:
    const typename Api::ContainerArgs& member_;
  };

  // Handles containers whose map entry is itself a map, with the lists under "command" and "args",
  // so one request can change both.
  class CommandArgsOverrider : public Overrider {
   public:
    explicit CommandArgsOverrider(const typename Api::ContainerCommandArgs& member) : member_(member) {}

    absl::StatusOr<Map> Override(Map values) const override {
      // The two keys are separate lists, so neither pass sees the other's changes, but an error in
      // the command pass ends the run before args are touched.
      if (absl::Status st = Apply(values, member_.commandconfigurations(), "command"); !st.ok()) return st;
      if (absl::Status st = Apply(values, member_.argsconfigurations(), "args"); !st.ok()) return st;
      return values;
    }

   private:
    static absl::Status Apply(Map& values, const CommandArgsConfigurations& configurations, const char* key) {
      for (const auto& conf : configurations) {
        auto it = values.find(conf.containername());
        // A container missing from the map and one whose entry is not a nested map both end in the
        // same "not found" error.
        Nested* nested = it == values.end() ? nullptr : std::get_if<Nested>(&it->second);
        if (nested == nullptr) return NotFound(conf.containername());
        auto entry = nested->find(key);
        // A container that has no list under this key is skipped; add does not create one.
        if (entry == nested->end()) continue;
        auto* texts = std::get_if<TextList>(&entry->second);
        if (texts == nullptr) return WrongType(key, conf.containername(), entry->second);
        *texts = OverrideCommandArgs(*texts, conf);
      }
      return absl::OkStatus();
    }

    const typename Api::ContainerCommandArgs& member_;
  };

  // Works in one of two modes, fixed once per run from the version: replace a container's
  // requirements outright, or merge the new quantities into the current ones.
  class ResourceOverrider : public Overrider {
   public:
    ResourceOverrider(const typename Api::ContainerResource& member, std::optional<std::string_view> version)
        : member_(member), version_(version) {}

    absl::StatusOr<Map> Override(Map values) const override {
      bool merge = false;
      // No version means replace. Otherwise "v1.19.3" selects replace and "1.20" selects merge.
      // Parsing happens before the loop, so an unreadable version fails the call even when there
      // are no configurations.
      if (version_.has_value()) {
        absl::StatusOr<SemanticVersion> v = ParseTolerantVersion(*version_);
        if (!v.ok()) return v.status();
        // KubeEdge merges requirements from 1.20 on.
        merge = !(v->major == 1 && v->minor < 20);
      }
      for (const auto& conf : member_.resourceconfigurations()) {
        auto it = values.find(conf.containername());
        if (it == values.end()) return NotFound(conf.containername());
        // The entry is overwritten without looking at what it held. A configuration without a
        // value stores the empty state, which removes the container's requirements.
        if (!merge) {
          it->second = conf.has_value() ? Resources(conf.value()) : Resources();
          continue;
        }
        auto* current = std::get_if<Resources>(&it->second);
        if (current == nullptr) {
          return absl::UnknownError(absl::StrFormat("invalid resource format for container %s", conf.containername()));
        }
        // Starts from what the container has, or from an empty message when it has nothing, so
        // resources the configuration does not mention survive.
        typename Api::ResourceRequirements merged = current->value_or(typename Api::ResourceRequirements());
        // With cpu 100m and memory 128Mi in place, a request of cpu 200m gives cpu 200m and memory
        // 128Mi. An empty quantity is skipped, so it neither sets nor deletes a resource.
        for (const auto& [resource, quantity] : conf.value().requests()) {
          if (!quantity.empty()) (*merged.mutable_requests())[resource] = quantity;
        }
        for (const auto& [resource, quantity] : conf.value().limits()) {
          if (!quantity.empty()) (*merged.mutable_limits())[resource] = quantity;
        }
        *current = std::move(merged);
      }
      return values;
    }

   private:
    const typename Api::ContainerResource& member_;
    // A view of the caller's text, which must stay alive until Override has run.
    std::optional<std::string_view> version_;
  };
};

}  // namespace vorn::portune::biz::edgeapp::overridemanager::engine
