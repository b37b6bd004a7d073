/*
 * Applies one to four random edits to a string and returns it, each edit working on what the
 * previous one left. The generator picks the position, the kind of edit and its length, and a
 * splice copies a run from a random pool entry. An edit can empty the string, and the next one
 * then starts it again with a single character.
 */
#include "test/fuzz/support/mutate.h"

namespace vorn::fuzz {
namespace {

// Characters that change the structure of the texts the targets read.
constexpr char kAlphabet[] = "{}[]\",:'\\/ \t\r\n-#|>?&=%+.0123456789aeEftnul\x00\x7f\xc3\xa9\xff";

// sizeof counts the literal's closing null, so one is subtracted; the null written inside the list
// can still be picked.
char Pick(std::mt19937& rng) { return kAlphabet[rng() % (sizeof(kAlphabet) - 1)]; }

}  // namespace

std::string Mutate(std::string s, const std::vector<std::string>& pool, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    if (s.empty()) {
      s.push_back(Pick(rng));
      continue;
    }
    const std::size_t pos = rng() % s.size();
    switch (rng() % 7) {
      case 0: s[pos] = Pick(rng); break;
      case 1: s.insert(pos, 1, Pick(rng)); break;
      case 2: s.erase(pos, 1 + rng() % 8); break;
      case 3: s.resize(pos); break;
      // substr returns a copy cut off at the end of s, so s can be inserted into itself.
      case 4: s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 32)); break;
      case 5: s[pos] = static_cast<char>(s[pos] ^ (1u << (rng() % 8))); break;
      case 6: {
        if (pool.empty()) break;
        const std::string& other = pool[rng() % pool.size()];
        if (other.empty()) break;
        const std::size_t from = rng() % other.size();
        s.insert(pos, other.substr(from, 1 + rng() % 64));
        break;
      }
    }
  }
  return s;
}

}  // namespace vorn::fuzz
