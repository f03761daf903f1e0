#pragma once

class QWidget;

namespace kivora {

// The reports of the sidebar's "Reports" section. The collections report is open to every role; the loans
// at risk and the dividends and interest are the administrator's.
QWidget* CollectionsReportView(QWidget* window);
QWidget* LoansAtRiskView(QWidget* window);
QWidget* DividendsView(QWidget* window);

} // namespace kivora
