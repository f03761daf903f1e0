#pragma once

// Member account numbers come from a small JSON file beside the program that remembers the last
// number issued. Numbers are zero-padded to six digits and never reused.

#include "utils/error.h"

#include <string>

namespace kivora {

inline constexpr const char* AccountSequenceFile = "account_seq.json";

// The file's one object: {"last_account_number": "000041"}.
struct AccountSequence
{
    std::string LastAccountNumber;
};

// Issues the number after the one recorded at `path` (a missing file counts as "000000"), records
// it there and yields it. An unreadable or malformed file is an error and stays as it was.
Result<std::string> NextAccountNumberFromJSON(const std::string& path);

} // namespace kivora
