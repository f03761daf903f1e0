#pragma once

// The ten register screens: each is its table (texts, columns, reads, actions) on the one list
// screen of views/listScreen. Each takes the main window and returns the screen's content.

#include "models/records.h"
#include "utils/store.h"
#include "views/listScreen.h"
#include "views/parameters.h"

#include <optional>

class QWidget;

namespace kivora {

// The screen function `Parameters` below hides the record type of the same name in this namespace:
// the headers that name the record are included above, and code after this header names the record
// ParametersRecord.
using ParametersRecord = Parameters;

// A member's line: the record and its two totals, summed when the page is loaded (no value: the
// query failed, the cell stays empty).
struct MemberLine
{
    Member member;
    std::optional<double> totalSavings, totalShares;
};

RegisterTable<MemberLine> MembersTable();
RegisterTable<Share> SharesTable();
RegisterTable<Saving> SavingsTable();
RegisterTable<Salary> SalaryTable();
RegisterTable<Business> BusinessTable();
RegisterTable<LoanApplication> LoanApplicationsTable();
RegisterTable<LoanRepayment> LoanRepaymentsTable();
RegisterTable<Log> LogsTable();
RegisterTable<User> UsersTable();
RegisterTable<ParametersRecord> ParametersTable();

QWidget* MembersView(QWidget* window);
QWidget* SharesView(QWidget* window);
QWidget* SavingsView(QWidget* window);
QWidget* SalaryView(QWidget* window);
QWidget* BusinessView(QWidget* window);
QWidget* LoanApplicationsView(QWidget* window);
QWidget* LoanRepaymentsView(QWidget* window);
QWidget* LogsView(QWidget* window);
QWidget* UsersView(QWidget* window);
QWidget* Parameters(QWidget* window);

} // namespace kivora
