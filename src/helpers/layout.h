#pragma once

// Centres a form or a screen at a fixed width: the content is exactly `width` wide and as tall
// as it needs, whatever the size of the window.

#include <QLayout>

namespace kivora {

class fixedWidthLayout : public QLayout
{
public:
    explicit fixedWidthLayout(float width, QWidget* parent = nullptr);
    ~fixedWidthLayout() override;

    float width;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override; // MinSize: width by the sum of the items' minimum heights
    void setGeometry(const QRect& rect) override; // Layout: each item width x its minimum height, centred

private:
    QList<QLayoutItem*> items_;
};

QWidget* NewFixedWidthCenter(QWidget* content, float width);

} // namespace kivora
