// Start-up without a database: the window still opens, with the connection failure over the login screen.

#include "gui/gui_support.h"

#include "utils/db.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QWidget>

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

} // namespace
} // namespace kivora::testing
