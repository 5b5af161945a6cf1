#pragma once
// Link reference definitions, taken out of the text before the block pass.
#include <string>
#include <string_view>
#include <unordered_map>

namespace g::markdown {

struct LinkRef {
  std::string dest;   // backslash escapes already removed
  std::string title;  // empty when none was given
};

class LinkRefs {
 public:
  // Keeps the first definition of a label; later ones with the same label are ignored.
  void Add(std::string_view label, std::string dest, std::string title);
  // The definition for `label` (matched without regard to ASCII case or runs of white space).
  const LinkRef* Find(std::string_view label) const;
  // The definition added last, so that a title on the following line can be attached to it.
  LinkRef* Last() { return last_; }
  bool Empty() const { return map_.empty(); }

  // Labels longer than this are never definitions nor looked up.
  static constexpr std::size_t kMaxLabel = 999;

 private:
  static void Normalize(std::string_view label, std::string& out);
  std::unordered_map<std::string, LinkRef> map_;
  LinkRef* last_ = nullptr;
  mutable std::string key_;
};

}  // namespace g::markdown
