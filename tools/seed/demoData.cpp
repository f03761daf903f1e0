/*
 * Fills the connected database with an invented co-operative. One Generator, started from the
 * caller's seed, supplies the random choices. Seed first builds everything in memory: members,
 * then contributions that copy the members' details, then loans with their repayments, then log
 * entries. After that it writes the lists through Bulk, members ahead of the records that refer to
 * them. Users and the organisation's details come last, and are left alone when the database is
 * found to have them already. The first failed write ends the run and its error goes to the
 * caller; nothing here undoes the writes before it.
 */
#include "seed/demoData.h"

#include "auth/auth.h"
#include "models/options.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cstdio>
#include <random>

namespace kivora::demo {
namespace {

// Tables for Pick. Their order and length are part of the outcome: adding or moving an entry
// changes what a given seed yields, because each draw becomes a position in the table.
constexpr std::array firstNames{"Wanjiku", "Kamau",    "Achieng",   "Otieno", "Njeri",    "Mwangi",  "Atieno",
                                "Kiprop",  "Chebet",   "Wafula",    "Nafula", "Mutua",    "Mwende",  "Odhiambo",
                                "Akinyi",  "Kipchoge", "Jepkosgei", "Barasa", "Nyambura", "Kariuki", "Wairimu",
                                "Omondi",  "Moraa",    "Nyaboke",   "Joanne", "Anna",     "Grace",   "Peter",
                                "Mary",    "John",     "Faith",     "Brian"};
constexpr std::array lastNames{"Kamau",   "Otieno",  "Wanjiru", "Mwangi",    "Ochieng",  "Kiprotich", "Mutua",
                               "Njoroge", "Achieng", "Wekesa",  "Chepkoech", "Ndungu",   "Kimani",    "Onyango",
                               "Ruto",    "Kibet",   "Maina",   "Owino",     "Nyongesa", "Koech"};
constexpr std::array branches{"Nairobi CBD", "Mombasa", "Kisumu", "Nakuru", "Eldoret", "Thika", "Nyeri", "Machakos"};
constexpr std::array employers{"Kenya Power",    "Safaricom PLC", "Teachers Service Commission",
                               "Nairobi County", "KCB Bank",      "Kenya Airways",
                               "Bidco Africa",   "Equity Bank"};
constexpr std::array occupations{"Teacher",  "Nurse",  "Accountant", "Farmer",   "Driver",
                                 "Engineer", "Trader", "Clerk",      "Mechanic", "Tailor"};
constexpr std::array businesses{"Duka",     "Mama Mboga Stores", "Boda Repairs", "Salon",        "Hardware",
                                "Butchery", "Cyber Cafe",        "Chemist",      "M-Pesa Agent", "Hotel"};
constexpr std::array purposes{"School fees",      "Business stock",     "Farm inputs", "Medical bills",
                              "Home improvement", "Boda boda purchase", "Emergency"};

// The single source of randomness for the demo values. Each call advances the same engine, so an
// added, removed or reordered draw shifts the values that follow it. Ids do not come from here but
// from ObjectId::New.
class Generator
{
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    // Both ends are included, so Int(0, 9) can give 0 and 9. Callers that index a table must pass
    // its size minus one.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // The table must not be empty, or the upper bound would be -1.
    template <class Array> std::string Pick(const Array& a) { return a[Int(0, static_cast<int>(a.size()) - 1)]; }
    std::string Digits(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>('0' + Int(0, 9)));
        return s;
    }
    std::string Phone() { return "+2547" + Digits(8); }
    std::string KraPin() { return "A" + Digits(9) + static_cast<char>('A' + Int(0, 25)); }
    // Whole multiples of 50, which a double holds exactly, so balances can be subtracted without
    // rounding. Amount(2, 400) lies between 100 and 20,000.
    double Amount(int lo, int hi) { return Int(lo, hi) * 50.0; }
    // Days stop at 28 so that the date exists in every month, February included.
    DateTime Day(int year) { return DateTime::FromCivil(year, Int(1, 12), Int(1, 28)); }
    DateTime Stamp(int daysBack)
    {
        // Spread over the last couple of years, second-exact like every stored stamp.
        const DateTime base = DateTime::FromCivil(2026, 12, 1, 8, 0, 0);
        // The cast comes before the multiplication because the product outgrows 32 bits: 900 days
        // are 77,760,000,000 ms. The second draw takes off up to one second less than a day, so
        // Stamp(29) is still later than any Stamp(30).
        return DateTime{base.ms - static_cast<std::int64_t>(daysBack) * 86'400'000 - Int(0, 86'399) * 1000LL};
    }

private:
    std::mt19937_64 rng_;
};

// Inserts in slices of at most 1000: 2500 records go as 1000, 1000 and 500. An empty list makes no
// call and succeeds. A failing slice stops the loop, with the slices before it already sent.
template <class R> Status Bulk(const std::vector<R>& records)
{
    constexpr std::size_t kBatch = 1000;
    for (std::size_t i = 0; i < records.size(); i += kBatch) {
        const std::span<const R> batch(records.data() + i, std::min(kBatch, records.size() - i));
        if (auto status = store::InsertAll<R>(batch); !status)
            return status;
    }
    return Ok();
}

// Works for any record type with these field names; Seed uses it for Share and Saving. The
// member's name, phone and account are copied into the record beside the id, so they must be taken
// from a finished Member.
template <class C> C ContributionFrom(const Member& m, Generator& g)
{
    C c{};
    c.ID = ObjectId::New();
    c.MemberId = m.ID;
    c.Member = m.Personal.FullName;
    c.Phone = m.Contact.Phone;
    c.IdNumber = m.Personal.IdNumber;
    c.AccountNumber = m.Account.AccountNumber;
    c.AccountType = m.Account.AccountType;
    c.Amount = g.Amount(2, 400);
    c.DateOfPayment = g.Day(g.Int(2024, 2026));
    c.CreatedAt = g.Stamp(g.Int(0, 700));
    return c;
}

} // namespace

// Builds all lists before the first insert, so the sequence of draws does not depend on what the
// database answers.
Result<Summary> Seed(const Options& options)
{
    Generator g(options.seed);
    Summary summary;

    std::vector<Member> members;
    members.reserve(options.members);
    for (int i = 0; i < options.members; ++i) {
        Member m;
        m.ID = ObjectId::New();
        // One draw for both stamps, so a new member counts as never updated.
        m.CreatedAt = m.UpdatedAt = g.Stamp(g.Int(0, 900));
        const std::string gender = i % 2 ? "Female" : "Male";
        // The values are matched to fields by position and are all strings, so a swapped pair
        // would still compile. The birth date pairs days 01-09 with months 01-09, or days 10-19
        // with months 10-12, which keeps two digits in each part and makes every combination a
        // real date.
        m.Personal = {g.Pick(firstNames) + " " + g.Pick(lastNames),
                      gender,
                      g.Int(10, 28) < 20 ? "0" + std::to_string(g.Int(1, 9)) + "-0" + std::to_string(g.Int(1, 9)) +
                                               "-" + std::to_string(g.Int(1960, 2004))
                                         : "1" + std::to_string(g.Int(0, 9)) + "-1" + std::to_string(g.Int(0, 2)) +
                                               "-" + std::to_string(g.Int(1960, 2004)),
                      std::string(options::MaritalStatus[i % 3]),
                      "",
                      g.KraPin(),
                      g.Digits(8),
                      g.Pick(occupations),
                      std::string(options::EmploymentType[i % 3]),
                      g.Pick(employers)};
        m.Contact = {g.Phone(), "member" + std::to_string(i + 1) + "@example.co.ke",
                     "P.O. Box " + std::to_string(g.Int(100, 9999)) + "-00100", "Kenyan"};
        m.NextOfKin = {g.Pick(firstNames) + " " + g.Pick(lastNames), std::string(options::Gender[(i + 1) % 2]),
                       g.Phone(), std::string(options::NextOfKinRelationship[i % 4]),
                       "01-01-" + std::to_string(g.Int(1940, 2010))};
        char number[16];
        // Padded to six digits from the position, so the first member gets 000001 and numbers are
        // unique within a run. The buffer has room for any int.
        std::snprintf(number, sizeof number, "%06d", i + 1);
        // Account types are dealt out in turn, so each one occurs once there are at least as many
        // members as types. The date repeats the creation stamp, and one member in ten on average
        // gets the second status.
        m.Account = {number, std::string(options::AccountType[i % options::AccountType.size()]),
                     FormatDate(m.CreatedAt), g.Pick(branches),
                     std::string(options::AccountStatus[g.Int(0, 9) == 0 ? 1 : 0])};
        members.push_back(std::move(m));
    }

    std::vector<Share> shares;
    std::vector<Saving> savings;
    std::vector<Salary> salaries;
    std::vector<Business> business;
    for (const Member& m : members) {
        // Each round adds one record to each of the four lists: 200 members with 3 rounds give 600
        // of each.
        for (int k = 0; k < options.perMember; ++k) {
            shares.push_back(ContributionFrom<Share>(m, g));
            savings.push_back(ContributionFrom<Saving>(m, g));
            Salary s{};
            s.ID = ObjectId::New();
            s.MemberId = m.ID;
            s.Member = m.Personal.FullName;
            s.Phone = m.Contact.Phone;
            s.IdNumber = m.Personal.IdNumber;
            s.EmploymentType = m.Personal.EmploymentType;
            s.Employer = m.Personal.Employer;
            s.AccountNumber = m.Account.AccountNumber;
            s.AccountType = m.Account.AccountType;
            s.Occupation = m.Personal.Occupation;
            s.Amount = g.Amount(400, 3000);
            s.DateOfPayment = g.Day(g.Int(2024, 2026));
            s.Month = std::string(options::Months[g.Int(0, 11)]);
            s.CreatedAt = g.Stamp(g.Int(0, 700));
            salaries.push_back(std::move(s));
            Business b{};
            b.ID = ObjectId::New();
            b.MemberId = m.ID;
            b.Member = m.Personal.FullName;
            b.AccountNumber = m.Account.AccountNumber;
            b.AccountType = m.Account.AccountType;
            // The first word of the full name, which always contains a space: "Grace Otieno" may
            // own "Grace's Salon".
            b.BusinessName = m.Personal.FullName.substr(0, m.Personal.FullName.find(' ')) + "'s " + g.Pick(businesses);
            b.KraPin = g.KraPin();
            b.BusinessLocation = g.Pick(branches);
            b.BusinessPhone = g.Phone();
            // The list's size before this record is added serves as a running number, so addresses
            // do not repeat within a run.
            b.BusinessEmail = "biz" + std::to_string(business.size() + 1) + "@example.co.ke";
            b.Amount = g.Amount(10, 2000);
            b.FormOfPayment = std::string(options::FOP[g.Int(0, 5)]);
            b.Description = g.Int(0, 1) ? "Stock purchase" : "Daily takings";
            b.DateOfPayment = g.Day(g.Int(2024, 2026));
            b.CreatedAt = g.Stamp(g.Int(0, 700));
            business.push_back(std::move(b));
        }
    }

    // Loans for about one member in five, each guaranteed by two or three others (all hold shares).
    std::vector<LoanApplication> loans;
    std::vector<LoanRepayment> repayments;
    // Without contributions there would be no shares behind the guarantors, so no loans are made
    // either.
    if (options.members >= 4 && options.perMember > 0) {
        for (std::size_t i = 0; i < members.size(); i += 5) {
            const Member& m = members[i];
            LoanApplication loan{};
            loan.ID = ObjectId::New();
            loan.MemberId = m.ID;
            loan.Member = m.Personal.FullName;
            loan.AccountNumber = m.Account.AccountNumber;
            loan.IdNumber = m.Personal.IdNumber;
            // Six times in ten the second status is taken outright, otherwise any of the first
            // four. That makes the second about 70% of loans and the other three about 10% each.
            loan.Status = std::string(options::LoanStatus[g.Int(0, 9) < 6 ? 1 : g.Int(0, 3)]);
            loan.Purpose = g.Pick(purposes);
            loan.Amount = loan.Balance = g.Amount(100, 2000);
            // At least 30 days back, while repayments below are at most 29, so no repayment
            // predates its loan.
            loan.CreatedAt = g.Stamp(g.Int(30, 700));
            const int count = g.Int(2, 3);
            for (int k = 1; k <= count; ++k) {
                const Member& guarantor = members[(i + static_cast<std::size_t>(k) * 7) % members.size()];
                loan.Guarantors.push_back({guarantor.ID, guarantor.Personal.FullName});
            }
            // The count is drawn once, in the initialiser, and run down; a draw in the condition
            // would be repeated on every pass.
            for (int r = g.Int(0, 4); r > 0; --r) {
                LoanRepayment p{};
                p.ID = ObjectId::New();
                p.MemberId = m.ID;
                p.LoanId = loan.ID;
                p.Member = m.Personal.FullName;
                p.AccountNumber = m.Account.AccountNumber;
                p.IdNumber = m.Personal.IdNumber;
                p.FormOfPayment = std::string(options::FOP[g.Int(0, 5)]);
                // Capped at what is still owed, so the balance cannot fall below zero: with 1,000
                // left, a draw of 3,000 is recorded as 1,000.
                p.Amount = std::min(loan.Balance, g.Amount(20, 200));
                p.CreatedAt = p.UpdatedAt = g.Stamp(g.Int(0, 29));
                loan.Balance -= p.Amount;
                repayments.push_back(std::move(p));
            }
            // Added only now because the repayments above lower the balance; a copy stored earlier
            // would keep the full amount.
            loans.push_back(std::move(loan));
        }
    }

    std::vector<Log> logs;
    for (int i = 0; i < std::max(40, options.members / 10); ++i) {
        // Five entries in six succeed. The message is then chosen by the same i % 3 test as the
        // action, so the two always belong together.
        const bool ok = g.Int(0, 5) > 0;
        logs.push_back({ObjectId::New(), i % 3 ? "User Login" : "Member Adding", i % 2 ? "Jane Wambui" : "Tom Kiprop",
                        ok ? "SUCCESS" : "ERROR",
                        ok ? (i % 3 ? "Login Successfull" : "Member Added Successfylly")
                           : (i % 3 ? "Username/Password is incorrect" : "Passport image is required"),
                        g.Stamp(g.Int(0, 60))});
    }

    if (auto s = Bulk(members); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(shares); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(savings); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(salaries); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(business); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(loans); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(repayments); !s)
        return std::unexpected(s.error());
    if (auto s = Bulk(logs); !s)
        return std::unexpected(s.error());

    // An empty password means no users are created. The clerk is tied to the admin: if "admin"
    // exists, neither is registered and the summary's user count stays 0.
    if (!options.adminPassword.empty()) {
        const auto existing = store::TryReadAll<User>();
        const bool haveAdmin = existing && std::any_of(existing->begin(), existing->end(),
                                                       [](const User& u) { return u.Username == "admin"; });
        if (!haveAdmin) {
            if (auto s = Register("admin", "Jane Wambui", "Admin", "+254700000001", options.adminPassword); !s)
                return std::unexpected(s.error());
            if (auto s = Register("clerk", "Tom Kiprop", "User", "+254700000002", options.adminPassword); !s)
                return std::unexpected(s.error());
            summary.users = 2;
        }
    }

    // A failed count is read as 1, so the details are written only when the collection is known to
    // be empty.
    if (store::TryCount<Parameters>().value_or(1) == 0) {
        Parameters p;
        p.ID = ObjectId::New();
        p.Name = "Umoja Savings & Credit Co-operative";
        p.Phone = "+254 20 765 4321";
        p.Email = "info@umoja-sacco.example";
        p.Address = "P.O. Box 4321-00100, Moi Avenue, Nairobi";
        p.Motto = "Pamoja Tujenge";
        p.Website = "www.umoja-sacco.example";
        p.CreatedAt = p.UpdatedAt = NowStamp();
        if (!options.logoPath.empty() && QFileInfo::exists(QString::fromStdString(options.logoPath))) {
            QDir().mkpath("uploads/details");
            const QString target = "uploads/details/demo-logo.png";
            // QFile::copy refuses to overwrite, so a logo left by an earlier run has to go first.
            // If the copy fails, the details are saved without a logo. The path is relative to the
            // working directory.
            QFile::remove(target);
            if (QFile::copy(QString::fromStdString(options.logoPath), target))
                p.Logo = target.toStdString();
        }
        if (auto s = AddParameters(p); !s)
            return std::unexpected(s.error());
    }

    summary.members = static_cast<std::int64_t>(members.size());
    summary.shares = static_cast<std::int64_t>(shares.size());
    summary.savings = static_cast<std::int64_t>(savings.size());
    summary.salaries = static_cast<std::int64_t>(salaries.size());
    summary.business = static_cast<std::int64_t>(business.size());
    summary.loans = static_cast<std::int64_t>(loans.size());
    summary.repayments = static_cast<std::int64_t>(repayments.size());
    summary.logs = static_cast<std::int64_t>(logs.size());
    return summary;
}

} // namespace kivora::demo
