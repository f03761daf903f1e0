/*
 * Holds lists of choices as compile-time arrays of views on string literals, so they need no
 * set-up and own no memory.
 */
#pragma once

// The fixed choices the forms offer, in the order they are offered.

#include <array>
#include <string_view>

namespace kivora::options {

inline constexpr std::array<std::string_view, 2> Roles{"Admin", "User"};
inline constexpr std::array<std::string_view, 2> Gender{"Male", "Female"};
inline constexpr std::array<std::string_view, 3> MaritalStatus{"Single", "Married", "Divorced"};
inline constexpr std::array<std::string_view, 3> EmploymentType{"Self-Employed", "Salaried", "Student"};
inline constexpr std::array<std::string_view, 6> AccountType{"Savings",  "Salary",        "Shares",
                                                             "Business", "Fixed-Deposit", "Current"};
inline constexpr std::array<std::string_view, 4> AccountStatus{"Active", "Dormant", "Frozen", "Closed"};
inline constexpr std::array<std::string_view, 4> NextOfKinRelationship{"Father", "Mother", "Sister", "Brother"};
// June and July keep four letters, so an entry cannot be made by cutting a month's name to three.
inline constexpr std::array<std::string_view, 12> Months{"Jan",  "Feb", "Mar", "Apr", "May", "June",
                                                         "July", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<std::string_view, 6> FOP{"Send Money",    "Paybil",      "Cash",
                                                     "Bank Transfer", "Credit Card", "Debit Card"};
// The guarantor tally in utils/account.cpp looks for "Active" and "Pending" by spelling; loans
// stored under a new spelling would drop out of it.
inline constexpr std::array<std::string_view, 4> LoanStatus{"Pending", "Active", "Cleared", "Written-Off"};

// Same spelling as the first entry of Roles; the two must change together.
inline constexpr std::string_view AdminRole = "Admin";

} // namespace kivora::options
