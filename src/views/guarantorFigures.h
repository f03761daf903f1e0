#pragma once

// What a guarantor already stands behind, shown where guarantors are chosen and listed: their share
// total, the active or pending loans they guarantee and the whole outstanding balance of those loans.
// A guarantor who stands behind more than their shares is drawn in the warning colour with a tool
// tip saying so; nothing is refused for it.

#include "models/records.h"
#include "utils/account.h"

#include <QColor>
#include <QString>
#include <QVariant>

#include <map>
#include <vector>

class QObject;
class QStyledItemDelegate;
class QWidget;

namespace kivora {

// The figures of a list row, drawn at its right by the delegate below.
inline constexpr int kGuarantorFiguresRole = Qt::UserRole + 20;

QColor WarningColour();
// "Shares 4950.00 | 1 loan, 8000.00 outstanding"
QString ExposureFigures(const Exposure& exposure);
QString ExposureToolTip(const Exposure& exposure);

// The figures, the tool tip and the warning colour of one candidate, for a model's data(); an
// invalid value for other roles and for members whose figures are not in yet.
QVariant ExposureData(const std::map<ObjectId, Exposure>& exposure, const ObjectId& memberId, int role);

// Draws a row as usual, with its figures right-aligned in a smaller font.
QStyledItemDelegate* NewGuarantorFiguresDelegate(QObject* parent);

// "Guarantor exposure": one line per attached guarantor, read in the background.
QWidget* buildGuarantorExposureView(QWidget* window, const std::vector<Guarantors>& guarantors);

} // namespace kivora
