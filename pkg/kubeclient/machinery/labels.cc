/*
 * Parses, validates, matches and prints label selectors. Selector text goes through Parser and the
 * API's LabelSelector through LabelSelectorAsSelector. Both build requirements with
 * LabelRequirement::Make, which checks them and leaves their values sorted and free of duplicates,
 * and both collect them with Selector::Add, which keeps them ordered by key. Matches and String
 * rely on what Make ensures, such as a value at index 0 for the operators that compare.
 */
#include "pkg/kubeclient/machinery/labels.h"

#include <algorithm>
#include <cctype>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "pkg/kubeclient/machinery/meta.h"
#include "re2/re2.h"

namespace vorn::kubeclient::inline machinery {
namespace {

// Applies to label values as well as to the name part of keys; a key's prefix has the larger limit
// below.
constexpr size_t kQualifiedNameMax = 63;
constexpr size_t kDns1123SubdomainMax = 253;

// Compiled on the first call and shared afterwards; the local static is initialized once even with
// several threads. The optional group lets a single character such as "a" match, while "a-" fails
// because the last character must be a letter or digit.
const RE2& QualifiedNameRe() {
  static const RE2 re("^([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]$");
  return re;
}
// Parts joined by dots, each starting and ending with a lower-case letter or digit: "a-b.c" fits,
// "a..b" and "-a.c" don't.
const RE2& Dns1123SubdomainRe() {
  static const RE2 re("^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$");
  return re;
}

std::string InvalidValue(std::string_view v, std::string_view why) {
  return absl::StrCat("Invalid value: \"", std::string(v), "\": ", std::string(why));
}

// The lexer and parser of the selector text.
class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser.
  explicit Parser(std::string_view s) : s_(s) {}

  absl::StatusOr<std::vector<LabelRequirement>> Parse() {
    std::vector<LabelRequirement> out;
    SkipSpace();
    // Blank text is legal and gives no requirements, which makes a selector that matches
    // everything.
    if (pos_ >= s_.size()) return out;
    for (;;) {
      auto r = ParseRequirement();
      if (!r.ok()) return r.status();
      out.push_back(std::move(*r));
      SkipSpace();
      if (pos_ >= s_.size()) return out;
      if (s_[pos_] != ',') return Error(absl::StrCat("found '", std::string(1, s_[pos_]), "', expected: ',' or 'end of string'"));
      ++pos_;
      SkipSpace();
      // A comma has to be followed by another requirement, so "a," is an error.
      if (pos_ >= s_.size()) return Error("found '', expected: identifier");
    }
  }

 private:
  // Excludes only spaces and operator characters, so a key like "a.b/c" is read in one piece and
  // its syntax is left to Make. The cast is needed because isspace is undefined for negative char
  // values.
  static bool IsIdentChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != ',' && c != '=' && c != '!' && c != '(' && c != ')' &&
           c != '<' && c != '>';
  }

  absl::Status Error(std::string why) { return absl::InvalidArgumentError(absl::StrCat("unable to parse requirement: ", why)); }

  void SkipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  std::string Ident() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  bool Consume(std::string_view tok) {
    // At the end of the text substr gives an empty view, which equals no token, so no bounds check
    // is needed.
    if (s_.substr(pos_, tok.size()) == tok) {
      pos_ += tok.size();
      return true;
    }
    return false;
  }

  absl::StatusOr<LabelRequirement> ParseRequirement() {
    bool negate = Consume("!");
    SkipSpace();
    std::string key = Ident();
    if (key.empty()) return Error("found '" + std::string(s_.substr(pos_, 1)) + "', expected: identifier");
    SkipSpace();
    // With "!" the requirement ends at the key. For "!a=b" the leftover "=b" is then refused by
    // Parse, which expects a comma or the end.
    if (negate) return LabelRequirement::Make(key, SelectorOperator::kDoesNotExist, {});
    if (pos_ >= s_.size() || s_[pos_] == ',') return LabelRequirement::Make(key, SelectorOperator::kExists, {});
    SelectorOperator op;
    bool set_values = false;
    // Must come before "=", or "a==b" would leave a second "=" where the value should start.
    if (Consume("==")) {
      op = SelectorOperator::kDoubleEquals;
    } else if (Consume("=")) {
      op = SelectorOperator::kEquals;
    } else if (Consume("!=")) {
      op = SelectorOperator::kNotEquals;
    } else if (Consume(">")) {
      op = SelectorOperator::kGreaterThan;
    } else if (Consume("<")) {
      op = SelectorOperator::kLessThan;
    } else {
      std::string word = Ident();
      if (word == "in") {
        op = SelectorOperator::kIn;
      } else if (word == "notin") {
        op = SelectorOperator::kNotIn;
      } else {
        return Error(absl::StrCat("found '", word, "', expected: in, notin, =, ==, !=, gt, lt"));
      }
      set_values = true;
    }
    SkipSpace();
    std::vector<std::string> values;
    if (set_values) {
      if (!Consume("(")) return Error("found '" + std::string(s_.substr(pos_, 1)) + "', expected: '('");
      for (;;) {
        SkipSpace();
        if (Consume(")")) {
          // "a in ()" means a set with one empty value; Make would refuse a set with none.
          if (values.empty()) values.push_back("");
          break;
        }
        values.push_back(Ident());
        SkipSpace();
        if (Consume(",")) {
          SkipSpace();
          // A gap after a comma counts as an empty value, so "(a,)" gives "a" and "". In "(a,,b)"
          // the gap is added here and again by the next Ident; Make drops the duplicate.
          if (pos_ < s_.size() && (s_[pos_] == ',' || s_[pos_] == ')')) values.push_back("");
          continue;
        }
        if (Consume(")")) break;
        return Error("found '" + std::string(s_.substr(pos_, 1)) + "', expected: ',' or ')'");
      }
    } else {
      // With nothing after the operator the value is empty: "a=" matches a label a that is present
      // and empty. For ">" and "<" Make refuses it, as it is no integer.
      values.push_back(Ident());
    }
    return LabelRequirement::Make(key, op, values);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Splits at the first slash into an optional prefix and a name. In "a/b/c" the name is "b/c",
// which fails because the name pattern has no slash.
absl::Status ValidateLabelKey(std::string_view key) {
  std::string_view name = key;
  if (auto slash = key.find('/'); slash != std::string_view::npos) {
    std::string_view prefix = key.substr(0, slash);
    name = key.substr(slash + 1);
    if (prefix.empty()) return absl::InvalidArgumentError(InvalidValue(key, "prefix part must be non-empty"));
    if (prefix.size() > kDns1123SubdomainMax) {
      return absl::InvalidArgumentError(InvalidValue(key, "prefix part must be no more than 253 characters"));
    }
    if (!RE2::FullMatch(re2::StringPiece(prefix.data(), prefix.size()), Dns1123SubdomainRe())) {
      return absl::InvalidArgumentError(InvalidValue(
          key, "prefix part a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', "
               "and must start and end with an alphanumeric character"));
    }
  }
  if (name.empty()) return absl::InvalidArgumentError(InvalidValue(key, "name part must be non-empty"));
  if (name.size() > kQualifiedNameMax) {
    return absl::InvalidArgumentError(InvalidValue(key, "name part must be no more than 63 characters"));
  }
  if (!RE2::FullMatch(re2::StringPiece(name.data(), name.size()), QualifiedNameRe())) {
    return absl::InvalidArgumentError(InvalidValue(
        key, "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end with an "
             "alphanumeric character"));
  }
  return absl::OkStatus();
}

absl::Status ValidateLabelValue(std::string_view value) {
  // The pattern needs at least one character, so the empty value, which is legal, has to be
  // accepted before it.
  if (value.empty()) return absl::OkStatus();
  if (value.size() > kQualifiedNameMax) {
    return absl::InvalidArgumentError(InvalidValue(value, "must be no more than 63 characters"));
  }
  if (!RE2::FullMatch(re2::StringPiece(value.data(), value.size()), QualifiedNameRe())) {
    return absl::InvalidArgumentError(InvalidValue(
        value, "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', and must "
               "start and end with an alphanumeric character"));
  }
  return absl::OkStatus();
}

// The number of values has to fit the operator, and matching and printing index values without
// checking again. Code that fills a LabelRequirement directly must keep the same rules.
absl::StatusOr<LabelRequirement> LabelRequirement::Make(std::string key, SelectorOperator op,
                                                        std::vector<std::string> values) {
  if (auto st = ValidateLabelKey(key); !st.ok()) return absl::InvalidArgumentError(absl::StrCat("key: ", st.message()));
  switch (op) {
    case SelectorOperator::kIn:
    case SelectorOperator::kNotIn:
      if (values.empty()) return absl::InvalidArgumentError("values: Invalid value: []: for 'in', 'notin' operators, values set can't be empty");
      break;
    case SelectorOperator::kEquals:
    case SelectorOperator::kDoubleEquals:
    case SelectorOperator::kNotEquals:
      if (values.size() != 1) return absl::InvalidArgumentError("values: Invalid value: []: exact-match compatibility requires one single value");
      break;
    case SelectorOperator::kExists:
    case SelectorOperator::kDoesNotExist:
      if (!values.empty()) return absl::InvalidArgumentError("values: Invalid value: []: values set must be empty for exists and does not exist");
      break;
    case SelectorOperator::kGreaterThan:
    case SelectorOperator::kLessThan: {
      int64_t n;
      // n is thrown away: this only proves that the text parses, and Matches parses it again.
      if (values.size() != 1 || !absl::SimpleAtoi(values[0], &n)) {
        return absl::InvalidArgumentError("values: Invalid value: for 'Gt', 'Lt' operators, the value must be an integer");
      }
      break;
    }
  }
  // Integers are exempt from the label syntax, since a negative one such as "-5" starts with a
  // character the pattern refuses there.
  if (op != SelectorOperator::kGreaterThan && op != SelectorOperator::kLessThan) {
    for (const auto& v : values) {
      if (auto st = ValidateLabelValue(v); !st.ok()) {
        return absl::InvalidArgumentError(absl::StrCat("values[0][", key, "]: ", st.message()));
      }
    }
  }
  // The binary search in Matches needs sorted values. The values b, a, b become a, b.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return LabelRequirement{std::move(key), op, std::move(values)};
}

bool LabelRequirement::Matches(const Labels& labels) const {
  auto it = labels.find(key);
  bool has = it != labels.end();
  // False when the key is absent, so the negated operators hold then: labels without env match
  // "env!=prod".
  auto in_values = [&] { return has && std::binary_search(values.begin(), values.end(), it->second); };
  switch (op) {
    case SelectorOperator::kEquals:
    case SelectorOperator::kDoubleEquals:
    case SelectorOperator::kIn:
      return in_values();
    case SelectorOperator::kNotEquals:
    case SelectorOperator::kNotIn:
      return !in_values();
    case SelectorOperator::kExists:
      return has;
    case SelectorOperator::kDoesNotExist:
      return !has;
    case SelectorOperator::kGreaterThan:
    case SelectorOperator::kLessThan: {
      int64_t have, want;
      // A label that is missing or not an integer satisfies neither operator. Comparing numbers
      // makes 10 greater than 9, which text order would not.
      if (!has || !absl::SimpleAtoi(it->second, &have) || !absl::SimpleAtoi(values[0], &want)) return false;
      return op == SelectorOperator::kGreaterThan ? have > want : have < want;
    }
  }
  return false;
}

std::string LabelRequirement::String() const {
  switch (op) {
    case SelectorOperator::kEquals:
      return key + "=" + values[0];
    case SelectorOperator::kDoubleEquals:
      return key + "==" + values[0];
    case SelectorOperator::kNotEquals:
      return key + "!=" + values[0];
    case SelectorOperator::kIn:
      // A set holding just the empty value prints as "a in ()", which the parser reads back as the
      // same set.
      return key + " in (" + absl::StrJoin(values, ",") + ")";
    case SelectorOperator::kNotIn:
      return key + " notin (" + absl::StrJoin(values, ",") + ")";
    case SelectorOperator::kExists:
      return key;
    case SelectorOperator::kDoesNotExist:
      return "!" + key;
    case SelectorOperator::kGreaterThan:
      return key + ">" + values[0];
    case SelectorOperator::kLessThan:
      return key + "<" + values[0];
  }
  return key;
}

absl::StatusOr<Selector> Selector::Parse(std::string_view text) {
  auto reqs = Parser(text).Parse();
  if (!reqs.ok()) return reqs.status();
  Selector s;
  // Add returns a new selector, so the result must be assigned back. Since it orders by key,
  // "b=1,a=2" prints as "a=2,b=1".
  for (auto& r : *reqs) s = s.Add(std::move(r));
  return s;
}

Selector Selector::FromLabels(const Labels& labels) {
  Selector s;
  // Bypasses Make, so keys and values are not validated here; a single value is sorted by nature.
  // Add searches this list by key, so the labels have to arrive in ascending key order.
  for (const auto& [k, v] : labels) s.requirements_.push_back(LabelRequirement{k, SelectorOperator::kEquals, {v}});
  return s;
}

// Requirements are joined by "and", and with none of them any label set matches.
bool Selector::Matches(const Labels& labels) const {
  for (const auto& r : requirements_) {
    if (!r.Matches(labels)) return false;
  }
  return true;
}

Selector Selector::Add(LabelRequirement r) const {
  Selector s = *this;
  // upper_bound places r after equal keys, so requirements on one key keep the order they were
  // added in. The position is found before r is moved from, while its key is still readable.
  auto pos = std::upper_bound(s.requirements_.begin(), s.requirements_.end(), r,
                              [](const LabelRequirement& a, const LabelRequirement& b) { return a.key < b.key; });
  s.requirements_.insert(pos, std::move(r));
  return s;
}

std::string Selector::String() const {
  std::vector<std::string> parts;
  for (const auto& r : requirements_) parts.push_back(r.String());
  return absl::StrJoin(parts, ",");
}

void to_json(Json& j, const LabelSelectorRequirement& v) {
  j = Json::object();
  j["key"] = v.key;
  // The operator stays free text in this type; LabelSelectorAsSelector is where an unknown one is
  // refused.
  j["operator"] = v.operator_;
  SetIfNotEmpty(j, "values", v.values);
}

void from_json(const Json& j, LabelSelectorRequirement& v) {
  v = {};
  ReadField(j, "key", v.key);
  ReadField(j, "operator", v.operator_);
  ReadField(j, "values", v.values);
}

void to_json(Json& j, const LabelSelector& v) {
  j = Json::object();
  SetIfNotEmpty(j, "matchLabels", v.match_labels);
  SetIfNotEmpty(j, "matchExpressions", v.match_expressions);
}

void from_json(const Json& j, LabelSelector& v) {
  v = {};
  ReadField(j, "matchLabels", v.match_labels);
  ReadField(j, "matchExpressions", v.match_expressions);
}

// Both parts feed one selector, so labels must satisfy every pair and every expression. The first
// invalid entry ends the conversion with its error.
absl::StatusOr<Selector> LabelSelectorAsSelector(const LabelSelector& ls) {
  Selector s;
  for (const auto& [k, v] : ls.match_labels) {
    auto r = LabelRequirement::Make(k, SelectorOperator::kEquals, {v});
    if (!r.ok()) return r.status();
    s = s.Add(std::move(*r));
  }
  for (const auto& e : ls.match_expressions) {
    SelectorOperator op;
    // These names are case-sensitive: "in" is refused here although selector text uses it. There
    // is no name for the ">" and "<" operators.
    if (e.operator_ == "In") {
      op = SelectorOperator::kIn;
    } else if (e.operator_ == "NotIn") {
      op = SelectorOperator::kNotIn;
    } else if (e.operator_ == "Exists") {
      op = SelectorOperator::kExists;
    } else if (e.operator_ == "DoesNotExist") {
      op = SelectorOperator::kDoesNotExist;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("\"", e.operator_, "\" is not a valid label selector operator"));
    }
    // Make checks the values against the operator, so "In" without values and "Exists" with some
    // both fail here.
    auto r = LabelRequirement::Make(e.key, op, e.values);
    if (!r.ok()) return r.status();
    s = s.Add(std::move(*r));
  }
  return s;
}

}  // namespace vorn::kubeclient::machinery
