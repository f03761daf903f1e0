#pragma once

// The dialog that puts one row of the import preview right: the member through the member chooser (every
// member the preview was matched against, bound by id), then the product the member's account takes and, for
// a repayment, the loan among the member's Active loans. It never blocks: `onChosen` gets the choice when the
// clerk presses "Apply", and the core checks the row again (utils/importFix.h).

#include "utils/importFix.h"

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace kivora {

// Titled "Fix Line <n>".
QDialog* ShowRowFixDialog(QWidget* window, const imports::PreviewRow& row,
                          std::shared_ptr<const imports::Directory> directory,
                          std::function<void(const imports::RowChoice&)> onChosen);

} // namespace kivora
