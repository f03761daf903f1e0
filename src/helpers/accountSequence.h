#pragma once

// Member account numbers come from a small JSON file beside the program that remembers the last
// number issued. Numbers are zero-padded to six digits and never reused.

#include "models/records.h"
#include "utils/error.h"

#include <cstdint>

#include <string>
#include <string_view>

namespace kivora {

inline constexpr const char* AccountSequenceFile = "account_seq.json";

// The file's one object: {"last_account_number": "000041"}.
struct AccountSequence
{
    std::string LastAccountNumber;
};

// Issues the number after the one recorded at `path` (a missing file counts as "000000"), records
// it there and yields it. An unreadable or malformed file is an error and stays as it was.
// The file is read, advanced and written under a lock on its folder, through a temporary file of this
// process's own, so two programs working in one folder never issue one number twice.
Result<std::string> NextAccountNumberFromJSON(const std::string& path);
// The same, but never issuing a number at or below `atLeast` (the highest number already stored).
Result<std::string> NextAccountNumberFromJSON(const std::string& path, std::int64_t atLeast);

// The number the file last issued, or empty when there is no file or it holds no number.
std::string LastIssuedAccountNumber(const std::string& path);

// ---- numbers that are unique across desks --------------------------------------------------------
//
// Every working folder has its own sequence file, so the file alone cannot keep two desks (or a
// reinstall) from issuing one number twice. The database decides: a number is issued only above the
// highest one stored, and a unique index on "account.account-number" turns away the second of two
// desks racing for one number, which then takes the next.

// The highest account number stored on a member, compared as a number ("1000000" above "999999");
// numbers that are not plain digits are left out. 0 when there is none. Given `above`, only the numbers
// that sort after it as text are read (the others cannot be above a number this folder issued).
Result<std::int64_t> HighestStoredAccountNumber(std::string_view above = {});
// Makes the unique index on "account.account-number"; false when it cannot be made (numbers already
// held twice, which "Check the books" lists).
bool EnsureAccountNumberIndex();
// The next number for a new member: above both the sequence file and every stored number; the file
// records it.
Result<std::string> NextAccountNumber(const std::string& sequencePath);
// Adds a new member. When another desk stored its number meanwhile, the member takes the next number
// (written into `member`) and is added again. Without the unique index, the number is checked against
// the stored ones first.
Status AddMemberWithAccountNumber(Member& member, const std::string& sequencePath);

} // namespace kivora
