#pragma once

class QWidget;

namespace kivora {

// The administrator's "Check the books" screen: lists every loan whose balance differs from its amount
// less its repayments, repayments whose loan is gone, contributions whose member is gone and account
// numbers held twice, each with its figures. The check runs in the background with a progress bar and
// can be cancelled; "Correct" sets a loan's balance to the computed value after a confirmation.
QWidget* CheckBooksView(QWidget* window);

} // namespace kivora
