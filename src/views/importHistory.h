#pragma once

class QWidget;

namespace kivora {

// "Import History" (Contributions): every imported batch, newest first, with its file, kind, who, when, state
// and counts, and the repayments whose balance step is unconfirmed. An administrator undoes a batch as a
// whole after a confirmation; a refusal names the rows changed since.
QWidget* ImportHistoryView(QWidget* window);

} // namespace kivora
