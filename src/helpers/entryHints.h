#pragma once

// Gentle checks of Kenyan details as they are typed. They only advise: a form shows the hint beside
// the field and stores what was typed, whatever the hint says.
//
//   ID number   7 or 8 digits                                  "23456789"
//   KRA PIN     a letter, 9 digits, a letter                   "A123456789Z"
//   phone       "07…"/"01…" in 10 characters, or "+2547…"/"+2541…" in 13, digits after the prefix
//   e-mail      something@domain.tld, no spaces
//
// An empty text draws no hint: whether a field may be empty is the form's business.

#include <string>
#include <string_view>

namespace kivora::hints {

enum class EntryKind { IdNumber, KraPin, Phone, Email };

bool LooksLikeIdNumber(std::string_view text);
bool LooksLikeKraPin(std::string_view text);
bool LooksLikePhone(std::string_view text);
bool LooksLikeEmail(std::string_view text);

// The hint for `text` as an entry of this kind, short enough to sit inside the field (UTF-8): empty
// when it looks right (or is empty).
std::string HintFor(EntryKind kind, std::string_view text);

} // namespace kivora::hints
