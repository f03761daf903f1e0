#pragma once

// The statement the benchmarks render: a member with `rows` share payments (amount 100 + i, paid on
// day 1 + i % 28 of month 1 + i % 12 of 2024), no logo. bench/statement_fpdf.py builds the same rows.

#include "helpers/statement.h"

#include <vector>

namespace kivora::bench {

inline Member SampleMember()
{
    Member member;
    member.Personal.FullName = "Wanjiku Kamau";
    member.Personal.IdNumber = "12345678";
    member.Account.AccountNumber = "000001";
    member.Contact.Phone = "+254700000001";
    return member;
}

inline std::vector<Share> SampleShares(int rows)
{
    std::vector<Share> records;
    records.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        Share s{};
        s.Amount = 100 + i;
        s.DateOfPayment = DateTime::FromCivil(2024, 1 + i % 12, 1 + i % 28);
        records.push_back(s);
    }
    return records;
}

inline statement::Letterhead SampleLetterhead()
{
    return {"Umoja Savings & Credit Co-operative", "P.O. Box 4321-00100, Nairobi",
            "+254 20 765 4321 | info@umoja-sacco.example", ""};
}

inline constexpr char kSampleGeneratedOn[] = "16-12-2026 10:00:00";

} // namespace kivora::bench
