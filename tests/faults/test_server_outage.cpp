// The database server goes away while someone works in the application, and comes back on the same
// port with the same data. Every action of the table is tried with the server down: it must say so in
// a dialog within a few seconds, without the window freezing for longer than one server-selection
// time-out, and leave nothing half done (the database and the files in the working folder are exactly
// as before). Once the server is back, the same actions work again in the same application, on the
// client pool it made at start-up: nothing connects anew.
//
// The test starts, stops and restarts a server of its own (tools/dbserver/kivora-dbserver, its data in
// a temporary folder). It therefore ignores KIVORA_TEST_MONGODB_URI: a server somebody else runs cannot
// be stopped from here.

#include "faults/server_process.h"
#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/accountSequence.h"
#include "helpers/passportPhoto.h"
#include "helpers/session.h"
#include "helpers/statement.h"
#include "utils/store.h"
#include "views/app.h"
#include "views/async.h"
#include "views/dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef KIVORA_DBSERVER
#define KIVORA_DBSERVER ""
#endif

using namespace kivora;
using namespace kivora::testing;

namespace {

// Operations give up after this long without a server. The connection string sets it explicitly, to
// the application's own default: every read the event thread makes then stands still this long once.
// A shorter one would make the outage rounds quicker, but on a loaded machine the work around a wait
// takes well over a second at times, and the bound below must still tell one wait from two.
constexpr int kSelectionTimeoutMs = 3000;
// The window may stand still for one selection time-out plus this much, less than a second wait.
constexpr int kFreezeMarginMs = 2500;
// A failed action says so within this long: the server's end of every connection is closed when it
// stops, so a call fails at once, then a server selection runs out (3 s).
constexpr int kErrorWithinMs = 8000;
// What the application's pool gets to find the restarted server again.
constexpr int kRecoveryMs = 20000;
// The first of the ports this test may use; later ones when it is taken. Below the ephemeral ports: see
// server_process.h.
constexpr int kFirstPort = 23102;
constexpr int kPortCount = 40;

const std::string kAdminPassword = "outage-pass-1";

// Every collection the application writes.
const char* const kCollections[] = {"members",           "shares",          "savings", "salary", "business",
                                    "loan_applications", "loan_repayments", "users",   "logs",   "parameters"};

// Records the longest stretch the event thread went without running a 10 ms timer.
class FreezeProbe
{
public:
    FreezeProbe()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        timer_.start();
    }
    qint64 LongestMs()
    {
        Tick();
        return longest_;
    }

private:
    void Tick()
    {
        const qint64 now = clock_.elapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Everything an outage could leave half done: the stored documents and the files of the working folder.
struct Snapshot
{
    std::map<std::string, std::vector<std::string>> documents; // collection -> canonical JSON, sorted
    std::vector<std::string> files;                            // "path digest", sorted
};

// Read through the application's own client pool; nothing when the server cannot be reached.
std::optional<std::map<std::string, std::vector<std::string>>> ReadDocuments()
{
    std::map<std::string, std::vector<std::string>> documents;
    const BsonPtr everything = NewBson();
    for (const char* collection : kCollections) {
        std::vector<std::string>& texts = documents[collection];
        auto read = FindEach(collection, everything.get(), nullptr, [&](const bson_t* doc) -> Status {
            char* json = bson_as_canonical_extended_json(doc, nullptr);
            texts.emplace_back(json ? json : "");
            bson_free(json);
            return Ok();
        });
        if (!read)
            return std::nullopt;
        std::sort(texts.begin(), texts.end());
    }
    return documents;
}

// The server's own data, its log and the account-number sequence (every press of the member form's
// submit uses a number up, by design) are left out.
std::vector<std::string> ReadFiles()
{
    std::vector<std::string> files;
    const QDir root = QDir::current();
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = root.relativeFilePath(it.next());
        if (path.startsWith("db/") || path == "dbserver.log" || path == QString::fromLatin1(AccountSequenceFile))
            continue;
        QFile file(path);
        QByteArray digest = "unreadable";
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
        files.push_back((path + ' ' + QString::fromLatin1(digest)).toStdString());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A dialog to look for: its title, and a piece of its text (empty: any text).
struct Sign
{
    QString title;
    QString text;
};

bool Shows(const Sign& sign)
{
    for (QDialog* dialog : FindDialogs(sign.title)) {
        if (DialogText(dialog).contains(sign.text))
            return true;
    }
    return false;
}

QString Describe(const Sign& sign)
{
    return '"' + sign.title + '"' + (sign.text.isEmpty() ? QString() : " saying \"" + sign.text + '"');
}

// The titles and texts of every open dialog, for failure messages.
std::string OpenDialogs()
{
    QStringList seen;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            seen.append(dialog->windowTitle() + ": " + DialogText(dialog).replace('\n', ' '));
    }
    return seen.isEmpty() ? std::string("(none)") : seen.join(" | ").toStdString();
}

// One thing a user does that needs the server.
struct Action
{
    std::string name;
    // With the server up: everything up to the one click that needs it (open the screen, fill the form).
    std::function<bool()> prepare;
    // That click.
    std::function<void()> act;
    // What the application shows when the click fails for want of a server.
    Sign failed;
    // True once the click has visibly worked.
    std::function<bool()> done;
};

struct StopKind
{
    const char* name;
    int signal;
};

void PrintTo(const StopKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class ServerOutageTest : public ::testing::TestWithParam<StopKind>
{
protected:
    void SetUp() override
    {
        const QString program = QStringLiteral(KIVORA_DBSERVER);
        if (program.isEmpty() || !QFileInfo(program).isExecutable())
            GTEST_SKIP() << "no database server binary at '" << program.toStdString()
                         << "': build tools/dbserver (scripts/setup.sh does) to run the outage tests";
        ASSERT_TRUE(workDir.isValid());
        // The application writes uploads/, reports/ and its exports into the working folder.
        previousDir = QDir::currentPath();
        QDir::setCurrent(workDir.path());

        server = std::make_unique<ServerProcess>(program, workDir.filePath("db"), workDir.filePath("dbserver.log"));
        std::string why;
        ASSERT_TRUE(server->StartOnFreePort(kFirstPort, kPortCount, why)) << why;

        RecordReports();
        ConnectDB("mongodb://127.0.0.1:" + std::to_string(server->Port()) +
                      "/?serverSelectionTimeoutMS=" + std::to_string(kSelectionTimeoutMs),
                  nullptr);
        ASSERT_NE(Client(), nullptr) << "could not connect to the test's own server: " << server->Uri();
        const Shown shown = TakeShown();
        ASSERT_TRUE(shown.errors.empty() && shown.informations.empty());

        Seed();
        if (HasFatalFailure())
            return;

        window = NewMainWindow();
        window->resize(1000, 700);
        dialogs::InstallReportSinks();
        navigation = MakeNavigation(window);
        SetAppNavigation(navigation);
        window->show();
        QApplication::setActiveWindow(window);
    }

    void TearDown() override
    {
        CloseAllDialogs();
        delete window;
        window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            w->deleteLater();
        ProcessEvents();
        SetAppNavigation({});
        CurrentUserID = ObjectId{};
        RecordReports();
        // Loads and statements still running hold clients of the pool.
        BackgroundPool()->waitForDone(30'000);
        ResetClientForTesting();
        server.reset();
        if (!previousDir.isEmpty())
            QDir::setCurrent(previousDir);
    }

    // ---- the co-operative the user works on ----

    void Seed()
    {
        QDir().mkpath("pictures");
        QImage picture(60, 80, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        ASSERT_TRUE(picture.save(photoPath, "PNG"));
        EnsureUploadsDir();

        ASSERT_TRUE(Register("admin", "Amani Wekesa", "Admin", "0711000000", kAdminPassword).has_value());
        auto admin = Login("admin", kAdminPassword);
        ASSERT_TRUE(admin.has_value());
        CurrentUserID = admin->ID;

        const Member saver = SeedMember("Achieng Otieno", "Shares", "104512");
        const Member borrower = SeedMember("Baraka Mwangi", "Savings", "104513");
        SeedMember("Chebet Kiprop", "Savings", "104514");
        for (const double amount : {1200.0, 800.0}) {
            Share share;
            share.ID = ObjectId::New();
            share.MemberId = saver.ID;
            share.Member = saver.Personal.FullName;
            share.IdNumber = saver.Personal.IdNumber;
            share.AccountNumber = saver.Account.AccountNumber;
            share.AccountType = "Shares";
            share.Amount = amount;
            share.DateOfPayment = share.CreatedAt = NowStamp();
            ASSERT_TRUE(AddShare(share).has_value());
        }

        LoanApplication loan;
        loan.ID = ObjectId::New();
        loan.MemberId = borrower.ID;
        loan.Member = borrower.Personal.FullName;
        loan.IdNumber = borrower.Personal.IdNumber;
        loan.AccountNumber = borrower.Account.AccountNumber;
        loan.Status = "Active";
        loan.Purpose = "Stock";
        loan.Amount = 50000;
        loan.Balance = 47000; // three repayments of 1,000 below
        loan.CreatedAt = loan.UpdatedAt = NowStamp();
        ASSERT_TRUE(AddLoanApplication(loan).has_value());
        for (int i = 0; i < 3; ++i) {
            LoanRepayment payment;
            payment.ID = ObjectId::New();
            payment.MemberId = loan.MemberId;
            payment.LoanId = loan.ID;
            payment.Member = loan.Member;
            payment.IdNumber = loan.IdNumber;
            payment.AccountNumber = loan.AccountNumber;
            payment.FormOfPayment = "Cash";
            payment.Amount = 1000;
            payment.CreatedAt = payment.UpdatedAt = NowStamp();
            ASSERT_TRUE(store::Insert(payment).has_value());
        }
    }

    Member SeedMember(const std::string& name, const std::string& accountType, const std::string& number)
    {
        Member member;
        member.ID = ObjectId::New();
        member.Personal.FullName = name;
        member.Personal.IdNumber = "ID" + number;
        member.Personal.Occupation = "Trader";
        member.Account.AccountNumber = number;
        member.Account.AccountType = accountType;
        member.Account.Status = "Active";
        auto photo = saveImageToUploads(photoPath.toStdString(), "seed_" + number);
        EXPECT_TRUE(photo.has_value());
        member.Personal.Passport = photo.value_or("");
        member.CreatedAt = member.UpdatedAt = NowStamp();
        EXPECT_TRUE(AddMember(member).has_value());
        return member;
    }

    // ---- driving the widgets ----

    QWidget* Content() const { return window ? window->centralWidget() : nullptr; }

    // Shows a screen through the navigation and waits for its first load, which must not fail.
    bool ShowRegister(const std::function<void()>& show, const QString& loadingTitle)
    {
        CloseAllDialogs();
        show();
        return WaitUntil([&] { return !FindDialog(loadingTitle); }, 15'000) && !FindDialog("Error");
    }

    static bool Click(QAbstractButton* button)
    {
        if (!button || !button->isVisible() || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    static bool Type(QWidget* root, const QString& name, const QString& text)
    {
        auto* field = Child<QLineEdit>(root, name);
        if (field)
            field->setText(text);
        return field != nullptr;
    }

    // The option with this text, or the first one when `text` is empty.
    static bool Choose(QWidget* root, const QString& name, const QString& text)
    {
        auto* box = Child<QComboBox>(root, name);
        const int index = !box ? -1 : text.isEmpty() ? 0 : box->findText(text, Qt::MatchStartsWith);
        if (index < 0 || index >= box->count())
            return false;
        box->setCurrentIndex(index);
        return true;
    }

    // Opens the form or dialog behind one of the screen's buttons.
    QDialog* OpenFrom(const char* buttonName, const QString& title)
    {
        if (!Click(Child<QPushButton>(Content(), buttonName)))
            return nullptr;
        return WaitUntil([&] { return FindDialog(title) != nullptr; }, 5000) ? FindDialog(title) : nullptr;
    }

    // Presses the delete button of the first line of the list whose first column reads `name`, and
    // waits for the question.
    bool AskToDelete(const QString& listName, const QString& name, const QString& question)
    {
        QToolButton* remove = nullptr;
        WaitUntil([&] {
            auto* list = Child<QTableView>(Content(), listName);
            const QAbstractItemModel* model = list ? list->model() : nullptr;
            for (int row = 0; model && row < model->rowCount(); ++row) {
                if (model->index(row, 0).data().toString() != name)
                    continue;
                // The line's buttons are made once the line is laid out.
                QWidget* actions = list->indexWidget(model->index(row, model->columnCount() - 1));
                remove = actions ? actions->findChild<QToolButton*>("deleteButton") : nullptr;
                return remove && remove->isVisible();
            }
            return false;
        });
        return Click(remove) && WaitUntil([&] { return FindDialog(question) != nullptr; });
    }

    int ListRows(const QString& listName) const
    {
        auto* list = Child<QTableView>(Content(), listName);
        return list && list->isVisible() ? list->model()->rowCount() : -1;
    }

    // ---- the table ----

    std::vector<Action> Actions()
    {
        return {
            {"open a register page from the sidebar",
             [this] {
                 return ShowRegister(navigation.showMembers, "Loading Members") &&
                        Click(Child<QToolButton>(Content(), "accordion:Contributions"));
             },
             [this] { Click(Child<QPushButton>(Content(), "Shares")); }, Sign{"Error", ""},
             [this] { return ListRows("shareList") > 0 && !FindDialog("Loading Shares") && !FindDialog("Error"); }},

            {"search the members register",
             [this] {
                 return ShowRegister(navigation.showMembers, "Loading Members") &&
                        Type(Content(), "searchEntry", "Achieng");
             },
             [this] { Click(Child<QPushButton>(Content(), "searchButton")); }, Sign{"Error", ""},
             [this] { return ListRows("memberList") == 1 && !FindDialog("Loading Members") && !FindDialog("Error"); }},

            {"save a share",
             [this] {
                 if (!ShowRegister(navigation.showShares, "Loading Shares"))
                     return false;
                 QDialog* form = OpenFrom("addButton", "Shares Form");
                 if (!form || !Choose(form, "member", "Achieng Otieno") || !Type(form, "amount", "2500"))
                     return false;
                 auto* today = Child<QCheckBox>(form, "today");
                 if (today)
                     today->setChecked(true);
                 return today != nullptr;
             },
             [] { PressButton(FindDialog("Shares Form"), "Submit"); }, Sign{"Shares Register", "Cannot Add Share: "},
             [] {
                 return Shows({"Shares Registration", "Share is added"});
             }},

            {"save a loan repayment",
             [this] {
                 if (!ShowRegister(navigation.showLoanRepayments, "Loading Repayments"))
                     return false;
                 QDialog* form = OpenFrom("addButton", "Repayments Form");
                 return form && Choose(form, "member", "Baraka Mwangi") && Choose(form, "fop", "Cash") &&
                        Type(form, "amount", "1000");
             },
             [] { PressButton(FindDialog("Repayments Form"), "Submit"); },
             Sign{"Adding Payments", "Error Adding payment: "},
             [] {
                 return Shows({"Success", "Payments Added"});
             }},

            {"add a member with a photograph",
             [this] {
                 if (!ShowRegister(navigation.showMembers, "Loading Members"))
                     return false;
                 QDialog* form = OpenFrom("addButton", "Member Form");
                 if (!form || !Type(form, "fullName", "Zawadi Kamau") || !Type(form, "kraPin", "A009988776Z") ||
                     !PressButton(form, "Next"))
                     return false;
                 dialogs::SetNextFileOpenAnswer(QDir::current().absoluteFilePath(photoPath));
                 if (!PressButton(form, "Select Passport") || !Child<QWidget>(form, "passportPreview"))
                     return false;
                 for (int step = 3; step <= 5; ++step) {
                     if (!PressButton(form, "Next"))
                         return false;
                 }
                 return true;
             },
             [] { PressButton(FindDialog("Member Form"), "Submit"); }, Sign{"Error", ""},
             [] {
                 return Shows({"Success", "Member Added"});
             }},

            {"delete a loan repayment",
             [this] {
                 return ShowRegister(navigation.showLoanRepayments, "Loading Repayments") &&
                        AskToDelete("loanRepaymentsList", "Baraka Mwangi", "Delete Repayment");
             },
             [] { PressButton(FindDialog("Delete Repayment"), "Yes"); }, Sign{"Error", ""},
             [] {
                 return Shows({"Success", "Payment deleted successfully!"});
             }},

            {"delete a member",
             [this] {
                 return ShowRegister(navigation.showMembers, "Loading Members") &&
                        AskToDelete("memberList", "Chebet Kiprop", "Delete Member");
             },
             [] { PressButton(FindDialog("Delete Member"), "Yes"); }, Sign{"Error", ""},
             [] {
                 return Shows({"Success", "Member deleted successfully!"});
             }},

            {"generate a shares statement",
             [this] {
                 if (!ShowRegister(navigation.showShares, "Loading Shares"))
                     return false;
                 QDialog* dialog = OpenFrom("statementButton", "Generate Shares Statement");
                 return dialog && Choose(dialog, "member", "Achieng Otieno");
             },
             [] { PressButton(FindDialog("Generate Shares Statement"), "Generate"); }, Sign{"Error", ""},
             [] {
                 return Shows({"Success", QString::fromStdString(statement::kShares.successMessage)});
             }},

            {"export the logs register to CSV", [this] { return ShowRegister(navigation.showLogs, "Loading Logs"); },
             [this] { Click(Child<QPushButton>(Content(), "exportButton")); }, Sign{"Error", ""},
             [] {
                 return Shows({"Export Successful", "logs.csv"});
             }},

            {"log in",
             [this] {
                 CloseAllDialogs();
                 navigation.showLogin();
                 // The new screen's widgets are shown by the event loop.
                 WaitUntil([this] {
                     auto* login = Child<QPushButton>(Content(), "Login");
                     return login && login->isVisible();
                 });
                 return Type(Content(), "username", "admin") &&
                        Type(Content(), "password", QString::fromStdString(kAdminPassword));
             },
             [this] { Click(Child<QPushButton>(Content(), "Login")); }, Sign{"Error", ""},
             [] {
                 return Shows({"Login Successful", "Welcome, admin"});
             }},
        };
    }

    // ---- the rounds ----

    // Reads the snapshot through the application's pool, waiting for the server to be reachable.
    std::optional<Snapshot> WaitForSnapshot()
    {
        std::optional<Snapshot> snapshot;
        WaitUntil(
            [&] {
                if (auto documents = ReadDocuments())
                    snapshot = Snapshot{std::move(*documents), ReadFiles()};
                return snapshot.has_value();
            },
            kRecoveryMs);
        return snapshot;
    }

    // Up to the click with the server up, the click with it stopped, then the server back.
    void FailWhileDown(const Action& action, const Snapshot& before)
    {
        ASSERT_TRUE(action.prepare()) << "could not get ready with the server up; open: " << OpenDialogs();
        ASSERT_FALSE(FindDialog("Error")) << OpenDialogs();

        // How long each step took, printed with a failure: the steps of a slow round tell where it waited.
        QElapsedTimer round;
        round.start();
        std::string timeline;
        const auto mark = [&](const char* step) {
            timeline += std::string(timeline.empty() ? "" : ", ") + step + " at " + std::to_string(round.elapsed()) + " ms";
        };
        server->Stop(GetParam().signal);
        mark("stopped");
        FreezeProbe probe;
        QElapsedTimer clock;
        clock.start();
        action.act();
        const bool told = WaitUntil(
            [&] {
                // A repayment settled by the program once an earlier round's server came back is told in a
                // message of its own; the clerk reads and closes it, and the next message follows.
                if (QDialog* settled = FindDialog(QStringLiteral("Repayments")))
                    PressButton(settled, QStringLiteral("OK"));
                return Shows(action.failed);
            },
            kErrorWithinMs + 5000);
        const qint64 tookMs = clock.elapsed();
        mark(told ? "told" : "never told");
        EXPECT_TRUE(told) << "no " << Describe(action.failed).toStdString() << " dialog; open: " << OpenDialogs();
        EXPECT_LE(tookMs, kErrorWithinMs) << "the error took this long to show";
        // Whatever the click left running ends before the verdict: no late claim of success.
        EXPECT_TRUE(WaitUntil([] { return BackgroundPool()->activeThreadCount() == 0; }, 20'000));
        mark("background done");
        ProcessEvents();
        EXPECT_FALSE(action.done()) << "claims success without a server; open: " << OpenDialogs();
        // A statement that could not read the member's records says so, not also that there are none.
        EXPECT_EQ(FindDialog(QStringLiteral("Shares Statement")), nullptr) << OpenDialogs();
        EXPECT_LE(probe.LongestMs(), kSelectionTimeoutMs + kFreezeMarginMs) << "the window froze this long (ms)";
        ASSERT_NE(window, nullptr);
        CloseAllDialogs();

        const auto printTimeline = [&] {
            if (HasFailure())
                std::cout << "[ timeline ] " << action.name << ": " << timeline << std::endl;
        };
        std::string why;
        const bool restarted = server->Restart(why);
        mark(restarted ? "restarted" : "not restarted");
        if (!restarted)
            printTimeline();
        ASSERT_TRUE(restarted) << why;
        const std::optional<Snapshot> after = WaitForSnapshot();
        mark(after ? "read again" : "not read again");
        printTimeline();
        ASSERT_TRUE(after.has_value()) << "the application did not reach the restarted server within " << kRecoveryMs
                                       << " ms";
        EXPECT_EQ(after->documents, before.documents) << "the database changed although the action failed";
        EXPECT_EQ(after->files, before.files) << "the working folder changed although the action failed";
    }

    // The whole action with the server up; false when it did not visibly work.
    bool Works(const Action& action)
    {
        CloseAllDialogs();
        if (!action.prepare())
            return false;
        action.act();
        return WaitUntil([&] { return action.done() || Shows(action.failed); }, kErrorWithinMs) && action.done() &&
               !FindDialog("Error");
    }

    // After the outages: the books still add up.
    void ExpectConsistentBooks(const Snapshot& baseline)
    {
        // Every loan's balance is its amount less its repayments.
        auto loans = store::TryReadAll<LoanApplication>();
        auto repayments = store::TryReadAll<LoanRepayment>();
        ASSERT_TRUE(loans && repayments);
        for (const LoanApplication& loan : *loans) {
            double repaid = 0;
            for (const LoanRepayment& payment : *repayments)
                repaid += payment.LoanId == loan.ID ? payment.Amount : 0;
            EXPECT_NEAR(loan.Amount - repaid, loan.Balance, 1e-6) << loan.Member;
        }
        // Every member has its photograph in uploads, and every photograph there has its member.
        auto members = store::TryReadAll<Member>();
        ASSERT_TRUE(members);
        QStringList named;
        for (const Member& member : *members)
            named.append(QString::fromStdString(member.Personal.Passport));
        QStringList stored;
        for (const QString& name : QDir(UploadsDir).entryList(QDir::Files | QDir::Hidden))
            stored.append(QString::fromLatin1(UploadsDir) + '/' + name);
        named.sort();
        stored.sort();
        EXPECT_EQ(named, stored);
        // The log grew by exactly the changes that happened after the server came back.
        auto logs = store::TryReadAll<Log>();
        ASSERT_TRUE(logs);
        QStringList logged;
        for (const Log& log : *logs)
            logged.append(QString::fromStdString(log.Title + " " + log.Status));
        logged.sort();
        const QStringList expected{"Member Adding SUCCESS", "Member Delete SUCCESS", "User Login SUCCESS"};
        EXPECT_EQ(logs->size(), baseline.documents.at("logs").size() + expected.size())
            << logged.join(", ").toStdString();
        for (const QString& entry : expected)
            EXPECT_TRUE(logged.contains(entry))
                << entry.toStdString() << " missing from " << logged.join(", ").toStdString();
    }

    QTemporaryDir workDir;
    QString previousDir;
    const QString photoPath = QStringLiteral("pictures/passport.png");
    std::unique_ptr<ServerProcess> server;
    QMainWindow* window = nullptr;
    Navigation navigation;
};

TEST_P(ServerOutageTest, ActionsFailCleanlyWhileTheServerIsDownAndWorkOnceItIsBack)
{
    const std::vector<Action> actions = Actions();
    const std::optional<Snapshot> baseline = WaitForSnapshot();
    ASSERT_TRUE(baseline.has_value());

    for (const Action& action : actions) {
        SCOPED_TRACE("server down: " + action.name);
        FailWhileDown(action, *baseline);
        if (HasFatalFailure())
            return;
    }

    // The server is back on its port; the application never connected again. The first action is tried
    // until it works, then every one must work at the first attempt.
    const QDeadlineTimer deadline(kRecoveryMs);
    bool recovered = false;
    while (!(recovered = Works(actions.front())) && !deadline.hasExpired())
        WaitUntil([] { return false; }, 200);
    ASSERT_TRUE(recovered) << actions.front().name << " did not work again within " << kRecoveryMs
                           << " ms; open: " << OpenDialogs();
    for (std::size_t i = 1; i < actions.size(); ++i)
        EXPECT_TRUE(Works(actions[i])) << actions[i].name
                                       << " did not work with the server back; open: " << OpenDialogs();
    CloseAllDialogs();
    EXPECT_TRUE(WaitUntil([] { return BackgroundPool()->activeThreadCount() == 0; }, 20'000));
    ExpectConsistentBooks(*baseline);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, ServerOutageTest,
                         ::testing::Values(StopKind{"Terminated", SIGTERM}, StopKind{"Killed", SIGKILL}),
                         [](const ::testing::TestParamInfo<StopKind>& info) { return std::string(info.param.name); });

} // namespace
