/*
 * Stores reference definitions under a normalized label. Leading and trailing blanks are dropped,
 * inner runs of blanks become one space, and letters pass through Lower. key_ is reused as scratch
 * space by both Add and Find.
 */
#include "g/markdown_refs.h"

#include "g/markdown_text.h"

namespace g::markdown {

void LinkRefs::Normalize(std::string_view label, std::string& out) {
  out.clear();
  bool space = false;
  for (char c : label) {
    if (IsBlank(c)) {
      // The flag is set only after some output exists, so leading blanks vanish and trailing
      // blanks are never emitted.
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(Lower(c));
  }
}

void LinkRefs::Add(std::string_view label, std::string dest, std::string title) {
  Normalize(label, key_);
  auto [it, added] = map_.try_emplace(key_, LinkRef{std::move(dest), std::move(title)});
  // For a duplicate, last_ becomes null, so no title is attached to the ignored definition.
  last_ = added ? &it->second : nullptr;
}

const LinkRef* LinkRefs::Find(std::string_view label) const {
  if (map_.empty() || label.size() > kMaxLabel) return nullptr;
  Normalize(label, key_);
  auto it = map_.find(key_);
  return it == map_.end() ? nullptr : &it->second;
}

}  // namespace g::markdown
