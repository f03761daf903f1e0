// Start-up without a database: the window still opens, with the connection failure over the login screen.

#include "gui/gui_support.h"

#include "utils/db.h"
#include "views/app.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QWidget>

#include <memory>

namespace kivora::testing {
namespace {

class StartupTest : public GuiDbTest
{
protected:
    void TearDown() override
    {
        GuiDbTest::TearDown();
        ResetClientForTesting();
        ASSERT_TRUE(ConnectTestDatabase()); // back to the test server for whoever runs next
    }

    // The start sequence of the entry point with another connection string.
    qint64 Start(const std::string& uri)
    {
        window->hide();
        ResetClientForTesting();
        QElapsedTimer timer;
        timer.start();
        ConnectDB(uri, window);
        const qint64 elapsed = timer.elapsed();
        navigation.showLogin();
        window->show();
        ProcessEvents();
        return elapsed;
    }
};

TEST_F(StartupTest, MalformedConnectionStringFailsAtOnce)
{
    const qint64 elapsed = Start("mongo:/nowhere");
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(Client(), nullptr);
    QDialog* failure = FindDialog("MongoDB Connect");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(DialogText(failure).startsWith("Failed to connect to MongoDB: ")) << DialogText(failure).toStdString();
    EXPECT_EQ(failure->parentWidget(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(Child<QWidget>(Content(), "loginView"), nullptr);
}

// Slow by nature: the driver waits out the whole ten-second deadline for a server that never answers.
TEST_F(StartupTest, NoServerFailsThePingAfterTheDeadline)
{
    const qint64 elapsed = Start("mongodb://127.0.0.1:1/");
    EXPECT_GE(elapsed, 9000);
    EXPECT_LT(elapsed, 20000);
    QDialog* failure = FindDialog("MongoDB Connect");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(DialogText(failure).startsWith("Failed to ping MongoDB: ")) << DialogText(failure).toStdString();
    EXPECT_NE(Child<QWidget>(Content(), "loginView"), nullptr);
}

// The window icon is the logo, read when first drawn: each size is the logo scaled, as before.
TEST(WindowIcon, IsTheLogoAtEachSize)
{
    std::unique_ptr<QMainWindow> window(NewMainWindow());
    const QIcon icon = window->windowIcon();
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(512, 512)});
    const QImage logo = QImage(QStringLiteral(":/logo.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(logo.isNull());
    for (const int side : {16, 48, 512}) {
        const QImage drawn = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected =
            side == 512 ? logo : logo.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        EXPECT_EQ(drawn.size(), QSize(side, side));
        EXPECT_TRUE(drawn == expected) << side << " pixels";
    }
}

} // namespace
} // namespace kivora::testing
