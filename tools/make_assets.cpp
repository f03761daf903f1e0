// Draws the application's logo and default profile picture.
//
// Rebuild (from the repository root):
//   g++ -std=c++20 -fPIC tools/make_assets.cpp -o /tmp/make_assets $(pkg-config --cflags --libs Qt6Gui)
//   /tmp/make_assets assets
//
// Shapes only, no fonts, so the output is the same on every machine.

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

QImage drawLogo()
{
    constexpr int size = 512;
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Teal-to-green disc: the co-operative's colours.
    const QRectF disc(16, 16, 480, 480);
    QLinearGradient fill(disc.topLeft(), disc.bottomRight());
    fill.setColorAt(0, QColor(20, 160, 140));
    fill.setColorAt(1, QColor(14, 100, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(disc);

    // Thin inner ring for a little depth.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 60), 6));
    p.drawEllipse(disc.adjusted(18, 18, -18, -18));

    // A stylised "K": one upright and two arms meeting just left of centre.
    QPen letter(Qt::white, 62, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(letter);
    p.drawLine(QPointF(170, 128), QPointF(170, 384));
    QPainterPath arms;
    arms.moveTo(326, 128);
    arms.lineTo(196, 262);
    arms.lineTo(320, 360);
    p.drawPath(arms);

    // A gold coin tucked into the K's open side, overlapping the lower arm's end.
    const QPointF centre(352, 336);
    constexpr double radius = 84;
    p.setPen(QPen(QColor(14, 100, 70), 10));
    QRadialGradient gold(centre - QPointF(24, 24), radius * 1.4);
    gold.setColorAt(0, QColor(255, 226, 120));
    gold.setColorAt(1, QColor(222, 160, 30));
    p.setBrush(gold);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(176, 120, 20), 6));
    p.drawEllipse(centre, radius - 18, radius - 18);

    // Three stacked bars on the coin: savings that grow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(176, 120, 20));
    const double barWidth = 18;
    const double heights[] = {34, 54, 74};
    for (int i = 0; i < 3; ++i) {
        const double x = centre.x() - 40 + i * 28;
        p.drawRoundedRect(QRectF(x, centre.y() + 37 - heights[i], barWidth, heights[i]), 4, 4);
    }
    p.end();
    return image;
}

QImage drawProfile()
{
    constexpr int size = 256;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(232, 236, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(160, 170, 180));

    // Head and shoulders; the shoulders run off the bottom edge like a cropped portrait.
    p.drawEllipse(QPointF(128, 100), 48, 52);
    QPainterPath shoulders;
    shoulders.addEllipse(QPointF(128, 262), 96, 90);
    p.drawPath(shoulders);
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    if (!drawLogo().save(dir + QStringLiteral("/logo.png"), "PNG")) {
        std::fprintf(stderr, "cannot write %s/logo.png\n", qPrintable(dir));
        return 1;
    }
    if (!drawProfile().save(dir + QStringLiteral("/profile.jpg"), "JPEG", 90)) {
        std::fprintf(stderr, "cannot write %s/profile.jpg\n", qPrintable(dir));
        return 1;
    }
    return 0;
}
