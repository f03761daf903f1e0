#pragma once

// What the reports share: money in whole cents, calendar days of stored dates, and how long work reports
// where it has got to.

#include "models/datetime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kivora::reports {

// A stored amount in whole cents, rounded half away from zero.
std::int64_t Cents(double amount);
// numerator / denominator rounded half away from zero; the denominator is positive.
std::int64_t DivideRounded(__int128 numerator, __int128 denominator);
// 1234567 -> "12345.67", -5 -> "-0.05": exact, no grouping (the CSV and the PDF print the same text).
std::string FormatCents(std::int64_t cents);
// The same with thousands grouped, for the screens and the printed reports: "12,345.67".
std::string FormatCentsGrouped(std::int64_t cents);

// Days since 1970-01-01 of a stored value's calendar day (the date as stored, no zone conversion): payment
// dates are stored at 00:00 UTC of their day, time stamps with the local clock's digits labelled UTC.
std::int64_t DayOf(DateTime t);
DateTime StartOfDay(std::int64_t day);
// The first day of the month `months` after the month of (year, month).
DateTime AddMonths(int year, int month, int months);

// Called with 0 to 100 between the reads; returning false cancels the work, which then fails with kCancelled.
using Progress = std::function<bool(int percent)>;
inline constexpr const char* kCancelled = "the report was cancelled";

} // namespace kivora::reports
