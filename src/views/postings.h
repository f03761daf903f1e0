#pragma once

class QWidget;

namespace kivora {

// Finishes, in the background, the repayment postings a crash or a lost reply left half done, and tells the
// clerk on `window` what was done. While a repayment of this program is still in doubt it tries again every
// few seconds until the server answers. One run at a time; calling it while one runs does nothing more.
void SettleRepayments(QWidget* window);

} // namespace kivora
