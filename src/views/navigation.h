#pragma once

#include <functional>

class QWidget;

namespace kivora {

// The thirteen screen changes, made once at start and handed to every screen that moves on.
// Each (but showLogin) builds a fresh sidebar and a fresh screen on every call.
struct Navigation
{
    std::function<void()> showLogin, showDashboard, showUsers, showMembers, showParameters, showSavings, showShares,
        showSalary, showBusiness, showLogs, showLoanApplication, showLoanRepayments, showContact;
    // Administrator screens beyond the thirteen, in the "Admin" section of the sidebar.
    std::function<void()> showCheckBooks;
    std::function<void()> showBackup;
    // The "Reports" section: the collections report for every role, the other two for administrators.
    std::function<void()> showCollectionsReport, showLoansAtRisk, showDividends;
    // Payment files (M-Pesa paybill statements), in the "Contributions" section.
    std::function<void()> showImportPayments, showImportHistory;
};

// The navigation of the running application (set by the entry point; tests build their own).
const Navigation& AppNavigation();
void SetAppNavigation(Navigation navigation);

// Replaces the whole content of the main window.
void SetWindowContent(QWidget* window, QWidget* content);

} // namespace kivora
