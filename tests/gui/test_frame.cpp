// The frame pieces that need no database: the header clock, the footer year, the fixed-width centring,
// and the dialogs every screen uses.

#include "gui/gui_support.h"

#include "helpers/layout.h"
#include "models/datetime.h"
#include "utils/report.h"
#include "views/dialogs.h"
#include "views/frame.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <ctime>
#include <thread>

namespace kivora::testing {
namespace {

// Checks the header, the footer, the centring container and the dialogs without a database, by
// building each widget directly and reading its labels, geometry or callbacks. Tests that depend
// on the time replace the program's clock with a function of their own, often made from a local
// date and time by the helper here. Dialogs are found by title and answered by pressing their
// buttons, so one left open could be taken for another. For that reason the fixture closes them
// and puts the real clock back after each test.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from zero, so March 2024 is stored as 124 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether summer time applies on that date, so the hour
    // shown is the hour asked for.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class FrameTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // An empty function brings the real clock back; HeaderClockReadsTheRealClock relies on it
        // when another test has run before.
        SetClockForTesting({});
        CloseAllDialogs();
    }
};

TEST_F(FrameTest, HeaderClockTicksEverySecondInTwelveHourForm)
{
    std::atomic<std::int64_t> offset{0};
    const auto start = LocalTime(2024, 3, 5, 9, 5, 7);
    // The function reads the offset anew at each call, so changing the offset moves the time
    // without hours of waiting.
    SetClockForTesting([&] { return start + std::chrono::seconds(offset.load()); });

    QPointer<QWidget> header = Header(nullptr, "Members");
    auto* title = Child<QLabel>(header, "pageTitle");
    auto* clock = Child<QLabel>(header, "timeLabel");
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(title->text(), "Members");
    EXPECT_EQ(clock->text(), "09:05:07 AM");
    EXPECT_NE(Child<QToolButton>(header, "profileButton"), nullptr);
    EXPECT_FALSE(Child<QToolButton>(header, "profileButton")->icon().isNull());

    offset = 1;
    EXPECT_TRUE(WaitUntil([&] { return clock->text() == "09:05:08 AM"; }, 2500));
    // The offset counts from the start and replaces the earlier one: 09:05:07 plus five hours is
    // 14:05:07, shown as 02:05:07 PM.
    offset = 5 * 3600;
    EXPECT_TRUE(WaitUntil([&] { return clock->text() == "02:05:07 PM"; }, 2500));

    // The ticker is the header's own and goes with it.
    QPointer<QTimer> ticker = header->findChild<QTimer*>("clock");
    ASSERT_FALSE(ticker.isNull());
    EXPECT_TRUE(ticker->isActive());
    // A QPointer turns null when its object is destroyed, so the check after this shows that no
    // timer outlives the header.
    delete header;
    EXPECT_TRUE(ticker.isNull());
}

TEST_F(FrameTest, HeaderClockReadsTheRealClock)
{
    std::unique_ptr<QWidget> header(Header(nullptr, "Dashboard"));
    // The hour must lie between 01 and 12, so both 00 and 13 fail.
    const QRegularExpression form("^(0[1-9]|1[0-2]):[0-5]\\d:[0-5]\\d (AM|PM)$");
    const QString text = Child<QLabel>(header.get(), "timeLabel")->text();
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
}

TEST_F(FrameTest, FooterShowsTheYearItWasBuiltIn)
{
    // Two years are tried so that a year written into the text could not pass for both.
    for (int year : {2025, 2031}) {
        SetClockForTesting([year] { return LocalTime(year, 6, 1, 12, 0, 0); });
        std::unique_ptr<QWidget> footer(Footer(nullptr));
        auto* label = qobject_cast<QLabel*>(footer.get());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString("© %1 Kivora Finance. All rights reserved.").arg(year));
    }
}

TEST_F(FrameTest, FixedWidthCenterKeepsItsWidthAndStaysCentred)
{
    for (float width : {250.f, 300.f, 400.f}) {
        SCOPED_TRACE(width);
        QWidget host;
        auto* hostLayout = new QVBoxLayout(&host);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        auto* content = new QWidget;
        auto* contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        // Three lines of at least 30 pixels give the content a minimum height that the container
        // has to take over while it fixes the width.
        for (int i = 0; i < 3; ++i) {
            auto* label = new QLabel("line");
            label->setMinimumHeight(30);
            contentLayout->addWidget(label);
        }
        QWidget* center = NewFixedWidthCenter(content, width);
        hostLayout->addWidget(center);

        // The content's parent is the inner holder, whose layout carries the fixed width; the
        // outer widget is free to fill the host.
        auto* fixed = content->parentWidget();
        ASSERT_NE(fixed, nullptr);
        const QSize min = fixed->layout()->minimumSize();
        EXPECT_EQ(min.width(), int(width));
        EXPECT_EQ(min.height(), content->minimumSizeHint().height());

        for (const QSize size : {QSize(600, 500), QSize(900, 700)}) {
            host.resize(size);
            host.show();
            QApplication::processEvents();
            EXPECT_EQ(content->width(), int(width));
            EXPECT_EQ(content->height(), content->minimumSizeHint().height());
            const QPoint at = content->mapTo(&host, QPoint(0, 0));
            // The space left over is split in half: in a host 600 wide, content 250 wide starts at
            // 175. All these widths leave an even remainder, so x is compared exactly, while y may
            // be off by one through rounding.
            EXPECT_EQ(at.x(), (size.width() - int(width)) / 2);
            EXPECT_NEAR(at.y(), (size.height() - content->height()) / 2, 1);
        }
    }
}

TEST_F(FrameTest, DialogsAnswerThroughTheirCallbacks)
{
    QWidget window;
    window.show();

    bool closed = false;
    // The call returns with the dialog still open, and the answer comes later through the
    // callback, when a button is pressed.
    QDialog* info = dialogs::ShowInformation(&window, "Saved", "It is saved", [&] { closed = true; });
    EXPECT_EQ(FindDialog("Saved"), info);
    EXPECT_EQ(DialogText(info), "It is saved");
    EXPECT_TRUE(PressButton(info, "OK"));
    EXPECT_TRUE(closed);
    EXPECT_EQ(FindDialog("Saved"), nullptr);

    QDialog* error = dialogs::ShowError(&window, "disk full");
    EXPECT_EQ(error->windowTitle(), "Error");
    EXPECT_EQ(DialogText(error), "disk full");
    EXPECT_TRUE(PressButton(error, "OK"));

    std::optional<bool> answer;
    for (const auto& [button, expected] : {std::pair{"Yes", true}, std::pair{"No", false}}) {
        // Emptied before each round, so an answer left from the round before cannot pass for this
        // one, and a callback that never ran differs from a No.
        answer.reset();
        QDialog* confirm = dialogs::ShowConfirm(&window, "Delete", "Delete it?", [&](bool yes) { answer = yes; });
        EXPECT_EQ(DialogText(confirm), "Delete it?");
        EXPECT_TRUE(PressButton(confirm, button));
        EXPECT_EQ(answer, expected);
    }

    answer.reset();
    QDialog* form = dialogs::ShowCustomConfirm(&window, "Form", "Submit", "Cancel", new QLabel("body"),
                                               [&](bool ok) { answer = ok; });
    EXPECT_TRUE(PressButton(form, "Submit"));
    EXPECT_EQ(answer, true);

    closed = false;
    QDialog* custom = dialogs::ShowCustom(&window, "Details", "Close", new QLabel("body"), [&] { closed = true; });
    // The close button carries the given label in place of OK, so there is no OK to press.
    EXPECT_FALSE(PressButton(custom, "OK"));
    EXPECT_TRUE(PressButton(custom, "Close"));
    EXPECT_TRUE(closed);
    ProcessEvents();
}

TEST_F(FrameTest, FileOpenIsAnsweredByTheTestSeam)
{
    QWidget window;
    window.show();
    std::optional<QString> chosen;
    dialogs::SetNextFileOpenAnswer(QString("/tmp/passport.png"));
    dialogs::ShowFileOpen(&window, [&](const QString& path) { chosen = path; });
    EXPECT_EQ(chosen, QString("/tmp/passport.png"));

    chosen.reset();
    // An empty optional is itself an answer, namely a cancel. The callback must then not run at
    // all: even an empty path would give chosen a value. Each answer serves one call, which is why
    // the last call below reaches the real picker.
    dialogs::SetNextFileOpenAnswer(std::nullopt); // the user cancels
    dialogs::ShowFileOpen(&window, [&](const QString& path) { chosen = path; });
    EXPECT_FALSE(chosen.has_value());
    EXPECT_EQ(FindDialog("Open File"), nullptr);

    // Without an answer waiting, the toolkit's own picker opens.
    dialogs::ShowFileOpen(&window, [](const QString&) {});
    EXPECT_NE(FindDialog("Open File"), nullptr);
    CloseAllDialogs();
}

TEST_F(FrameTest, ReportsFromAnyThreadOpenDialogsOnTheEventThread)
{
    QWidget window;
    window.show();
    dialogs::InstallReportSinks();

    std::thread worker([&] {
        ShowError(&window, "cannot read page");
        ShowInformation(nullptr, "Exported", "members.csv written");
    });
    // The event thread is blocked here and can open no dialog, so the worker's reports must return
    // without waiting for one; otherwise this join would never end.
    worker.join();
    // One at a time, in the order they were raised.
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Error") != nullptr; }));
    // The second report is already waiting, but its dialog may not open until the first is
    // answered.
    EXPECT_EQ(FindDialog("Exported"), nullptr);
    QDialog* error = FindDialog("Error");
    EXPECT_EQ(DialogText(error), "cannot read page");
    EXPECT_EQ(error->parentWidget(), &window);
    EXPECT_EQ(error->thread(), QApplication::instance()->thread());
    ASSERT_TRUE(PressButton(error, "OK"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Exported") != nullptr; }));
    ASSERT_TRUE(PressButton(FindDialog("Exported"), "OK"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Exported") == nullptr; }));

    // On the event thread the dialog is there at once.
    ShowInformation(&window, "Now", "right away");
    // No events are processed in between, so the dialog must have been opened by the call itself.
    EXPECT_NE(FindDialog("Now"), nullptr);
    RecordReports();
}

} // namespace
} // namespace kivora::testing
