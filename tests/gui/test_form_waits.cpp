// A form submitted while the server keeps it waiting: the window goes on (a timer on the event thread keeps
// firing), the form is disabled with "Working…", and the outcome is told when it comes.

#include "gui/gui_support.h"
#include "gui/reply_proxy.h"

#include "utils/store.h"
#include "views/formParts.h"
#include "views/shares.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace kivora::testing {
namespace {

// Submits a share through a proxy that swallows the server's reply to the insert, and watches the
// window from the event thread meanwhile. The member is stored first, then the proxy is connected,
// the form filled in and the proxy told what to drop, so only the save is left waiting. A 20 ms
// timer counts how often the event loop gets round. The test then follows the form from disabled,
// through the lost reply, to enabled again with an error dialog.
class FormWaits : public GuiDbTest
{
};

TEST_F(FormWaits, AShareSubmittedToAServerThatDoesNotAnswerLeavesTheWindowWorking)
{
    const auto server = TestServerAddress();
    if (!server)
        GTEST_SKIP() << "needs a single host:port server, not " << TestDatabaseUri();
    Member member;
    member.ID = ObjectId::New();
    member.Personal.FullName = "Wanjiru Njoroge";
    member.Account.AccountNumber = "000321";
    member.Account.AccountType = "Shares";
    ASSERT_TRUE(AddMember(member));

    auto proxy = std::make_unique<ReplyDroppingProxy>(server->first, server->second);
    proxy->Connect();
    ASSERT_NE(Client(), nullptr);

    showSharesForm(window, std::nullopt, {});
    QCoreApplication::processEvents();
    QDialog* form = FindDialog(QStringLiteral("Shares Form"));
    ASSERT_NE(form, nullptr);
    auto* chooser = Child<QComboBox>(form, QStringLiteral("member"));
    ASSERT_NE(chooser, nullptr);
    ASSERT_GE(chooser->count(), 1);
    // The last entry is chosen; the check on the count above keeps the index from becoming -1,
    // which would mean no choice.
    chooser->setCurrentIndex(chooser->count() - 1);
    auto* amount = Child<QLineEdit>(form, QStringLiteral("amount"));
    auto* date = Child<QLineEdit>(form, QStringLiteral("dateOfPayment"));
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(date, nullptr);
    amount->setText(QStringLiteral("2500"));
    date->setText(QStringLiteral("05-03-2024"));

    // Set only now, when the form is already open and filled.
    proxy->DropReplyTo("insert", "shares");
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(20);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
    // The press must return in under a second, while the whole wait is checked below to last at
    // least a second. Together they show that the waiting happens after the press and not inside
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000))
        << "the submit waited on the event thread";
    ASSERT_EQ(form::FormsAtWork(), 1);
    auto* working = form->findChild<QLabel*>(QStringLiteral("formWorking"));
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(working->text(), QStringLiteral("Working\u2026"));
    EXPECT_FALSE(amount->isEnabled()); // only the waiting form is blocked
    EXPECT_TRUE(window->isEnabled());

    // The counter falls back to zero when the form's work has ended, so the checks below see the
    // finished state.
    ASSERT_TRUE(WaitUntil([] { return form::FormsAtWork() == 0; }, 20'000));
    EXPECT_TRUE(proxy->Dropped());
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    // A wait of one second has room for about 50 ticks of 20 ms; asking for 10 leaves slack for a
    // busy machine.
    EXPECT_GE(ticks, 10) << "the event loop stood still while the form waited";
    EXPECT_TRUE(amount->isEnabled());
    EXPECT_TRUE(working->isHidden());
    QDialog* told = FindDialog(QStringLiteral("Shares Register"));
    ASSERT_NE(told, nullptr);
    // Only the start is compared, since the rest of the text is the error's own.
    EXPECT_TRUE(DialogText(told).startsWith(QStringLiteral("Cannot Add Share: "))) << DialogText(told).toStdString();
    CloseAllDialogs();
    ProcessEvents();
    proxy.reset();
}

} // namespace
} // namespace kivora::testing
