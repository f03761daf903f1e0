#pragma once

// A reproducible demo co-operative: members across every account type with their contributions,
// loans with guarantors and repayments that keep every balance right, users, log entries and
// the organisation's details. The same seed always gives the same data.

#include "models/records.h"
#include "utils/error.h"

#include <cstdint>
#include <string>

namespace kivora::demo {

struct Options
{
    int members = 200;
    int perMember = 3; // shares, savings, salaries and business records per member, each
    std::uint64_t seed = 2026;
    std::string adminPassword; // the demo administrator's password
    std::string logoPath;      // copied as the organisation's logo when not empty
};

struct Summary
{
    std::int64_t members = 0, shares = 0, savings = 0, salaries = 0, business = 0, loans = 0, repayments = 0, users = 0,
                 logs = 0;
};

// Writes everything through the core's bulk inserts into the connected database.
Result<Summary> Seed(const Options& options);

} // namespace kivora::demo
