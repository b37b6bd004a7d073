#pragma once

namespace vorn::utils::protojson {

// The three JSON forms of the API messages.
enum class Profile {
  // The REST gateway: the standard protobuf JSON mapping with lowerCamel
  // names, every field written (zero values, [] and {}; null for an unset
  // message or proto2 scalar), int64 as strings, enums by name (an undefined
  // number as a number). Reading takes JSON or proto names, ignores unknown
  // keys and unknown enum names, refuses a field given twice.
  kRest,
  // The messages' own JSON methods: as kRest, but only set fields are written,
  // "<", ">" and "&" are escaped, reading merges into the message, a key under
  // the JSON name wins over the proto name and an unknown enum name fails.
  // Types with their own form (the common Timestamp) use it.
  kOwn,
  // The Kubernetes-style form of the workload model: proto field names,
  // fields by presence, int64 and enums as bare numbers (enums with a named
  // form excepted), keys matched exactly and then without regard to case.
  kKube,
};

}  // namespace vorn::utils::protojson
