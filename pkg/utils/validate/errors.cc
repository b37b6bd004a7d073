/*
 * Renders validation failures as text. A record, a list of records and a cause can contain one
 * another, so the helpers call each other recursively and append to one shared string, which each
 * public Error method creates and returns.
 */
#include "pkg/utils/validate/errors.h"

namespace vorn::utils::validate {
namespace {

// Declared ahead because the list version below calls it, while its own definition needs
// AppendCause, which in turn needs the list version.
void AppendError(const ValidationError& e, std::string* out);

void AppendError(const MultiError& e, std::string* out) {
  for (std::size_t i = 0; i < e.errors.size(); ++i) {
    if (i > 0) out->append("; ");
    AppendError(e.errors[i], out);
  }
}

void AppendCause(const Cause& cause, std::string* out) {
  std::visit(
      [out](const auto& e) {
        // The decay strips const and reference from the deduced type; without it the comparison
        // with std::string would not hold.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>) {
          out->append(e);
        } else {
          AppendError(e, out);
        }
      },
      cause.error);
}

// A nested failure reads "invalid A.B: reason | caused by: invalid C.D: reason". Causes get no
// brackets, so the "; " of a nested list looks like that of the outer one.
void AppendError(const ValidationError& e, std::string* out) {
  out->append("invalid ");
  if (e.key) out->append("key for ");
  out->append(e.message);
  out->push_back('.');
  out->append(e.field);
  out->append(": ");
  out->append(e.reason);
  if (e.cause) {
    out->append(" | caused by: ");
    AppendCause(*e.cause, out);
  }
}

}  // namespace

std::string ValidationError::Error() const {
  std::string out;
  AppendError(*this, &out);
  return out;
}

std::string MultiError::Error() const {
  std::string out;
  AppendError(*this, &out);
  return out;
}

std::string Cause::Error() const {
  std::string out;
  AppendCause(*this, &out);
  return out;
}

}  // namespace vorn::utils::validate
