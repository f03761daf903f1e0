/*
 * Gives content a fixed width and keeps it in the middle of the space available. The layout
 * reports the width as its minimum and hint, and NewFixedWidthCenter puts it inside a grid that
 * centres the box.
 */
#include "helpers/layout.h"

#include <QGridLayout>
#include <QWidget>

#include <cmath>

namespace kivora {

fixedWidthLayout::fixedWidthLayout(float width, QWidget* parent) : QLayout(parent), width(width)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items: takeAt(0) hands them over one by one and returns null once the list
// is empty, which ends the loop.
fixedWidthLayout::~fixedWidthLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void fixedWidthLayout::addItem(QLayoutItem* item) { items_.append(item); }
// An index out of range yields null, which Qt relies on when it walks a layout's items.
QLayoutItem* fixedWidthLayout::itemAt(int index) const { return items_.value(index); }
QLayoutItem* fixedWidthLayout::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}
int fixedWidthLayout::count() const { return static_cast<int>(items_.size()); }

QSize fixedWidthLayout::minimumSize() const
{
    int height = 0;
    for (const QLayoutItem* item : items_)
        height += item->minimumSize().height();
    return {static_cast<int>(std::lround(width)), height};
}

QSize fixedWidthLayout::sizeHint() const { return minimumSize(); }

void fixedWidthLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const int w = static_cast<int>(std::lround(width));
    for (QLayoutItem* item : items_) {
        const int h = item->minimumSize().height();
        // With a rectangle 500 wide and a width of 300 the item starts 100 from the left. A
        // narrower rectangle makes the offset negative, so the item overhangs on both sides.
        item->setGeometry(QRect(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h));
    }
}

QWidget* NewFixedWidthCenter(QWidget* content, float width)
{
    // The centring container gives the fixed-width box its minimum size and keeps it in the middle.
    auto* fixed = new QWidget;
    auto* layout = new fixedWidthLayout(width, fixed);
    // addWidget makes the content a child of the box.
    layout->addWidget(content);

    auto* center = new QWidget;
    auto* grid = new QGridLayout(center);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(fixed, 0, 0, Qt::AlignCenter);
    // The container has no parent yet, so the caller must place or delete it; its children go with
    // it.
    return center;
}

} // namespace kivora
