#pragma once

// The consolidated statement of a member's account over a date range, and its verification.
//
// Every statement carries a serial number: the object id of the activity-log entry written when it
// is issued, made on the desk that issues it, so serials are unique across desks without a counter.
// The entry keeps the usual log fields (so the logs screen and export show it like any other) and,
// under "statement", the member, the range, the file and the SHA-256 of the PDF: a paper or a file
// can later be checked against it.

#include "helpers/statement.h"
#include "utils/account.h"
#include "utils/collection.h"

#include <QByteArray>

#include <string>
#include <string_view>

namespace kivora {

struct IssuedStatement
{
    ObjectId MemberId;
    std::string Member, AccountNumber;
    DateTime From, To;
    std::string Sha256, File;
    bool operator==(const IssuedStatement&) const = default;
};

// A log entry with the statement's particulars beside the usual fields.
struct StatementLogEntry
{
    ObjectId ID;
    std::string Title, User, Status, Action;
    DateTime CreatedAt;
    IssuedStatement Statement;
    bool operator==(const StatementLogEntry&) const = default;
};

template <class V> void Fields(V& v, IssuedStatement& r)
{
    v("member_id", r.MemberId), v("member", r.Member), v("account-number", r.AccountNumber), v("from", r.From),
        v("to", r.To), v("sha256", r.Sha256), v("file", r.File);
}

template <class V> void Fields(V& v, StatementLogEntry& r)
{
    v("_id", r.ID), v("title", r.Title), v("user", r.User), v("status", r.Status), v("action", r.Action),
        v("created_at", r.CreatedAt), v("statement", r.Statement);
}

template <> struct CollectionOf<StatementLogEntry>
{
    static constexpr std::string_view name = "logs";
    static constexpr std::array<std::string_view, 0> searchFields{};
};

inline constexpr std::string_view kAccountStatementDirectory = "reports/account";
inline constexpr std::string_view kStatementLogTitle = "Member Statement";

// The PDF of a statement already read; `serial` is printed under the member block and in every footer.
Result<QByteArray> RenderAccountStatement(const AccountStatement& statement, const statement::Letterhead& letterhead,
                                          const ObjectId& serial, const std::string& generatedOn);

struct IssueOutcome
{
    ObjectId serial;
    std::string path;
    std::string sha256;
};

// Reads the account, writes reports/account/<name>_account_statement_<serial>.pdf and the log entry for
// `user` (full name). When the entry cannot be written the file is removed again: every statement on
// disk is one the log knows.
Result<IssueOutcome> IssueAccountStatement(const ObjectId& memberId, const DateRange& range, const std::string& user);

std::string Sha256Hex(const QByteArray& bytes);
Result<std::string> Sha256OfFile(const std::string& path);

// The statement issued under a serial typed by a person (spaces around it are ignored). Invalid when the
// text is no serial, not found when nothing was issued under it.
Result<StatementLogEntry> FindIssuedStatement(std::string_view serialText);

} // namespace kivora
