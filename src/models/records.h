/*
 * Defines plain value structs for members, their payments, loans, users, log entries and settings,
 * plus two small shapes for query results. For each struct an overload of Fields hands a visitor
 * the stored key and a reference to the matching field, one call per field. The reference is not
 * const, so one visitor can fill a record and another can read it. A field added to a struct takes
 * no part in storage until its Fields overload names it, and a changed key no longer finds the
 * values already stored under the old one.
 */
#pragma once

// The stored records. Each record lists its stored keys once, in Fields(); the BSON codec
// walks that list both ways, so a key is spelled in exactly one place.

#include "models/datetime.h"
#include "models/objectid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivora {

struct Contact
{
    std::string Phone, Email, Postal, Citizenship;
    bool operator==(const Contact&) const = default;
};

struct Personal
{
    // DateOfBirth is text, not a DateTime, so comparing two of them orders characters and not
    // days. The same goes for DateOfRegistration in Account.
    std::string FullName, Gender, DateOfBirth, MaritalStatus, Passport, KraPin, IdNumber, Occupation, EmploymentType,
        Employer;
    bool operator==(const Personal&) const = default;
};

struct NextOfKin
{
    std::string FullName, Gender, Phone, Relationship, DateOfBirth;
    bool operator==(const NextOfKin&) const = default;
};

struct Account
{
    std::string AccountNumber, AccountType, DateOfRegistration, Branch, Status;
    bool operator==(const Account&) const = default;
};

struct Member
{
    ObjectId ID;
    // ReadMemberAccount does not use these two totals; it adds up the payment documents instead.
    double TotalShares = 0;
    double TotalSavings = 0;
    DateTime CreatedAt, UpdatedAt;
    // The type is qualified because the field has the same name and hides it inside the struct.
    kivora::Contact Contact;
    kivora::Personal Personal;
    kivora::NextOfKin NextOfKin;
    kivora::Account Account;
    // Compares every field, the id and both time stamps included, and the doubles exactly; two
    // copies that differ only in UpdatedAt are unequal.
    bool operator==(const Member&) const = default;
};

// Shares and savings share one shape; the tag keeps them apart as types (and collections).
template <class Tag> struct ContributionOf
{
    // The totals and statements find a member's payments by MemberId alone; the name and account
    // number beside it play no part in the match.
    ObjectId ID, MemberId;
    std::string Member, Phone, IdNumber, AccountNumber, AccountType;
    double Amount = 0;
    // DateOfPayment decides where a payment falls in a statement; CreatedAt only orders payments
    // with the same date.
    DateTime DateOfPayment, CreatedAt;
    bool operator==(const ContributionOf&) const = default;
};
using Share = ContributionOf<struct ShareTag>;
using Saving = ContributionOf<struct SavingTag>;

struct Salary
{
    ObjectId ID, MemberId;
    std::string Member, Phone, IdNumber, EmploymentType, Employer, AccountNumber, AccountType, Occupation;
    double Amount = 0;
    DateTime DateOfPayment;
    // Printed as the detail text of a salary line in the statement.
    std::string Month;
    DateTime CreatedAt;
    bool operator==(const Salary&) const = default;
};

struct Business
{
    ObjectId ID, MemberId;
    std::string Member, AccountNumber, AccountType, BusinessName, KraPin, BusinessLocation, BusinessPhone,
        BusinessEmail;
    double Amount = 0;
    std::string FormOfPayment, Description;
    DateTime DateOfPayment, CreatedAt;
    bool operator==(const Business&) const = default;
};

// One guarantor, despite the plural; a loan holds a vector of these.
struct Guarantors
{
    ObjectId MemberId;
    // ReadLoanPart falls back on this name when MemberId no longer matches a member; otherwise it
    // shows the member's present FullName.
    std::string Name;
    bool operator==(const Guarantors&) const = default;
};

struct LoanApplication
{
    ObjectId ID, MemberId;
    std::string Member, AccountNumber, IdNumber, Status, Purpose;
    double Amount = 0;
    // Taken as the amount still owed by ReadMemberStanding and ReadGuarantorExposure. ReadLoanPart
    // sums the repayments separately and does not adjust it.
    double Balance = 0;
    std::vector<kivora::Guarantors> Guarantors;
    DateTime CreatedAt, UpdatedAt;
    bool operator==(const LoanApplication&) const = default;
};

struct LoanRepayment
{
    // LoanId, not MemberId, decides which loan a repayment is listed under.
    ObjectId ID, MemberId, LoanId;
    std::string Member, AccountNumber, IdNumber, FormOfPayment;
    double Amount = 0;
    // With no separate payment date in this record, statements date a repayment by CreatedAt.
    DateTime CreatedAt, UpdatedAt;
    bool operator==(const LoanRepayment&) const = default;
};

struct User
{
    ObjectId ID;
    std::string Username, FullName, Phone, Role, Password, Image;
    bool operator==(const User&) const = default;
};

struct Log
{
    ObjectId ID;
    std::string Title, User, Status, Action;
    DateTime CreatedAt;
    bool operator==(const Log&) const = default;
};

struct Parameters
{
    ObjectId ID;
    std::string Name, Logo, Phone, Email, Address, Motto, Website;
    DateTime CreatedAt, UpdatedAt;
    bool operator==(const Parameters&) const = default;
};

struct SumResult
{
    ObjectId ID;
    double Total = 0;
};

// A count per status, where the status is the key the documents were grouped by.
struct GroupCount
{
    std::string Status;
    std::int64_t Count = 0;
};

// ---- stored keys -------------------------------------------------------------------------------

template <class V> void Fields(V& v, Contact& r)
{
    // The comma operator runs these calls from left to right, so a visitor sees the keys in the
    // order written.
    v("phone", r.Phone), v("email", r.Email), v("postal", r.Postal), v("citizenship", r.Citizenship);
}

template <class V> void Fields(V& v, Personal& r)
{
    v("fullname", r.FullName), v("gender", r.Gender), v("date-of-birth", r.DateOfBirth),
        v("marital-status", r.MaritalStatus), v("passport", r.Passport), v("kra-pin", r.KraPin),
        v("id-number", r.IdNumber), v("occupation", r.Occupation), v("employment-type", r.EmploymentType),
        v("employer", r.Employer);
}

template <class V> void Fields(V& v, NextOfKin& r)
{
    v("fullname", r.FullName), v("gender", r.Gender), v("phone", r.Phone), v("relationship", r.Relationship),
        v("date-of-birth", r.DateOfBirth);
}

template <class V> void Fields(V& v, Account& r)
{
    v("account-number", r.AccountNumber), v("account-type", r.AccountType),
        v("date-of-registration", r.DateOfRegistration), v("branch", r.Branch), v("status", r.Status);
}

template <class V> void Fields(V& v, Member& r)
{
    // The four sub-records are passed whole, one key each; their inner keys come from their own
    // Fields overloads above.
    v("_id", r.ID), v("total_shares", r.TotalShares), v("total_savings", r.TotalSavings), v("created_at", r.CreatedAt),
        v("updated_at", r.UpdatedAt), v("contact", r.Contact), v("personal", r.Personal), v("nextofkin", r.NextOfKin),
        v("account", r.Account);
}

template <class V, class Tag> void Fields(V& v, ContributionOf<Tag>& r)
{
    // Dashes and underscores are mixed within one record. The queries in utils/account.cpp spell
    // member_id, amount, date_of_payment and created_at themselves, so those keys must change
    // there too.
    v("_id", r.ID), v("member_id", r.MemberId), v("member", r.Member), v("phone", r.Phone), v("id-number", r.IdNumber),
        v("account-number", r.AccountNumber), v("account-type", r.AccountType), v("amount", r.Amount),
        v("date_of_payment", r.DateOfPayment), v("created_at", r.CreatedAt);
}

template <class V> void Fields(V& v, Salary& r)
{
    v("_id", r.ID), v("member_id", r.MemberId), v("member", r.Member), v("phone", r.Phone), v("id-number", r.IdNumber),
        v("employment-type", r.EmploymentType), v("employer", r.Employer), v("account-number", r.AccountNumber),
        v("account-type", r.AccountType), v("occupation", r.Occupation), v("amount", r.Amount),
        v("date_of_payment", r.DateOfPayment), v("month", r.Month), v("created_at", r.CreatedAt);
}

template <class V> void Fields(V& v, Business& r)
{
    // Underscores throughout, unlike the contribution and salary records: account_number here,
    // account-number there.
    v("_id", r.ID), v("member_id", r.MemberId), v("member", r.Member), v("account_number", r.AccountNumber),
        v("account_type", r.AccountType), v("business_name", r.BusinessName), v("kra_pin", r.KraPin),
        v("business_location", r.BusinessLocation), v("business_phone", r.BusinessPhone),
        v("business_email", r.BusinessEmail), v("amount", r.Amount), v("form_of_payment", r.FormOfPayment),
        v("description", r.Description), v("date_of_payment", r.DateOfPayment), v("created_at", r.CreatedAt);
}

template <class V> void Fields(V& v, Guarantors& r)
{
    // The loan filters search on guarantors.memberId, which joins the key of the list in
    // LoanApplication with this camel-case one.
    v("memberId", r.MemberId), v("name", r.Name);
}

template <class V> void Fields(V& v, LoanApplication& r)
{
    v("_id", r.ID), v("member_id", r.MemberId), v("member", r.Member), v("account-number", r.AccountNumber),
        v("id-number", r.IdNumber), v("status", r.Status), v("purpose", r.Purpose), v("amount", r.Amount),
        v("balance", r.Balance), v("guarantors", r.Guarantors), v("created_at", r.CreatedAt),
        v("updated_at", r.UpdatedAt);
}

template <class V> void Fields(V& v, LoanRepayment& r)
{
    // The key is form-of-payment here but form_of_payment in Business, so a projection written for
    // one does not fit the other.
    v("_id", r.ID), v("member_id", r.MemberId), v("loan_id", r.LoanId), v("member", r.Member),
        v("account-number", r.AccountNumber), v("id-number", r.IdNumber), v("form-of-payment", r.FormOfPayment),
        v("amount", r.Amount), v("created_at", r.CreatedAt), v("updated_at", r.UpdatedAt);
}

template <class V> void Fields(V& v, User& r)
{
    v("_id", r.ID), v("username", r.Username), v("fullname", r.FullName), v("phone", r.Phone), v("role", r.Role),
        v("password", r.Password), v("image", r.Image);
}

template <class V> void Fields(V& v, Log& r)
{
    v("_id", r.ID), v("title", r.Title), v("user", r.User), v("status", r.Status), v("action", r.Action),
        v("created_at", r.CreatedAt);
}

template <class V> void Fields(V& v, Parameters& r)
{
    v("_id", r.ID), v("name", r.Name), v("logo", r.Logo), v("phone", r.Phone), v("email", r.Email),
        v("address", r.Address), v("motto", r.Motto), v("website", r.Website), v("created_at", r.CreatedAt),
        v("updated_at", r.UpdatedAt);
}

template <class V> void Fields(V& v, SumResult& r)
{
    v("_id", r.ID), v("total", r.Total);
}
template <class V> void Fields(V& v, GroupCount& r)
{
    // A $group stage returns its key as _id, so in this shape _id holds the status text and not an
    // ObjectId.
    v("_id", r.Status), v("count", r.Count);
}

} // namespace kivora
