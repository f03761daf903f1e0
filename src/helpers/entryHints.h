#pragma once

// Gentle checks of Kenyan details as they are typed. They only advise: a form shows the hint beside
// the field and stores what was typed, whatever the hint says.
//
//   ID number   7 to 9 digits                                  "23456789", "123456789"
//   KRA PIN     a letter, 9 digits, a letter                   "A123456789Z"
//   phone       a Kenyan mobile number as people write it: "0712345678", "0712 345 678", "0700-000-000",
//               "+254 712 345 678", "254712345678" (0, 254 or +254, then 7 or 1 and eight digits;
//               spaces, hyphens and dots between them)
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
