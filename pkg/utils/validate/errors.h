#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vorn::utils::validate {

struct Cause;

// One broken rule of a message: the record that protoc-gen-validate names
// <Message>ValidationError.
struct ValidationError {
  std::string message;  // simple name of the message ("BatchResourceRequest")
  std::string field;    // "DataList", "Items[2]", "Addons[edgemesh]"
  std::string reason;   // "value must contain at least 1 item(s)"
  std::shared_ptr<const Cause> cause;  // the nested failure, or none
  bool key = false;                    // a rule on a map key failed

  std::string ErrorName() const { return message + "ValidationError"; }
  // "invalid " ["key for "] message "." field ": " reason [" | caused by: " cause]
  std::string Error() const;
};

// Every broken rule of a message, in the order checked: <Message>MultiError.
struct MultiError {
  std::string message;
  std::vector<ValidationError> errors;

  std::string ErrorName() const { return message + "MultiError"; }
  // The texts of the errors joined by "; ".
  std::string Error() const;
};

// What a failure carries as its cause: a nested record (first-error mode), a
// nested list (collect-all mode) or the text of a well-known check.
struct Cause {
  std::variant<ValidationError, MultiError, std::string> error;

  std::string Error() const;
};

}  // namespace vorn::utils::validate
