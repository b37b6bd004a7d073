/*
 * Holds a call's metadata as a flat list of entries in arrival order, searched from the front. Add
 * lower-cases each key as it is stored, so a lookup has to fold only the key it is given.
 */
#include "pkg/domainobj/keys/call_metadata.h"

#include <algorithm>

namespace vorn::domainobj::keys {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Compares a stored (lower-case) key with a key of any case.
bool KeyIs(const std::string& stored, std::string_view key) {
  if (stored.size() != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (stored[i] != Lower(key[i])) return false;
  }
  return true;
}

}  // namespace

CallMetadata::CallMetadata(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  for (const auto& [key, value] : pairs) Add(key, value);
}

void CallMetadata::Add(std::string_view key, std::string_view value) {
  entries_.push_back(Entry{LowerCase(key), std::string(value)});
}

void CallMetadata::Set(std::string_view key, std::string_view value) {
  // Drops every earlier value, so the new entry goes to the end of the list, not to the old place.
  // Neither argument may view this object's own entries, which are gone before Add copies.
  Remove(key);
  Add(key, value);
}

void CallMetadata::Remove(std::string_view key) {
  std::erase_if(entries_, [key](const Entry& e) { return KeyIs(e.key, key); });
}

// The pointer leads into `entries_`, so a later Add, Set or Remove may leave it dangling.
const std::string* CallMetadata::First(std::string_view key) const {
  for (const auto& e : entries_) {
    if (KeyIs(e.key, key)) return &e.value;
  }
  return nullptr;
}

std::vector<std::string_view> CallMetadata::Values(std::string_view key) const {
  std::vector<std::string_view> values;
  for (const auto& e : entries_) {
    if (KeyIs(e.key, key)) values.emplace_back(e.value);
  }
  return values;
}

}  // namespace vorn::domainobj::keys
