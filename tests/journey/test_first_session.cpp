// A co-operative's first session with the program, told from start to finish: the first administrator
// registers and logs in, registers a member with a passport photograph, enters the organisation's
// details with its logo, records a share, prints the member's shares statement, exports the shares
// register, adds a clerk, logs out, and the clerk logs in without the administrator's screens.
//
// Everything is done with the mouse and the keyboard on the real main window and its dialogs, on an
// empty database and in an empty working folder. Every dialog that opens is checked by title and
// message, and after each step the stored records and the files written are checked too.
//
// With KIVORA_SCREENSHOT_DIR set, one picture per step is written there (journey-01-register.png, ...):
// run under xvfb-run with QT_QPA_PLATFORM=xcb for the desktop's own fonts and style.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/accountSequence.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/app.h"
#include "views/dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace kivora::testing {
namespace {

// Long enough for a loaded machine; nothing waits this long when things go right.
constexpr int kPatience = 30000;

const QString kSourceLogo =
    QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath(QStringLiteral("../../assets/logo.png"));

// The people and the co-operative of the story.
struct Person
{
    QString fullName, username, phone, password;
};
const Person kAdministrator{"Mary Wambui", "mwambui", "+254700123456", "Kivora#2024"};
const Person kClerk{"Tom Mutua", "tmutua", "+254711222333", "Clerk#2024"};

struct Organisation
{
    QString name, email, phone, address, website, motto;
};
const Organisation kSacco{"Kivora Sacco",        "info@kivora.co.ke",   "+254712345678",
                          "P.O. BOX 123, VOI - KENYA", "https://kivora.co.ke", "Saving together"};

// ---- the dialogs that open ----------------------------------------------------------------------

// "Title" for a dialog built around a form, "Title: message" for a message dialog.
QString Describe(const QDialog* dialog)
{
    const auto* message = dialog->findChild<QLabel*>(QStringLiteral("dialogText"));
    return message ? dialog->windowTitle() + QStringLiteral(": ") + message->text() : dialog->windowTitle();
}

// Notes every dialog as it is shown, in order, so that each step can say which ones the user saw.
class DialogLog : public QObject
{
public:
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow())
                seen.append(Describe(dialog));
        }
        return false;
    }
};

bool IsProgress(const QString& title)
{
    return title.startsWith(QStringLiteral("Loading ")) || title.startsWith(QStringLiteral("Exporting "));
}

QStringList VisibleDialogTitles()
{
    QStringList titles;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            titles.append(dialog->windowTitle());
    titles.sort();
    return titles;
}

// ---- the files written --------------------------------------------------------------------------

// Every file under `root`, as paths relative to it, sorted.
QStringList FilesUnder(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QString OutputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kPatience) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A passport photograph as a camera would give one: head and shoulders on a light blue ground.
QImage PassportPhotograph()
{
    QImage photo(240, 300, QImage::Format_RGB32);
    photo.fill(QColor(0xc9, 0xdd, 0xf0));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x3e, 0x5c));
    QPainterPath shoulders;
    shoulders.moveTo(20, 300);
    shoulders.cubicTo(30, 215, 80, 205, 120, 205);
    shoulders.cubicTo(160, 205, 210, 215, 220, 300);
    shoulders.closeSubpath();
    painter.drawPath(shoulders);
    painter.setBrush(QColor(0x6b, 0x45, 0x2e));
    painter.drawEllipse(QPointF(120, 130), 52, 64);
    painter.setBrush(QColor(0x1d, 0x14, 0x10));
    painter.drawChord(QRectF(66, 62, 108, 90), 0, 180 * 16);
    painter.end();
    return photo;
}

// ---- the fixture --------------------------------------------------------------------------------

class FirstSession : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        if (HasFatalFailure())
            return;
        // Resolved before the working folder changes.
        if (const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR"); !dir.isEmpty())
            screenshotDir = QDir(dir).absolutePath();
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(pictures.isValid());
        previousDir = QDir::currentPath();
        // The program keeps uploads, reports, exports and its account numbers in its working folder.
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
        qApp->installEventFilter(&dialogLog);
        CurrentUserID = ObjectId{};
    }

    void TearDown() override
    {
        qApp->removeEventFilter(&dialogLog);
        CloseAllDialogs();
        delete window.data();
        ProcessEvents();
        SetAppNavigation({});
        CurrentUserID = ObjectId{};
        RecordReports();
        QDir::setCurrent(previousDir);
        DbTest::TearDown();
    }

    QWidget* Content() const { return window ? window->centralWidget() : nullptr; }

    // -- what the person does --

    // A widget of this type and name inside `root` once it is on screen (widgets put into a shown
    // layout appear with the next turn of the event loop), or a failure.
    template <class T> T* Visible(QWidget* root, const QString& name)
    {
        T* widget = nullptr;
        WaitUntil([&] { return (widget = Child<T>(root, name)) && widget->isVisible(); }, kPatience);
        if (!widget || !widget->isVisible()) {
            ADD_FAILURE() << "no visible " << name.toStdString();
            return nullptr;
        }
        return widget;
    }

    void Click(QWidget* root, const QString& name)
    {
        auto* button = Visible<QAbstractButton>(root, name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << name.toStdString() << " is greyed out";
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Clicks into the entry, selects what it holds and types over it.
    void Type(QWidget* root, const QString& name, const QString& text)
    {
        auto* entry = Visible<QLineEdit>(root, name);
        ASSERT_NE(entry, nullptr);
        QTest::mouseClick(entry, Qt::LeftButton);
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(entry, text);
        ASSERT_EQ(entry->text(), text) << name.toStdString();
    }

    // Ticks a check box by clicking its box, at the left end of the widget.
    void Tick(QWidget* root, const QString& name)
    {
        auto* box = Visible<QCheckBox>(root, name);
        ASSERT_NE(box, nullptr);
        const int indicator = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(indicator / 2 + 1, box->height() / 2));
        ASSERT_TRUE(box->isChecked()) << name.toStdString();
    }

    // Picks an option of a drop-down with the arrow keys.
    void Choose(QWidget* root, const QString& name, const QString& option)
    {
        auto* box = Visible<QComboBox>(root, name);
        ASSERT_NE(box, nullptr);
        const int wanted = box->findText(option, Qt::MatchStartsWith | Qt::MatchCaseSensitive);
        ASSERT_GE(wanted, 0) << option.toStdString() << " is not offered by " << name.toStdString();
        for (int presses = 0; box->currentIndex() != wanted && presses <= box->count(); ++presses)
            QTest::keyClick(box, box->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_TRUE(box->currentText().startsWith(option)) << name.toStdString();
    }

    static QStringList Options(QComboBox* box)
    {
        QStringList options;
        for (int i = 0; box && i < box->count(); ++i)
            options.append(box->itemText(i));
        return options;
    }

    // Opens a section of the sidebar and presses one of its buttons.
    void Open(const QString& section, const QString& screen)
    {
        Click(Content(), QStringLiteral("accordion:") + section);
        Click(Content(), screen);
        WaitForProgress();
    }

    QStringList SidebarSections()
    {
        QStringList sections;
        if (auto* sidebar = Child<QWidget>(Content(), QStringLiteral("sidebar")))
            for (auto* header : sidebar->findChildren<QToolButton*>())
                if (header->objectName().startsWith(QStringLiteral("accordion:")))
                    sections.append(header->text());
        return sections;
    }

    // -- what the person sees --

    // The page loads and exports run in the background behind a progress dialog.
    void WaitForProgress()
    {
        EXPECT_TRUE(WaitUntil(
            [] {
                const QStringList open = VisibleDialogTitles();
                return std::none_of(open.begin(), open.end(), IsProgress);
            },
            kPatience))
            << VisibleDialogTitles().join(", ").toStdString();
    }

    // The dialogs shown since the last check, in order; then forgets them.
    void ExpectSeen(const QStringList& expected)
    {
        WaitUntil([&] { return dialogLog.seen.size() >= expected.size(); }, kPatience);
        WaitUntil([] { return false; }, 50); // a stray one right behind would show up here
        EXPECT_EQ(dialogLog.seen, expected);
        dialogLog.seen.clear();
    }

    // The message dialog with this title is open and says `text`; the person reads it and presses OK.
    void Acknowledge(const QString& title, const QString& text)
    {
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(title) != nullptr; }, kPatience)) << title.toStdString();
        const QPointer<QDialog> dialog = FindDialog(title);
        EXPECT_EQ(Describe(dialog), title + QStringLiteral(": ") + text);
        ASSERT_TRUE(PressButton(dialog, QStringLiteral("OK")));
        EXPECT_TRUE(WaitUntil([&] { return !dialog || !dialog->isVisible(); }, kPatience));
    }

    QDialog* Dialog(const QString& title)
    {
        QDialog* dialog = nullptr;
        WaitUntil([&] { return (dialog = FindDialog(title)) != nullptr; }, kPatience);
        if (!dialog)
            ADD_FAILURE() << "no dialog " << title.toStdString();
        return dialog;
    }

    void Dismiss(const QString& title, const QString& button)
    {
        const QPointer<QDialog> dialog = Dialog(title);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(PressButton(dialog, button)) << button.toStdString();
        EXPECT_TRUE(WaitUntil([&] { return !dialog; }, kPatience)) << title.toStdString() << " stayed open";
    }

    void ExpectNoDialogOpen() { EXPECT_EQ(VisibleDialogTitles(), QStringList()); }

    // The lines of the register shown, each as its column texts.
    QList<QStringList> Lines(const QString& listName)
    {
        QList<QStringList> lines;
        auto* list = Child<QAbstractItemView>(Content(), listName);
        if (!list) {
            ADD_FAILURE() << "no list " << listName.toStdString();
            return lines;
        }
        const QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column) {
                const QString text = model->index(row, column).data().toString();
                if (!text.isEmpty())
                    cells.append(text);
            }
            lines.append(cells);
        }
        return lines;
    }

    QString PageTitle() const
    {
        auto* title = Child<QLabel>(Content(), QStringLiteral("pageTitle"));
        return title ? title->text() : QString();
    }

    // -- pictures for the docs --

    // The window with its open dialogs over it, each in a drawn frame: Xvfb has no window manager.
    // A page `beside` the window (a printed statement) goes to its right.
    void Screenshot(const QString& name, const QImage& beside = {})
    {
        if (screenshotDir.isEmpty())
            return;
        WaitUntil([] { return false; }, 300); // let layouts and repaints settle
        const QRect windowArea = window->geometry();
        QRect canvas = windowArea;
        QList<QDialog*> open;
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (dialog->isVisible() && dialog->isWindow()) {
                open.append(dialog);
                canvas |= dialog->geometry().adjusted(-1, -25, 5, 5);
            }
        }
        const QRect page(canvas.right() + 17, canvas.top(), beside.width(), beside.height());
        if (!beside.isNull())
            canvas |= page.adjusted(0, 0, 16, 0);
        QPixmap shot(canvas.size());
        shot.fill(QColor(0x5a, 0x6b, 0x7d));
        QPainter painter(&shot);
        painter.drawPixmap(windowArea.topLeft() - canvas.topLeft(), window->grab());
        for (QDialog* dialog : open) {
            const QPoint at = dialog->geometry().topLeft() - canvas.topLeft();
            const QRect frame(at.x() - 1, at.y() - 25, dialog->width() + 2, dialog->height() + 26);
            painter.fillRect(frame.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 40));
            painter.fillRect(frame, QColor(0x3c, 0x4a, 0x5c));
            painter.setPen(Qt::white);
            painter.drawText(QRect(frame.x() + 8, frame.y(), frame.width() - 16, 25), Qt::AlignVCenter,
                             dialog->windowTitle());
            painter.drawPixmap(at, dialog->grab());
        }
        if (!beside.isNull()) {
            painter.drawImage(page.topLeft() - canvas.topLeft(), beside);
            painter.setPen(Qt::black);
            painter.drawRect(QRect(page.topLeft() - canvas.topLeft(), page.size()).adjusted(0, 0, -1, -1));
        }
        painter.end();
        EXPECT_TRUE(shot.save(QDir(screenshotDir).filePath(name)));
    }

    // -- the story, step by step --

    void StartTheProgram();
    void RegisterTheFirstAdministrator();
    void LogInAsTheAdministrator();
    void RegisterAMemberWithAPhotograph();
    void EnterTheOrganisationsDetails();
    void RecordAShare();
    void PrintTheSharesStatement();
    void ExportTheSharesRegister();
    void AddAClerk();
    void LogOutAndLogInAsTheClerk();
    void CheckTheWorkingFolder();

    QTemporaryDir workDir;  // the program's working folder
    QTemporaryDir pictures; // the person's own pictures, chosen in the file dialogs
    QString previousDir, screenshotDir;
    DialogLog dialogLog;
    QPointer<QMainWindow> window;
    Member member; // as stored once registered
};

void FirstSession::StartTheProgram()
{
    // As the entry point starts, with this process's own database on the test server.
    ResetClientForTesting();
    window = StartMainWindow(TestDatabaseUri());
    ASSERT_NE(Client(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kPatience));
    QApplication::setActiveWindow(window);

    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kivora Finance"));
    EXPECT_EQ(window->size(), QSize(600, 500));
    EXPECT_NE(Child<QWidget>(Content(), QStringLiteral("loginView")), nullptr);
    ExpectSeen({});
    EXPECT_TRUE(GetAllUsers(nullptr).empty());

    // The person makes the window larger before doing anything.
    window->resize(1000, 700);
}

void FirstSession::RegisterTheFirstAdministrator()
{
    Click(Content(), QStringLiteral("Register"));
    ASSERT_NE(Child<QWidget>(Content(), QStringLiteral("registerView")), nullptr);
    // Nobody is an administrator yet, so that role is still on offer.
    auto* role = Visible<QComboBox>(Content(), QStringLiteral("role"));
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(Options(role), (QStringList{"Admin", "User"}));
    EXPECT_EQ(role->currentText(), QStringLiteral("User"));

    Type(Content(), QStringLiteral("fullname"), kAdministrator.fullName);
    Type(Content(), QStringLiteral("username"), kAdministrator.username);
    Type(Content(), QStringLiteral("phone"), kAdministrator.phone);
    Type(Content(), QStringLiteral("password"), kAdministrator.password);
    Choose(Content(), QStringLiteral("role"), QStringLiteral("Admin"));
    Screenshot(QStringLiteral("journey-01-register.png"));
    Click(Content(), QStringLiteral("Register"));

    ExpectSeen({"Registration Successful: Please login, " + kAdministrator.username});
    Acknowledge(QStringLiteral("Registration Successful"), "Please login, " + kAdministrator.username);
    EXPECT_NE(Child<QWidget>(Content(), QStringLiteral("loginView")), nullptr) << "back on the login screen";

    const std::vector<User> users = GetAllUsers(nullptr);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].Username, kAdministrator.username.toStdString());
    EXPECT_EQ(users[0].FullName, kAdministrator.fullName.toStdString());
    EXPECT_EQ(users[0].Phone, kAdministrator.phone.toStdString());
    EXPECT_EQ(users[0].Role, "Admin");
    EXPECT_NE(users[0].Password, kAdministrator.password.toStdString()) << "passwords are stored hashed";
    EXPECT_TRUE(QString::fromStdString(users[0].Password).startsWith(QStringLiteral("$2")));
}

void FirstSession::LogInAsTheAdministrator()
{
    Type(Content(), QStringLiteral("username"), kAdministrator.username);
    Type(Content(), QStringLiteral("password"), kAdministrator.password);
    Click(Content(), QStringLiteral("Login"));

    // An administrator lands on the dashboard of an empty co-operative.
    ExpectSeen({"Login Successful: Welcome, " + kAdministrator.username});
    EXPECT_EQ(PageTitle(), QStringLiteral("Dashboard"));
    // The counts are read in the background and fill in as they come.
    QStringList counts;
    WaitUntil(
        [&] {
            counts.clear();
            for (auto* value : Content()->findChildren<QLabel*>(QStringLiteral("statValue")))
                counts.append(value->text());
            return counts == QStringList{"0", "0", "0"};
        },
        kPatience);
    EXPECT_EQ(counts, (QStringList{"0", "0", "0"}));
    EXPECT_EQ(SidebarSections(), (QStringList{"Admin", "Details", "Contributions", "Loans", "Reports", "Enquiry"}));
    Screenshot(QStringLiteral("journey-02-login.png"));
    Acknowledge(QStringLiteral("Login Successful"), "Welcome, " + kAdministrator.username);
    EXPECT_EQ(GetUserByID(CurrentUserID, nullptr).Username, kAdministrator.username.toStdString());
}

void FirstSession::RegisterAMemberWithAPhotograph()
{
    const QString photograph = pictures.filePath(QStringLiteral("grace-passport.jpg"));
    const QImage photo = PassportPhotograph();
    ASSERT_TRUE(photo.save(photograph, "JPEG"));

    Open(QStringLiteral("Details"), QStringLiteral("Members"));
    ExpectSeen({"Loading Members"});
    EXPECT_EQ(PageTitle(), QStringLiteral("Members"));
    EXPECT_TRUE(Visible<QLabel>(Content(), QStringLiteral("noResultsLabel")));

    Click(Content(), QStringLiteral("addButton"));
    ExpectSeen({"Member Form"});
    QDialog* wizard = Dialog(QStringLiteral("Member Form"));
    ASSERT_NE(wizard, nullptr);
    auto* step = Child<QLabel>(wizard, QStringLiteral("stepLabel"));
    ASSERT_NE(step, nullptr);

    EXPECT_EQ(step->text(), QStringLiteral("Step 1 of 5"));
    Type(wizard, QStringLiteral("fullName"), QStringLiteral("Grace Wanjiku"));
    Choose(wizard, QStringLiteral("gender"), QStringLiteral("Female"));
    Type(wizard, QStringLiteral("dateOfBirth"), QStringLiteral("12-04-1988"));
    Choose(wizard, QStringLiteral("maritalStatus"), QStringLiteral("Married"));
    Type(wizard, QStringLiteral("kraPin"), QStringLiteral("A012345678Z"));
    ASSERT_TRUE(PressButton(wizard, QStringLiteral("Next")));

    EXPECT_EQ(step->text(), QStringLiteral("Step 2 of 5"));
    Type(wizard, QStringLiteral("occupation"), QStringLiteral("Teacher"));
    Choose(wizard, QStringLiteral("employmentType"), QStringLiteral("Salaried"));
    Type(wizard, QStringLiteral("employer"), QStringLiteral("TSC"));
    Type(wizard, QStringLiteral("idNumber"), QStringLiteral("23456789"));
    dialogs::SetNextFileOpenAnswer(photograph); // the person picks the photograph in the file dialog
    Click(wizard, QStringLiteral("selectPassport"));
    auto* preview = Visible<QWidget>(wizard, QStringLiteral("passportPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->property("picture").value<QImage>().size(), photo.size());
    Screenshot(QStringLiteral("journey-03-member.png"));
    ASSERT_TRUE(PressButton(wizard, QStringLiteral("Next")));

    EXPECT_EQ(step->text(), QStringLiteral("Step 3 of 5"));
    Type(wizard, QStringLiteral("phone"), QStringLiteral("+254712000101"));
    Type(wizard, QStringLiteral("email"), QStringLiteral("grace.wanjiku@example.co.ke"));
    Type(wizard, QStringLiteral("postal"), QStringLiteral("1100-80300 Voi"));
    Type(wizard, QStringLiteral("citizenship"), QStringLiteral("Kenyan"));
    ASSERT_TRUE(PressButton(wizard, QStringLiteral("Next")));

    EXPECT_EQ(step->text(), QStringLiteral("Step 4 of 5"));
    EXPECT_EQ(Child<QComboBox>(wizard, QStringLiteral("accountType"))->currentText(), QStringLiteral("Savings"));
    Choose(wizard, QStringLiteral("accountType"), QStringLiteral("Shares"));
    Tick(wizard, QStringLiteral("dateOfRegistrationToday"));
    EXPECT_EQ(Child<QLineEdit>(wizard, QStringLiteral("dateOfRegistration"))->text().toStdString(), TodayText());
    Type(wizard, QStringLiteral("branch"), QStringLiteral("Voi"));
    EXPECT_EQ(Child<QComboBox>(wizard, QStringLiteral("accountStatus"))->currentText(), QStringLiteral("Active"));
    ASSERT_TRUE(PressButton(wizard, QStringLiteral("Next")));

    EXPECT_EQ(step->text(), QStringLiteral("Step 5 of 5"));
    Type(wizard, QStringLiteral("kinFullName"), QStringLiteral("John Mwangi"));
    EXPECT_EQ(Child<QComboBox>(wizard, QStringLiteral("kinGender"))->currentText(), QStringLiteral("Male"));
    Type(wizard, QStringLiteral("kinPhone"), QStringLiteral("+254722000202"));
    Choose(wizard, QStringLiteral("kinRelationship"), QStringLiteral("Brother"));
    Type(wizard, QStringLiteral("kinDateOfBirth"), QStringLiteral("03-09-1985"));
    ASSERT_TRUE(PressButton(wizard, QStringLiteral("Submit")));

    ExpectSeen({"Success: Member Added", "Loading Members"});
    WaitForProgress();
    Acknowledge(QStringLiteral("Success"), QStringLiteral("Member Added"));
    Dismiss(QStringLiteral("Member Form"), QStringLiteral("Cancel"));
    ExpectNoDialogOpen();
    EXPECT_EQ(Lines(QStringLiteral("memberList")), (QList<QStringList>{{"Grace Wanjiku", "000001", "Teacher", "0", "0"}}));

    // What was stored: every field as entered, the first account number, the photograph's copy.
    const std::vector<Member> members = GetAllMembers(nullptr);
    ASSERT_EQ(members.size(), 1u);
    member = members[0];
    const Personal& p = member.Personal;
    EXPECT_EQ(std::tie(p.FullName, p.Gender, p.DateOfBirth, p.MaritalStatus, p.KraPin),
              std::make_tuple("Grace Wanjiku", "Female", "12-04-1988", "Married", "A012345678Z"));
    EXPECT_EQ(std::tie(p.Occupation, p.EmploymentType, p.Employer, p.IdNumber),
              std::make_tuple("Teacher", "Salaried", "TSC", "23456789"));
    const Contact& c = member.Contact;
    EXPECT_EQ(std::tie(c.Phone, c.Email, c.Postal, c.Citizenship),
              std::make_tuple("+254712000101", "grace.wanjiku@example.co.ke", "1100-80300 Voi", "Kenyan"));
    const Account& a = member.Account;
    EXPECT_EQ(std::tie(a.AccountNumber, a.AccountType, a.DateOfRegistration, a.Branch, a.Status),
              std::make_tuple("000001", "Shares", TodayText(), "Voi", "Active"));
    const NextOfKin& k = member.NextOfKin;
    EXPECT_EQ(std::tie(k.FullName, k.Gender, k.Phone, k.Relationship, k.DateOfBirth),
              std::make_tuple("John Mwangi", "Male", "+254722000202", "Brother", "03-09-1985"));
    EXPECT_FALSE(member.CreatedAt.IsZero());

    // The photograph is copied into uploads under the member's KRA PIN and the second it was stored.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^uploads/A012345678Z_\\d+\\.jpg$"))
                    .match(QString::fromStdString(p.Passport))
                    .hasMatch())
        << p.Passport;
    QImageReader copy(QString::fromStdString(p.Passport));
    EXPECT_EQ(copy.format(), QByteArray("jpeg"));
    EXPECT_EQ(copy.read().size(), photo.size());

    // The account-number sequence remembers the number just issued.
    const QJsonDocument sequence = QJsonDocument::fromJson(ReadAll(AccountSequenceFile));
    EXPECT_EQ(sequence.object(), (QJsonObject{{"last_account_number", "000001"}}));

    const std::vector<Log> logs = GetAllLogs(nullptr);
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const Log& log) {
        return log.Title == "Member Adding" && log.User == "Mary Wambui" && log.Status == "SUCCESS";
    }));
}

void FirstSession::EnterTheOrganisationsDetails()
{
    const QString logo = pictures.filePath(QStringLiteral("kivora-logo.png"));
    ASSERT_TRUE(QFile::copy(kSourceLogo, logo)) << kSourceLogo.toStdString();

    Open(QStringLiteral("Admin"), QStringLiteral("Parameters"));
    ExpectSeen({"Loading Details"});
    EXPECT_EQ(PageTitle(), QStringLiteral("Parameters"));
    EXPECT_TRUE(Visible<QLabel>(Content(), QStringLiteral("noResultsLabel")));

    Click(Content(), QStringLiteral("addButton"));
    ExpectSeen({"Details Form"});
    QDialog* form = Dialog(QStringLiteral("Details Form"));
    ASSERT_NE(form, nullptr);
    Type(form, QStringLiteral("name"), kSacco.name);
    Type(form, QStringLiteral("email"), kSacco.email);
    Type(form, QStringLiteral("phone"), kSacco.phone);
    Type(form, QStringLiteral("address"), kSacco.address);
    Type(form, QStringLiteral("website"), kSacco.website);
    Type(form, QStringLiteral("motto"), kSacco.motto);
    dialogs::SetNextFileOpenAnswer(logo);
    Click(form, QStringLiteral("selectLogo"));
    EXPECT_NE(Visible<QWidget>(form, QStringLiteral("picture")), nullptr) << "the chosen logo is previewed";
    Screenshot(QStringLiteral("journey-04-organisation.png"));
    Click(form, QStringLiteral("submit"));

    ExpectSeen({"Success: Details Added", "Loading Details"});
    WaitForProgress();
    Acknowledge(QStringLiteral("Success"), QStringLiteral("Details Added"));
    Dismiss(QStringLiteral("Details Form"), QStringLiteral("Cancel"));
    ExpectNoDialogOpen();
    EXPECT_EQ(Lines(QStringLiteral("parametersList")),
              (QList<QStringList>{{kSacco.name, kSacco.email, kSacco.phone, kSacco.motto, kSacco.address}}));
    // There is only ever one set of details: adding is over.
    EXPECT_FALSE(Child<QAbstractButton>(Content(), QStringLiteral("addButton"))->isEnabled());

    const std::vector<Parameters> stored = GetParameters(nullptr);
    ASSERT_EQ(stored.size(), 1u);
    const Parameters& details = stored[0];
    EXPECT_EQ(std::tie(details.Name, details.Email, details.Phone, details.Address, details.Website, details.Motto),
              std::make_tuple(kSacco.name.toStdString(), kSacco.email.toStdString(), kSacco.phone.toStdString(),
                              kSacco.address.toStdString(), kSacco.website.toStdString(),
                              kSacco.motto.toStdString()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^uploads/details/Kivora Sacco_\\d+\\.png$"))
                    .match(QString::fromStdString(details.Logo))
                    .hasMatch())
        << details.Logo;
    QImageReader copy(QString::fromStdString(details.Logo));
    EXPECT_EQ(copy.format(), QByteArray("png"));
    EXPECT_EQ(copy.read().size(), QImage(kSourceLogo).size());
}

void FirstSession::RecordAShare()
{
    Open(QStringLiteral("Contributions"), QStringLiteral("Shares"));
    ExpectSeen({"Loading Shares"});
    EXPECT_EQ(PageTitle(), QStringLiteral("Shares"));

    Click(Content(), QStringLiteral("addButton"));
    ExpectSeen({"Shares Form"});
    QDialog* form = Dialog(QStringLiteral("Shares Form"));
    ASSERT_NE(form, nullptr);
    // Members with a shares account are offered; choosing one fills in their details.
    // Each told apart from members of the same name by account and ID number.
    EXPECT_EQ(Options(Child<QComboBox>(form, QStringLiteral("member"))),
              QStringList{QStringLiteral("Grace Wanjiku \u00b7 000001 \u00b7 23456789")});
    Choose(form, QStringLiteral("member"), QStringLiteral("Grace Wanjiku"));
    QStringList filledIn;
    for (const char* name : {"phone", "idNumber", "accountNumber", "accountType"})
        filledIn.append(Child<QLineEdit>(form, QString::fromLatin1(name))->text());
    EXPECT_EQ(filledIn, (QStringList{"+254712000101", "23456789", "000001", "Shares"}));
    Type(form, QStringLiteral("amount"), QStringLiteral("5000"));
    Type(form, QStringLiteral("dateOfPayment"), QStringLiteral("05-03-2024"));
    Screenshot(QStringLiteral("journey-05-share.png"));
    Click(form, QStringLiteral("submit"));

    ExpectSeen({"Shares Registration:  Share is added", "Loading Shares"});
    WaitForProgress();
    Acknowledge(QStringLiteral("Shares Registration"), QStringLiteral(" Share is added"));
    Dismiss(QStringLiteral("Shares Form"), QStringLiteral("Cancel"));
    ExpectNoDialogOpen();
    EXPECT_EQ(Lines(QStringLiteral("shareList")),
              (QList<QStringList>{{"Grace Wanjiku", "23456789", "000001", "5000", "05-03-2024"}}));

    const std::vector<Share> shares = GetAllShares(nullptr);
    ASSERT_EQ(shares.size(), 1u);
    const Share& share = shares[0];
    EXPECT_EQ(share.MemberId, member.ID);
    EXPECT_EQ(std::tie(share.Member, share.Phone, share.IdNumber, share.AccountNumber, share.AccountType),
              std::make_tuple("Grace Wanjiku", "+254712000101", "23456789", "000001", "Shares"));
    EXPECT_EQ(share.Amount, 5000);
    EXPECT_EQ(share.DateOfPayment, DateTime::FromCivil(2024, 3, 5));
    EXPECT_FALSE(share.CreatedAt.IsZero());
}

void FirstSession::PrintTheSharesStatement()
{
    Click(Content(), QStringLiteral("statementButton"));
    ExpectSeen({"Generate Shares Statement"});
    QDialog* dialog = Dialog(QStringLiteral("Generate Shares Statement"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Options(Child<QComboBox>(dialog, QStringLiteral("member"))),
              QStringList{QStringLiteral("Grace Wanjiku \u00b7 000001 \u00b7 23456789")});
    Choose(dialog, QStringLiteral("member"), QStringLiteral("Grace Wanjiku"));
    ASSERT_TRUE(PressButton(dialog, QStringLiteral("Generate")));

    // The statement is written in the background; its dialog comes when the file is there.
    ExpectSeen({"Success: Shares Statement Generated!"});
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Success")) != nullptr; }, kPatience));

    const QStringList statements = QDir(QStringLiteral("reports/shares")).entryList(QDir::Files);
    ASSERT_EQ(statements.size(), 1) << statements.join(", ").toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Grace Wanjiku_shares_statement_\\d{8}_\\d{6}\\.pdf$"))
                    .match(statements[0])
                    .hasMatch())
        << statements[0].toStdString();
    const QString pdf = QDir(QStringLiteral("reports/shares")).absoluteFilePath(statements[0]);

    if (!screenshotDir.isEmpty()) {
        // The printed page beside the window, drawn as high as the window.
        const QString prefix = pictures.filePath(QStringLiteral("statement"));
        OutputOf(QStringLiteral("pdftoppm"), {"-png", "-singlefile", "-scale-to", QString::number(window->height()),
                                              pdf, prefix});
        const QImage printed(prefix + QStringLiteral(".png"));
        EXPECT_FALSE(printed.isNull());
        Screenshot(QStringLiteral("journey-06-statement.png"), printed);
    }
    Acknowledge(QStringLiteral("Success"), QStringLiteral("Shares Statement Generated!"));
    ExpectNoDialogOpen();

    // What the printed page says, top to bottom: letterhead, title, member, the share, the total.
    const QString text = OutputOf(QStringLiteral("pdftotext"), {"-layout", pdf, "-"}).simplified();
    QStringList expectedInOrder{kSacco.name,
                                kSacco.address,
                                "Email: " + kSacco.email + " | Phone: " + kSacco.phone,
                                "SHARES STATEMENT",
                                "Member Name: Grace Wanjiku",
                                "Member ID: 23456789",
                                "Member Account: 000001",
                                "Phone: +254712000101",
                                "Date of Payment Amount (KES)",
                                "05-03-2024 5000.00",
                                "TOTAL 5000.00",
                                "Generated on: ",
                                "Page 1 of 1"};
    qsizetype from = 0;
    for (const QString& expected : expectedInOrder) {
        const qsizetype at = text.indexOf(expected, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << expected.toStdString() << "\nin: " << text.toStdString();
        if (at >= 0)
            from = at + expected.size();
    }
    // The organisation's logo heads the page: the one picture on it (its transparency aside).
    const QString list = OutputOf(QStringLiteral("pdfimages"), {"-list", pdf});
    qsizetype embedded = 0;
    for (const QString& line : list.split('\n', Qt::SkipEmptyParts).mid(2))
        embedded += line.simplified().section(' ', 2, 2) == QStringLiteral("image") ? 1 : 0;
    EXPECT_EQ(embedded, 1) << list.toStdString();
}

void FirstSession::ExportTheSharesRegister()
{
    Click(Content(), QStringLiteral("exportButton"));
    ExpectSeen({"Exporting Shares", "Export Successful: Shares have been exported to shares.csv"});
    WaitForProgress();
    Screenshot(QStringLiteral("journey-07-export.png"));
    Acknowledge(QStringLiteral("Export Successful"), QStringLiteral("Shares have been exported to shares.csv"));
    ExpectNoDialogOpen();

    // The header line ends with an empty sixth title; the one share is the one row.
    EXPECT_EQ(ReadAll(QStringLiteral("shares.csv")), QByteArray("Member,A/C No.,A/C Type,Phone,ID No,\n"
                                                                "Grace Wanjiku,000001,Shares,+254712000101,23456789\n"));
}

void FirstSession::AddAClerk()
{
    Open(QStringLiteral("Admin"), QStringLiteral("Users"));
    ExpectSeen({"Loading Users"});
    EXPECT_EQ(PageTitle(), QStringLiteral("Users"));
    EXPECT_EQ(Lines(QStringLiteral("userList")),
              (QList<QStringList>{{kAdministrator.fullName, kAdministrator.username, "Admin", kAdministrator.phone}}));

    Click(Content(), QStringLiteral("addButton"));
    ExpectSeen({"User Form"});
    QDialog* form = Dialog(QStringLiteral("User Form"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Child<QComboBox>(form, QStringLiteral("role"))->currentText(), QStringLiteral("User"));
    Type(form, QStringLiteral("fullName"), kClerk.fullName);
    Type(form, QStringLiteral("username"), kClerk.username);
    Type(form, QStringLiteral("phone"), kClerk.phone);
    Type(form, QStringLiteral("password"), kClerk.password);
    Screenshot(QStringLiteral("journey-08-user.png"));
    Click(form, QStringLiteral("submit"));

    ExpectSeen({"Registration Successful: " + kClerk.username + " is added", "Loading Users"});
    WaitForProgress();
    Acknowledge(QStringLiteral("Registration Successful"), kClerk.username + " is added");
    Dismiss(QStringLiteral("User Form"), QStringLiteral("Cancel"));
    ExpectNoDialogOpen();
    QList<QStringList> lines = Lines(QStringLiteral("userList"));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QList<QStringList>{{kAdministrator.fullName, kAdministrator.username, "Admin", kAdministrator.phone},
                                         {kClerk.fullName, kClerk.username, "User", kClerk.phone}}));

    const std::vector<User> users = GetAllUsers(nullptr);
    ASSERT_EQ(users.size(), 2u);
    const auto clerk = std::find_if(users.begin(), users.end(),
                                    [](const User& u) { return u.Username == kClerk.username.toStdString(); });
    ASSERT_NE(clerk, users.end());
    EXPECT_EQ(std::tie(clerk->FullName, clerk->Phone, clerk->Role),
              std::make_tuple(kClerk.fullName.toStdString(), kClerk.phone.toStdString(), "User"));
    EXPECT_NE(clerk->Password, kClerk.password.toStdString());
}

void FirstSession::LogOutAndLogInAsTheClerk()
{
    Click(Content(), QStringLiteral("Logout"));
    ASSERT_NE(Child<QWidget>(Content(), QStringLiteral("loginView")), nullptr);
    EXPECT_TRUE(CurrentUserID.IsZero());
    ExpectSeen({});

    Type(Content(), QStringLiteral("username"), kClerk.username);
    Type(Content(), QStringLiteral("password"), kClerk.password);
    Click(Content(), QStringLiteral("Login"));

    // Anyone but an administrator lands on the members list, without the administrator's screens.
    ExpectSeen({"Loading Members", "Login Successful: Welcome, " + kClerk.username});
    WaitForProgress();
    Acknowledge(QStringLiteral("Login Successful"), "Welcome, " + kClerk.username);
    ExpectNoDialogOpen();
    EXPECT_EQ(PageTitle(), QStringLiteral("Members"));
    EXPECT_EQ(SidebarSections(), (QStringList{"Details", "Contributions", "Loans", "Reports", "Enquiry"}));
    EXPECT_EQ(Child<QWidget>(Content(), QStringLiteral("Dashboard")), nullptr);
    EXPECT_EQ(Lines(QStringLiteral("memberList")), (QList<QStringList>{{"Grace Wanjiku", "000001", "Teacher", "0", "5000"}}));
    Click(Content(), QStringLiteral("accordion:Contributions"));
    Screenshot(QStringLiteral("journey-09-clerk.png"));
    EXPECT_EQ(GetUserByID(CurrentUserID, nullptr).Username, kClerk.username.toStdString());

    // The activity log tells the session: who came, who was added, who left.
    std::vector<Log> logs = GetAllLogs(nullptr);
    std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) { return a.ID.Hex() < b.ID.Hex(); });
    QStringList told;
    for (const Log& log : logs)
        told.append(QString::fromStdString(log.Title + " | " + log.User + " | " + log.Action + " | " + log.Status));
    EXPECT_EQ(told, (QStringList{"User Login | Mary Wambui | Login Successfull | SUCCESS",
                                 "Member Adding | Mary Wambui | Member Added Successfylly | SUCCESS",
                                 "User Logout | Mary Wambui | User Logged Out | SUCCESS",
                                 "User Login | Tom Mutua | Login Successfull | SUCCESS"}));
}

// Everything the session wrote is in the working folder, and nothing else is.
void FirstSession::CheckTheWorkingFolder()
{
    const QStringList files = FilesUnder(QDir::currentPath());
    const QStringList patterns{
        "^account_seq\\.json$",
        "^reports/shares/Grace Wanjiku_shares_statement_\\d{8}_\\d{6}\\.pdf$",
        "^shares\\.csv$",
        "^uploads/A012345678Z_\\d+\\.jpg$",
        "^uploads/details/Kivora Sacco_\\d+\\.png$",
    };
    ASSERT_EQ(files.size(), patterns.size()) << files.join(", ").toStdString();
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_TRUE(QRegularExpression(patterns[i]).match(files[i]).hasMatch()) << files[i].toStdString();
}

// The organisation's details come after the first member: the logo is kept under uploads/details,
// and the details form makes only that last folder, while "uploads" itself is made by the member
// wizard. In a brand-new working folder the details can therefore not be saved before a member exists.
TEST_F(FirstSession, FromTheFirstAdministratorToAClerksLogin)
{
    ASSERT_NO_FATAL_FAILURE(StartTheProgram());
    ASSERT_NO_FATAL_FAILURE(RegisterTheFirstAdministrator());
    ASSERT_NO_FATAL_FAILURE(LogInAsTheAdministrator());
    ASSERT_NO_FATAL_FAILURE(RegisterAMemberWithAPhotograph());
    ASSERT_NO_FATAL_FAILURE(EnterTheOrganisationsDetails());
    ASSERT_NO_FATAL_FAILURE(RecordAShare());
    ASSERT_NO_FATAL_FAILURE(PrintTheSharesStatement());
    ASSERT_NO_FATAL_FAILURE(ExportTheSharesRegister());
    ASSERT_NO_FATAL_FAILURE(AddAClerk());
    ASSERT_NO_FATAL_FAILURE(LogOutAndLogInAsTheClerk());
    ASSERT_NO_FATAL_FAILURE(CheckTheWorkingFolder());
}

} // namespace
} // namespace kivora::testing
