#pragma once

class QWidget;

namespace kivora {

// The "Import Payments" screen (Contributions): choose an M-Pesa paybill statement (CSV or XLSX), see every
// row's status, member, product, amount and reason with the totals, and post what is ready. Reading and
// posting run off the event thread; posting shows its progress and can be stopped between rows.
QWidget* ImportPaymentsView(QWidget* window);

} // namespace kivora
