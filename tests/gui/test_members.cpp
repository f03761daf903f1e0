// The member wizards and the details sheet, driven through their widgets against the database:
// steps and buttons, the account-number sequence, passport copies in uploads, log entries.

#include "gui/gui_support.h"

#include "helpers/passportPhoto.h"
#include "helpers/session.h"
#include "models/datetime.h"
#include "utils/collection.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/members.h"
#include "views/navigation.h"
#include "views/registers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace kivora;
using namespace kivora::testing;

namespace {

constexpr std::int64_t kPinnedSeconds = 1709648553; // the clock every test reads
// A relative name, so it resolves inside the working folder that SetUp enters.
const QString kSeqFile = QStringLiteral("account_seq.json");

// The model holds std::string and the widgets QString; test values cross over here as UTF-8.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// One flat colour without an alpha channel, so a single pixel is enough to recognise the picture
// after it has been copied.
QImage Picture(const QColor& color, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A file that cannot be opened reads as empty, the same as an empty file. Callers that need to
// tell the two apart have to check that the file exists.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString FileText(const QString& path)
{
    return QString::fromUtf8(FileBytes(path));
}

// "png", "jpeg" or "other", from the bytes themselves.
std::string DataFormat(const QString& path)
{
    const QByteArray bytes = FileBytes(path);
    // The hex escape ends at the P, which is no hex digit, so the prefix is one byte followed by
    // the letters PNG.
    if (bytes.startsWith("\x89PNG"))
        return "png";
    if (bytes.startsWith("\xFF\xD8"))
        return "jpeg";
    return "other";
}

// Hidden files are listed too, so a copy whose name begins with a dot cannot escape the counts. A
// missing folder gives an empty list, which lets tests assert that nothing was copied before the
// folder exists.
QStringList Uploads()
{
    return QDir(QStringLiteral("uploads")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Joins with a forward slash, because the stored Passport value is compared as text and not as a
// file system path.
std::string UploadPath(const std::string& name)
{
    return std::string("uploads/") + name;
}

// The contents of a panel, top to bottom: labels by their text, fields in brackets, boxes in parentheses.
QStringList Outline(QLayout* layout);

// Works with Outline by mutual recursion: a widget laid out as a horizontal row is described by
// the outline of its layout. The specific widget types are tried first, and a widget that matches
// nothing yields a "[?name]" marker, so an unexpected one shows up in the comparison instead of
// vanishing.
QString Describe(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    // The placeholder comes first and the text only when there is some: an occupation field
    // holding Farmer gives "[entry Teacher = Farmer]", an empty one "[entry Teacher]".
    if (auto* entry = qobject_cast<QLineEdit*>(widget))
        return "[entry " + entry->placeholderText() + (entry->text().isEmpty() ? "" : " = " + entry->text()) + "]";
    // An index below zero means nothing is chosen and gives a bare "[chooser]".
    if (auto* chooser = qobject_cast<QComboBox*>(widget))
        return "[chooser" + (chooser->currentIndex() < 0 ? QString() : " " + chooser->currentText()) + "]";
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        return "[check " + box->text() + (box->isChecked() ? " ticked" : "") + "]";
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return "[button " + button->text() + "]";
    if (widget->objectName() == QStringLiteral("imageContainer"))
        return "[preview]";
    if (qobject_cast<QHBoxLayout*>(widget->layout()))
        return "(" + Outline(widget->layout()).join(" | ") + ")";
    return "[?" + widget->objectName() + "]";
}

// A null layout gives an empty list. Items that are neither widget nor layout, such as spacers and
// stretches, are left out, so spacing can change without breaking the expected outlines. A row
// inside a row comes out in double parentheses, as the Relationship line of the registration form
// does.
QStringList Outline(QLayout* layout)
{
    QStringList items;
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget())
            items.append(Describe(item->widget()));
        else if (item->layout())
            items.append("(" + Outline(item->layout()).join(" | ") + ")");
    }
    return items;
}

// The assertion on the dialog leaves only this helper, so the calling test goes on after a missing
// message. Pressing OK matters to the callers: a message left open could be found by the next
// search for the same title.
void ExpectMessage(const QString& title, const QString& text)
{
    QDialog* dialog = FindDialog(title);
    ASSERT_NE(dialog, nullptr) << "no dialog titled " << title.toStdString();
    EXPECT_EQ(DialogText(dialog).toStdString(), text.toStdString());
    // The button press is not checked here; a message that stayed open would show up in later
    // searches by title.
    PressButton(dialog, QStringLiteral("OK"));
    ProcessEvents();
}

// Searches by title for the four kinds of message that ExpectMessage and the error checks look
// for. The "Already Registered" question is not among them and needs its own check.
void ExpectNoMessages()
{
    for (const char* title : {"Error", "Success", "Member", "Member Register"})
        EXPECT_EQ(FindDialog(QString::fromLatin1(title)), nullptr) << title;
}

// Keeps only the four texts of a log entry, so a whole log can be compared in one expression
// without the stored entry's other fields getting in the way.
struct LogLine
{
    std::string user, title, action, status;
    bool operator==(const LogLine&) const = default;
};

// The lines keep the order in which the store returns them. The expected lists in these tests hold
// one entry at most, so they do not depend on that order.
std::vector<LogLine> Logs()
{
    std::vector<LogLine> lines;
    for (const Log& log : GetAllLogs(nullptr))
        lines.push_back({log.User, log.Title, log.Action, log.Status});
    return lines;
}

// Each test opens a wizard or sheet, works it through its named widgets and then checks the
// database, the uploads folder, the sequence file and the log. The static helpers find fields by
// object name and can write to steps that are not showing, but buttons have to be reachable, so
// ChoosePassport and Submit first move to the right step. SetUp supplies the folders, the logo,
// the fixed clock and the signed-in clerk that the expected values are built on.
class MemberWizardTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A fatal failure in the base class only returns from the base SetUp, so it has to be
        // asked for here before anything else is built on it.
        if (HasFatalFailure())
            return;
        // Has to come before the folders below, because they and the uploads folder are addressed
        // by relative paths.
        ASSERT_TRUE(EnterWorkingFolder());
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("assets")));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("pictures")));
        ASSERT_TRUE(logo.save(QStringLiteral("assets/logo.png"), "PNG"));
        // With the clock held still, time stamps can be compared for equality and upload names
        // predicted to the second. It also makes two copies in one test fall into the same second,
        // which is how the name clash cases come about.
        SetClockForTesting([] { return std::chrono::system_clock::from_time_t(kPinnedSeconds); });

        User clerk;
        clerk.ID = ObjectId::New();
        clerk.Username = "clerk";
        clerk.FullName = "Jane Clerk";
        clerk.Role = "User";
        ASSERT_TRUE(store::Insert(clerk).has_value());
        // The log entries take their user from this ID, which is why the expected ones name Jane
        // Clerk.
        CurrentUserID = clerk.ID;
    }

    // The format is passed apart from the name, so a file's extension and its contents can
    // disagree, as with PNG data in "png-inside.jpg". The picture is 40 by 20, the size the copy
    // test looks for, and the returned path is absolute.
    std::string WritePicture(const QString& name, const char* format, const QColor& color = Qt::red)
    {
        const QString path = QStringLiteral("pictures/") + name;
        EXPECT_TRUE(Picture(color, 40, 20).save(path, format));
        return QFileInfo(path).absoluteFilePath().toStdString();
    }

    // The callback adds to the fixture's counter, which is how tests see whether a save asked for
    // a reload. A missing form is recorded here without stopping the test, so callers must check
    // the result for null before using it.
    QDialog* OpenRegistration()
    {
        showAddMemberForm(window, [this] { ++reloads; });
        ProcessEvents();
        QDialog* form = FindDialog(QStringLiteral("Member Form"));
        EXPECT_NE(form, nullptr);
        return form;
    }
    // Takes the member as given and stores nothing. A test that expects the update to succeed has
    // to add the member first; one test leaves that out on purpose to make the update fail.
    QDialog* OpenEdit(const Member& member)
    {
        showEditMemberForm(window, member, [this] { ++reloads; });
        ProcessEvents();
        QDialog* form = FindDialog(QStringLiteral("Member Form"));
        EXPECT_NE(form, nullptr);
        return form;
    }

    // Returns the whole label, such as "Step 2 of 5"; GoToStep reads the current step out of it.
    // The label is used without a null check, so the form must be open.
    static QString Step(QDialog* form) { return Child<QLabel>(form, QStringLiteral("stepLabel"))->text(); }
    // Sets the text directly, so it also works for fields on steps that are not showing and
    // replaces whatever was there. Qt does not emit textEdited for this, only textChanged; the
    // tests that depend on real typing send key clicks instead.
    static void Type(QDialog* form, const char* name, const std::string& text)
    {
        auto* entry = Child<QLineEdit>(form, QString::fromLatin1(name));
        ASSERT_NE(entry, nullptr) << name;
        entry->setText(Q(text));
    }
    // The option has to match an entry exactly, including upper and lower case. One that is not
    // offered gives index -1 and fails the assertion, where setting it would have emptied the
    // chooser.
    static void Choose(QDialog* form, const char* name, const QString& option)
    {
        auto* chooser = Child<QComboBox>(form, QString::fromLatin1(name));
        ASSERT_NE(chooser, nullptr) << name;
        const int index = chooser->findText(option);
        ASSERT_GE(index, 0) << option.toStdString();
        chooser->setCurrentIndex(index);
    }
    static void GoToStep(QDialog* form, int step)
    {
        // The space after the number makes the match exact, so "Step 1 " would not match "Step 10
        // of 12". The limit of ten presses ends the loop if the buttons stop having any effect,
        // and the assertion after the loop then reports it.
        for (int guard = 0; guard < 10 && !Step(form).startsWith(QStringLiteral("Step %1 ").arg(step)); ++guard) {
            // Character 5 of "Step 3 of 5" is the 3. A single digit is read, so this holds for
            // wizards of up to nine steps.
            const bool forward = Step(form).mid(5, 1).toInt() < step;
            ASSERT_TRUE(PressButton(form, forward ? QStringLiteral("Next") : QStringLiteral("Back")));
        }
        ASSERT_TRUE(Step(form).startsWith(QStringLiteral("Step %1 ").arg(step)));
    }
    // Answers the file dialog that "Select Passport" opens (on step 2).
    static void ChoosePassport(QDialog* form, const std::string& path)
    {
        GoToStep(form, 2);
        // The answer has to be in place before the button is pressed, since the press is what
        // opens the file dialog. The wizard is left on step 2 afterwards.
        dialogs::SetNextFileOpenAnswer(Q(path));
        ASSERT_TRUE(PressButton(form, QStringLiteral("Select Passport")));
        ProcessEvents();
    }
    // The last step is 5 when registering and 4 when editing; "Submit" shows on that step only.
    // Messages that follow are left open for the caller to check and close.
    static void Submit(QDialog* form, int lastStep)
    {
        GoToStep(form, lastStep);
        ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
        ProcessEvents();
    }

    // Fills everything except the photograph and leaves the wizard on the step it was on. Account
    // type, status and relationship differ from the starting Savings, Active and Father, so a
    // choice that was ignored would show up in the stored member.
    static void FillRegistration(QDialog* form, const std::string& fullName, const std::string& kraPin)
    {
        Type(form, "fullName", fullName);
        Choose(form, "gender", "Female");
        Type(form, "dateOfBirth", "14-02-1990");
        Choose(form, "maritalStatus", "Married");
        Type(form, "kraPin", kraPin);
        Type(form, "occupation", "Teacher");
        Choose(form, "employmentType", "Salaried");
        Type(form, "employer", "TSC");
        Type(form, "idNumber", "23456789");
        Type(form, "phone", "0711-222-333");
        Type(form, "email", "mary@example.com");
        Type(form, "postal", "12-80300 Voi");
        Type(form, "citizenship", "Kenyan");
        Choose(form, "accountType", "Shares");
        Type(form, "dateOfRegistration", "01-03-2024");
        Type(form, "branch", "Voi");
        Choose(form, "accountStatus", "Dormant");
        Type(form, "kinFullName", "Peter Wanjiru");
        Choose(form, "kinGender", "Male");
        Type(form, "kinPhone", "0722-000-111");
        Choose(form, "kinRelationship", "Brother");
        Type(form, "kinDateOfBirth", "03-04-1985");
    }

    // Builds the member in memory under a new ID and does not insert it. The totals and the
    // creation time have no field in the wizard, and the account has no step when editing, so the
    // edit tests can show that a save carries them over.
    static Member StoredMember()
    {
        Member member;
        member.ID = ObjectId::New();
        member.TotalShares = 12.5;
        member.TotalSavings = 300;
        member.CreatedAt = DateTime::FromCivil(2023, 1, 2, 3, 4, 5);
        member.UpdatedAt = member.CreatedAt;
        // The values go in by position. The empty fifth one is the passport path, which tests set
        // when they need a stored photograph; the KRA PIN, ID number, occupation, employment type
        // and employer follow it.
        member.Personal = {"John Doe", "Male",   "01-02-1990", "Married",       "",
                           "A123",     "555666", "Farmer",     "Self-Employed", "Self"};
        member.Contact = {"0700-111-222", "john@example.com", "1-80300 Voi", "Kenyan"};
        member.NextOfKin = {"Mary Doe", "Female", "0700-333-444", "Sister", "05-06-1992"};
        member.Account = {"000041", "Savings", "02-01-2023", "Voi", "Active"};
        return member;
    }

    // Kept in memory as well as on disk, so the details test can compare the picture shown with it
    // even though the file is removed in one case.
    QImage logo = Picture(Qt::darkGreen, 30, 30);
    // Counts over the whole test, not per wizard: a second successful save in the same test brings
    // it to 2.
    int reloads = 0;
};

// ---- Steps, buttons and what each step holds -----------------------------------------------------

TEST_F(MemberWizardTest, TheStepsMoveWithBackAndNextAndKeepWhatWasTyped)
{
    // The panels are listed in step order, so step n belongs to panels[n - 1].
    struct Case
    {
        bool registration;
        int steps;
        int width;
        std::vector<QString> panels;
    };
    const Case cases[] = {
        {true, 5, 300, {"personalStep", "employmentStep", "contactStep", "accountStep", "nextOfKinStep"}},
        {false, 4, 250, {"personalStep", "employmentStep", "contactStep", "nextOfKinStep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registration ? "registration" : "editing");
        QDialog* form = c.registration ? OpenRegistration() : OpenEdit(StoredMember());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Child<QWidget>(form, QStringLiteral("memberForm"))->width(), c.width);
        QStringList buttons;
        // "Select Passport" is a push button too. It is told apart by its parent, whose object
        // name ends in "Step", which leaves just the wizard's own row in creation order.
        for (QPushButton* button : form->findChildren<QPushButton*>())
            if (!button->parentWidget()->objectName().endsWith(QStringLiteral("Step")))
                buttons.append(button->text());
        EXPECT_EQ(buttons, (QStringList{"Back", "Next", "Submit", "Cancel"}));

        // Runs on every step in both directions, so a panel or button left in the wrong state on
        // the way back is caught as well as on the way forward.
        const auto check = [&](int step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(Step(form), QStringLiteral("Step %1 of %2").arg(step).arg(c.steps));
            // On step 2 only panels[1] may be visible; any second visible panel fails for its own
            // index.
            for (int i = 0; i < c.steps; ++i)
                EXPECT_EQ(Child<QWidget>(form, c.panels[i])->isVisible(), i + 1 == step) << c.panels[i].toStdString();
            bool backEnabled = false, nextVisible = false, submitVisible = false;
            for (QPushButton* button : form->findChildren<QPushButton*>()) {
                if (button->text() == "Back")
                    backEnabled = button->isEnabled();
                if (button->text() == "Next")
                    nextVisible = button->isVisible();
                if (button->text() == "Submit")
                    submitVisible = button->isVisible();
            }
            EXPECT_EQ(backEnabled, step > 1);
            EXPECT_EQ(nextVisible, step < c.steps);
            EXPECT_EQ(submitVisible, step == c.steps);
        };

        check(1);
        // Real key clicks, which add to the field at the cursor instead of replacing its text.
        // That is why the edit form, opened with "John Doe", ends up holding "John DoeTyped Name".
        QTest::keyClicks(Child<QLineEdit>(form, QStringLiteral("fullName")), QStringLiteral("Typed Name"));
        for (int step = 2; step <= c.steps; ++step) {
            ASSERT_TRUE(PressButton(form, QStringLiteral("Next")));
            check(step);
        }
        EXPECT_FALSE(PressButton(form, QStringLiteral("Next"))); // hidden on the last step
        for (int step = c.steps - 1; step >= 1; --step) {
            ASSERT_TRUE(PressButton(form, QStringLiteral("Back")));
            check(step);
        }
        EXPECT_FALSE(PressButton(form, QStringLiteral("Back"))); // disabled on the first step
        check(1);
        EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("fullName"))->text(),
                  c.registration ? QStringLiteral("Typed Name") : QStringLiteral("John DoeTyped Name"));

        // The form has to be gone before the next round, which looks its own form up by the same
        // title.
        EXPECT_TRUE(PressButton(form, QStringLiteral("Cancel")));
        ProcessEvents();
        EXPECT_EQ(FindDialog(QStringLiteral("Member Form")), nullptr);
    }
    // Both wizards were cancelled after typing, so neither may have stored a member or asked for a
    // reload. The edited member was never inserted, so the count is zero.
    EXPECT_EQ(GetAllMembers(nullptr).size(), 0u);
    EXPECT_EQ(reloads, 0);
}

TEST_F(MemberWizardTest, EachStepHoldsItsHeadingsFieldsAndStartingChoices)
{
    // Taken through the editing case below, where both choosers have to open empty instead of
    // falling back to their first option.
    Member odd = StoredMember();
    odd.Personal.Gender = "male"; // not one of the options: that chooser opens empty
    odd.NextOfKin.Relationship = "Uncle";

    struct Case
    {
        const char* name;
        bool registration;
        std::vector<QStringList> steps;
    };
    // Each inner list is one step as Outline reports it. An empty string is a label without text,
    // here the one ahead of each Today box. Registration puts label and chooser together in a row,
    // in parentheses, while the edit form lists them one after the other.
    const Case cases[] = {
        {"registration",
         true,
         {
             {"Personal Information", "Fullname", "[entry Fname Lname]", "(Gender | [chooser])", "", "[check Today]",
              "Date Of Birth", "[entry dd-mm-yyy]", "(Marital Status | [chooser])", "KRA PIN", "[entry A0000000000]"},
             {"Employment Details", "Occupation", "[entry Teacher]", "(Employment Type | [chooser])", "Employer",
              "[entry kcb]", "ID Number", "[entry 123456789]", "Profile", "[button Select Passport]", "Preview",
              "[preview]"},
             {"Contact Details", "Phone", "[entry 0700-000-000]", "Email", "[entry johndoe@example.com]", "Postal",
              "[entry 1100-80300 Voi]", "Citizenship", "[entry Kenyan]"},
             {"Account Details", "(Account Type | [chooser Savings])", "", "[check Today]", "Date Of Reg",
              "[entry dd-mm-yyy]", "branch", "[entry Voi]", "(Status | [chooser Active])"},
             {"Next Of Kin Details", "Fullname", "[entry Fname Lname]", "(Gender | [chooser Male])", "Phone",
              "[entry 0700-000-000]", "((Relationship | [chooser Father]))", "", "[check Today]", "Date Of Birth",
              "[entry dd-mm-yy]"},
         }},
        {"editing",
         false,
         {
             {"Personal Information", "Fullname", "[entry Fname Lname = John Doe]", "Gender", "[chooser]", "",
              "[check Today]", "Date Of Birth", "[entry dd-mm-yyy = 01-02-1990]", "Marital Status", "[chooser Married]",
              "KRA PIN", "[entry A0000000000 = A123]"},
             {"Employment Details", "Occupation", "[entry Teacher = Farmer]", "Employment Type",
              "[chooser Self-Employed]", "Employer", "[entry kcb = Self]", "ID Number", "[entry 123456789 = 555666]",
              "Profile", "[button Select Passport]", "Preview", "[preview]"},
             {"Contact Details", "Phone", "[entry 0700-000-000 = 0700-111-222]", "Email",
              "[entry johndoe@example.com = john@example.com]", "Postal", "[entry 1100-80300 Voi = 1-80300 Voi]",
              "Citizenship", "[entry Kenyan = Kenyan]"},
             {"Next Of Kin Details", "Fullname", "[entry Fname Lname = Mary Doe]", "Gender", "[chooser Female]",
              "Phone", "[entry 0700-000-000 = 0700-333-444]", "Relationship", "[chooser]", "", "[check Today]",
              "Date Of Birth", "[entry dd-mm-yy = 05-06-1992]"},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* form = c.registration ? OpenRegistration() : OpenEdit(odd);
        ASSERT_NE(form, nullptr);
        auto* container = Child<QWidget>(form, QStringLiteral("stepContainer"));
        ASSERT_NE(container, nullptr);
        for (std::size_t step = 0; step < c.steps.size(); ++step) {
            SCOPED_TRACE(step + 1);
            // The list index counts from 0 and the wizard's steps from 1.
            GoToStep(form, static_cast<int>(step) + 1);
            QWidget* shown = nullptr;
            // Only the direct children are looked at, because the visible widgets inside a panel
            // would otherwise take its place as the one found.
            for (QWidget* panel : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (panel->isVisible())
                    shown = panel;
            ASSERT_NE(shown, nullptr);
            // Joined into one text with a line per item, so a failure prints a readable difference
            // between the two panels.
            EXPECT_EQ(Outline(shown->layout()).join('\n').toStdString(), c.steps[step].join('\n').toStdString());
        }
        for (QComboBox* chooser : form->findChildren<QComboBox*>())
            EXPECT_EQ(chooser->placeholderText(), QStringLiteral("(Select one)"))
                << chooser->objectName().toStdString();
        // The account number is kept out of sight and cannot be typed into.
        auto* number = Child<QLineEdit>(form, QStringLiteral("accountNumber"));
        // The edit form has no account step, so the field must not exist there at all.
        if (c.registration) {
            ASSERT_NE(number, nullptr);
            EXPECT_FALSE(number->isVisible());
            EXPECT_FALSE(number->isEnabled());
        } else {
            EXPECT_EQ(number, nullptr);
        }
        EXPECT_TRUE(PressButton(form, QStringLiteral("Cancel")));
        ProcessEvents();
    }
}

TEST_F(MemberWizardTest, TodayBoxesWriteAndClearTheirDates)
{
    // The three boxes sit on different steps, and the wizard is never moved off the first one:
    // ticking a box in code does not need its panel to be showing.
    QDialog* form = OpenRegistration();
    ASSERT_NE(form, nullptr);
    const std::pair<const char*, const char*> boxes[] = {{"dateOfBirthToday", "dateOfBirth"},
                                                         {"dateOfRegistrationToday", "dateOfRegistration"},
                                                         {"kinDateOfBirthToday", "kinDateOfBirth"}};
    for (const auto& [boxName, entryName] : boxes) {
        SCOPED_TRACE(boxName);
        auto* box = Child<QCheckBox>(form, boxName);
        auto* entry = Child<QLineEdit>(form, entryName);
        ASSERT_TRUE(box && entry);
        EXPECT_FALSE(box->isChecked());
        box->setChecked(true);
        EXPECT_EQ(entry->text().toStdString(), TodayText());
        // Unticking empties the field; it does not bring back an earlier date.
        box->setChecked(false);
        EXPECT_EQ(entry->text(), QString());
    }
}

// ---- Registration ------------------------------------------------------------------------------------

TEST_F(MemberWizardTest, RegistrationStoresTheMemberWithANumberAPhotoCopyAndALogEntry)
{
    // The extension is in capitals on purpose: it must still count as PNG and be kept as written
    // in the copy's name.
    const std::string photo = WritePicture(QStringLiteral("photo.PNG"), "PNG");
    QDialog* form = OpenRegistration();
    ASSERT_NE(form, nullptr);
    FillRegistration(form, "Mary Wanjiru", "A111");
    ChoosePassport(form, photo);
    auto* preview = Child<QWidget>(form, QStringLiteral("passportPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_GE(preview->minimumWidth(), 100);
    EXPECT_GE(preview->minimumHeight(), 100);
    // The chosen picture takes the place of the placeholder, so both must not be present together.
    EXPECT_EQ(Child<QWidget>(form, QStringLiteral("previewPlaceholder")), nullptr);

    Submit(form, 5);
    ExpectMessage("Success", "Member Added");
    EXPECT_EQ(reloads, 1);

    // A registration names its copy after the KRA PIN, then the clock's seconds, then the
    // extension, giving "A111_1709648553.PNG".
    const std::string copy = UploadPath("A111_" + std::to_string(kPinnedSeconds) + ".PNG");
    const std::vector<Member> members = GetAllMembers(nullptr);
    ASSERT_EQ(members.size(), 1u);
    const Member& m = members[0];
    // Comparable for equality with the stored stamps because the clock does not move.
    const DateTime now = NowStamp();
    Member expected;
    // The ID is made during the save and cannot be predicted, so it is copied from the stored
    // member and checked for being set further down. All other fields are compared in one go.
    expected.ID = m.ID;
    expected.CreatedAt = now;
    expected.UpdatedAt = now;
    expected.Personal = {"Mary Wanjiru", "Female",   "14-02-1990", "Married",  copy,
                         "A111",         "23456789", "Teacher",    "Salaried", "TSC"};
    expected.Contact = {"0711-222-333", "mary@example.com", "12-80300 Voi", "Kenyan"};
    expected.NextOfKin = {"Peter Wanjiru", "Male", "0722-000-111", "Brother", "03-04-1985"};
    expected.Account = {"000001", "Shares", "01-03-2024", "Voi", "Dormant"};
    // Compares the whole member, so the totals are covered too: they have to stay at the defaults
    // of a new one.
    EXPECT_EQ(m, expected);
    EXPECT_FALSE(m.ID.IsZero());
    EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("accountNumber"))->text(), QStringLiteral("000001"));

    EXPECT_EQ(DataFormat(Q(copy)), "png");
    EXPECT_EQ(QImage(Q(copy)).pixelColor(0, 0), QColor(Qt::red));
    // The exact text is compared, including line breaks, indentation and the zeros that pad the
    // number to six digits.
    EXPECT_EQ(FileText(kSeqFile), QStringLiteral("{\n  \"last_account_number\": \"000001\"\n}"));
    EXPECT_EQ(Logs(), (std::vector<LogLine>{{"Jane Clerk", "Member Adding", "Member Added Successfylly", "SUCCESS"}}));

    // The wizard stays open as it was; a second press registers another member with the next number,
    // once the clerk has confirmed that the same ID number and KRA PIN are meant, and the copy made in
    // the same second does not overwrite the first one.
    ASSERT_EQ(FindDialog(QStringLiteral("Member Form")), form);
    EXPECT_EQ(Step(form), QStringLiteral("Step 5 of 5"));
    // Nothing was changed since the first save, so the ID number and the KRA PIN both match the
    // member just stored.
    ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
    ProcessEvents();
    QDialog* already = FindDialog(QStringLiteral("Already Registered"));
    ASSERT_NE(already, nullptr);
    EXPECT_EQ(DialogText(already).toStdString(),
              "Mary Wanjiru \u00b7 000001 \u00b7 23456789 has the ID number 23456789 and the KRA PIN A111.\n\n"
              "Register this member anyway?");
    ASSERT_TRUE(PressButton(already, QStringLiteral("Yes")));
    ProcessEvents();
    ExpectMessage("Success", "Member Added");
    EXPECT_EQ(reloads, 2);
    std::vector<std::string> numbers, passports;
    for (const Member& member : GetAllMembers(nullptr)) {
        numbers.push_back(member.Account.AccountNumber);
        passports.push_back(member.Personal.Passport);
    }
    // The store's order is not relied on. Sorted, the plain copy name comes before the one ending
    // in "_1.PNG", because a full stop sorts ahead of an underscore.
    std::sort(numbers.begin(), numbers.end());
    std::sort(passports.begin(), passports.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"000001", "000002"}));
    EXPECT_EQ(passports,
              (std::vector<std::string>{copy, UploadPath("A111_" + std::to_string(kPinnedSeconds) + "_1.PNG")}));
    EXPECT_EQ(Uploads().size(), 2u);
}

TEST_F(MemberWizardTest, TheKeyboardGoesToEachStepsFirstFieldAndEnterAfterASaveRegistersNothing)
{
    const std::string photo = WritePicture(QStringLiteral("photo.png"), "PNG");
    QDialog* form = OpenRegistration();
    ASSERT_NE(form, nullptr);
    FillRegistration(form, "Mary Wanjiru", "A111");
    ChoosePassport(form, photo);
    // ChoosePassport left the wizard on step 2, and the walk with the Enter key has to begin on
    // the first step.
    GoToStep(form, 1);
    auto* fullName = Child<QLineEdit>(form, QStringLiteral("fullName"));
    // Keyboard focus only takes hold in the active window, so the form is activated first and the
    // focus then waited for before keys are sent.
    form->activateWindow();
    fullName->setFocus();
    ASSERT_TRUE(WaitForFocusIn(fullName));

    // Enter in a field is "Next", and the keyboard is in the next step's first field.
    const char* firstFields[] = {"occupation", "phone", "accountType", "kinFullName"};
    // The list of fields begins with step 2, so step 2 checks index 0, "occupation", and step 5
    // checks index 3, "kinFullName".
    for (int step = 2; step <= 5; ++step) {
        SCOPED_TRACE(step);
        PressKey(Qt::Key_Return);
        ASSERT_TRUE(Step(form).startsWith(QStringLiteral("Step %1 ").arg(step)));
        ASSERT_TRUE(WaitForFocusIn(Child<QWidget>(form, QString::fromLatin1(firstFields[step - 2]))));
    }
    PressKey(Qt::Key_Return); // the last step's Enter is "Submit"
    // Waiting for the message to be the active dialog makes sure that the next Enter closes it and
    // does not go to the wizard behind it.
    ASSERT_NE(WaitForActiveDialog(QStringLiteral("Success")), nullptr);
    PressKey(Qt::Key_Return); // closes "Member Added"

    // The keyboard is back in the step's first field, not on "Submit", and Enter on the wizard
    // unchanged since its save registers nobody again.
    ASSERT_TRUE(WaitForFocusIn(Child<QWidget>(form, QStringLiteral("kinFullName"))));
    PressKey(Qt::Key_Return);
    // A second press, so that a save or a question set off by the first one could not pass
    // unnoticed: no dialog may be open afterwards and the member count stays at one.
    PressKey(Qt::Key_Return);
    ProcessEvents();
    EXPECT_EQ(FindDialog(QStringLiteral("Already Registered")), nullptr);
    EXPECT_EQ(FindDialog(QStringLiteral("Success")), nullptr);
    EXPECT_EQ(GetAllMembers(nullptr).size(), 1u);
}

TEST_F(MemberWizardTest, AnIdNumberOrKraPinAnotherMemberHasIsAskedAboutFirst)
{
    // The only member in the store at the start. The cases repeat its ID number or PIN exactly,
    // with spaces around it or in other letters.
    Member existing = StoredMember();
    existing.Personal.IdNumber = "23456789";
    existing.Personal.KraPin = "A123456789Z";
    ASSERT_TRUE(AddMember(existing));

    struct Case
    {
        const char* name;
        std::string idNumber, kraPin;
        QString asked; // the question's text; empty: registered without one
    };
    // The question names the member already registered by name, account number and ID number. The
    // shared value appears without the typed spaces and with the PIN in capitals, however the
    // clerk entered it.
    const QString john = QStringLiteral("John Doe \u00b7 000041 \u00b7 23456789 has ");
    const QString anyway = QStringLiteral("\n\nRegister this member anyway?");
    // The last case uses values that are the beginnings of the stored ones, 2345678 against
    // 23456789, so part of a number must not count as a match. The four declined cases have to
    // stay ahead of the two accepted ones, because the check that uploads is empty would fail once
    // a copy has been made.
    const Case cases[] = {
        {"the same ID number", "23456789", "B100000000C", john + "the ID number 23456789." + anyway},
        {"the same ID number with spaces", " 23456789 ", "", john + "the ID number 23456789." + anyway},
        {"the same PIN in other letters", "1111111", "a123456789z", john + "the KRA PIN A123456789Z." + anyway},
        {"both", "23456789", "A123456789Z", john + "the ID number 23456789 and the KRA PIN A123456789Z." + anyway},
        {"nothing to compare", "", "", ""},
        {"other values", "2345678", "A123456789", ""},
    };
    std::size_t members = 1;
    // No sequence file exists yet, so the first number follows the stored 000041: the first case
    // issues 000042 and the sixth 000047.
    int numbers = 41; // issued above the highest number stored
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* form = OpenRegistration();
        ASSERT_NE(form, nullptr);
        FillRegistration(form, "Mary Wanjiru", c.kraPin);
        Type(form, "idNumber", c.idNumber);
        ChoosePassport(form, WritePicture(QStringLiteral("p.png"), "PNG"));
        Submit(form, 5);
        // Raised before the answer is known, because accepted and declined registrations each take
        // one number.
        ++numbers;
        if (!c.asked.isEmpty()) {
            QDialog* question = FindDialog(QStringLiteral("Already Registered"));
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(DialogText(question).toStdString(), c.asked.toStdString());
            ASSERT_TRUE(PressButton(question, QStringLiteral("No")));
            ProcessEvents();
            EXPECT_TRUE(Uploads().isEmpty()) << "nothing copied for a declined member";
        } else {
            ExpectMessage("Success", "Member Added");
            ++members;
        }
        // Stays at one through the declined cases, then goes to two and three with the accepted
        // ones.
        EXPECT_EQ(GetAllMembers(nullptr).size(), members);
        // A declined member used up its number, as the form's other refusals do.
        EXPECT_EQ(FileText(kSeqFile), QStringLiteral("{\n  \"last_account_number\": \"%1\"\n}")
                                          .arg(QString::number(numbers).rightJustified(6, '0')));
        PressButton(form, QStringLiteral("Cancel"));
        ProcessEvents();
    }

    // An edit compares with the other members only.
    QDialog* edit = OpenEdit(existing);
    ASSERT_NE(edit, nullptr);
    ChoosePassport(edit, WritePicture(QStringLiteral("new.png"), "PNG"));
    // No question is answered here. If the member were compared with its own record, the question
    // would come up and the success message would be missing.
    Submit(edit, 4);
    ExpectMessage("Success", "Member updated successfully!");
}

TEST_F(MemberWizardTest, RefusedRegistrationsStillUseUpANumber)
{
    // Each case leaves out one required thing. A missing field is refused with a message alone,
    // while a missing photograph is also written to the log as an error.
    struct Case
    {
        const char* name;
        std::string fullName;
        bool chooseAccountType;
        bool photo;
        QString title, text;
        std::vector<LogLine> logs;
    };
    // The case that logs comes last, because the whole log is compared each time and the two
    // before it expect an empty one.
    const Case cases[] = {
        {"no full name", "", true, true, "Member", "All fields are required", {}},
        {"no account type", "Mary", false, true, "Member", "All fields are required", {}},
        {"no photograph",
         "Mary",
         true,
         false,
         "Member Register",
         "Passport image is required",
         {{"Jane Clerk", "Member Adding", "Passport image is required", "ERROR"}}},
    };
    // Follows the numbers issued: three refusals leave "000003" in the file although no member was
    // stored.
    int used = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* form = OpenRegistration();
        ASSERT_NE(form, nullptr);
        FillRegistration(form, c.fullName, "A222");
        // Index -1 takes the choice away again; without it the chooser would keep the type that
        // FillRegistration set.
        if (!c.chooseAccountType)
            Child<QComboBox>(form, QStringLiteral("accountType"))->setCurrentIndex(-1);
        if (c.photo)
            ChoosePassport(form, WritePicture(QStringLiteral("p.png"), "PNG"));
        Submit(form, 5);
        ExpectMessage(c.title, c.text);
        ++used;
        EXPECT_EQ(FileText(kSeqFile), QStringLiteral("{\n  \"last_account_number\": \"%1\"\n}")
                                          .arg(QString::number(used).rightJustified(6, '0')));
        EXPECT_TRUE(GetAllMembers(nullptr).empty());
        // Holds for the cases with a photograph as well: choosing one only previews it, and the
        // refusal comes before anything is copied.
        EXPECT_TRUE(Uploads().isEmpty());
        EXPECT_EQ(Logs(), c.logs);
        EXPECT_EQ(reloads, 0);
        PressButton(form, QStringLiteral("Cancel"));
        ProcessEvents();
    }
}

TEST_F(MemberWizardTest, AnUnusableSequenceFileIsReportedAndNothingIsWritten)
{
    // A value that is no number, an object without the key, and text that is not JSON at all.
    const char* contents[] = {"{\n  \"last_account_number\": \"abc\"\n}", "{}", "not json"};
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        {
            // The inner scope closes the file, so its contents are on disk before the wizard reads
            // them.
            QFile file(kSeqFile);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        QDialog* form = OpenRegistration();
        ASSERT_NE(form, nullptr);
        FillRegistration(form, "Mary", "A333");
        ChoosePassport(form, WritePicture(QStringLiteral("p.jpg"), "JPEG"));
        Submit(form, 5);
        QDialog* error = FindDialog(QStringLiteral("Error"));
        ASSERT_NE(error, nullptr);
        // The wording is fixed only for the two contents that are valid JSON. For the third any
        // error will do, since its text may come from the parser.
        if (std::string(content).find("abc") != std::string::npos || std::string(content) == "{}")
            EXPECT_TRUE(DialogText(error).contains(QStringLiteral("invalid account number in json")));
        PressButton(error, QStringLiteral("OK"));
        ProcessEvents();
        // Still open with everything entered, and nothing stored or used up.
        EXPECT_EQ(FindDialog(QStringLiteral("Member Form")), form);
        EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("fullName"))->text(), QStringLiteral("Mary"));
        // Compared with exactly what was written at the start, so the unusable file is neither
        // repaired nor replaced.
        EXPECT_EQ(FileText(kSeqFile), QString::fromLatin1(content));
        EXPECT_TRUE(GetAllMembers(nullptr).empty());
        EXPECT_TRUE(Uploads().isEmpty());
        EXPECT_TRUE(Logs().empty());
        EXPECT_EQ(reloads, 0);
        PressButton(form, QStringLiteral("Cancel"));
        ProcessEvents();
    }
}

TEST_F(MemberWizardTest, AChosenFileThatIsNoPictureShowsNoPreviewAndIsRefusedAtSubmit)
{
    {
        // The extension promises a picture and the contents are plain text, so only an attempt to
        // decode the file can tell.
        QFile text(QStringLiteral("pictures/notes.png"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a picture at all\n");
    }
    QDialog* form = OpenRegistration();
    ASSERT_NE(form, nullptr);
    FillRegistration(form, "Mary", "A444");
    ChoosePassport(form, QFileInfo(QStringLiteral("pictures/notes.png")).absoluteFilePath().toStdString());
    EXPECT_EQ(Child<QWidget>(form, QStringLiteral("passportPreview")), nullptr);
    EXPECT_NE(Child<QWidget>(form, QStringLiteral("previewPlaceholder")), nullptr);

    // A cancelled file dialog changes nothing.
    dialogs::SetNextFileOpenAnswer(std::nullopt);
    // ChoosePassport left the wizard on step 2, so the button can be pressed directly. The earlier
    // choice has to survive the cancelled dialog, which shows at submit: the error is about
    // decoding the image and not about a missing one.
    ASSERT_TRUE(PressButton(form, QStringLiteral("Select Passport")));

    Submit(form, 5);
    QDialog* error = FindDialog(QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(DialogText(error).contains(QStringLiteral("image:"))) << DialogText(error).toStdString();
    PressButton(error, QStringLiteral("OK"));
    ProcessEvents();
    EXPECT_TRUE(GetAllMembers(nullptr).empty());
    EXPECT_TRUE(Uploads().isEmpty());
    // The number is taken before the photograph is copied, so this refusal uses one up as well.
    EXPECT_EQ(FileText(kSeqFile), QStringLiteral("{\n  \"last_account_number\": \"000001\"\n}"));
    EXPECT_EQ(reloads, 0);
}

// ---- The photograph copy -----------------------------------------------------------------------------

TEST_F(MemberWizardTest, TheCopyIsPngOnlyForAPngExtensionAndKeepsTheExtensionAsWritten)
{
    // The name written, the format written, the base passed to the copy, and what should come out
    // of it. The last two are checked separately because the copy's extension and its contents may
    // differ.
    struct Case
    {
        QString chosen;
        const char* writeAs;
        std::string base;
        std::string name; // the copy's name after "uploads/", with S for the seconds
        std::string data;
    };
    // The extension alone decides the format. PNG data under .jpg is written again as JPEG, and
    // "photo.bmp" keeps its name although its copy holds JPEG data. A file without an extension
    // gives a name without one, and an empty base leaves just "_S.jpeg".
    const Case cases[] = {
        {"photo.PNG", "PNG", "A1", "A1_S.PNG", "png"},       {"photo.png", "PNG", "A2", "A2_S.png", "png"},
        {"photo.Png", "PNG", "A3", "A3_S.Png", "png"},       {"photo.jpg", "JPEG", "A4", "A4_S.jpg", "jpeg"},
        {"photo.bmp", "BMP", "A5", "A5_S.bmp", "jpeg"},      {"photo", "PNG", "A6", "A6_S", "jpeg"},
        {"png-inside.jpg", "PNG", "A7", "A7_S.jpg", "jpeg"}, {"dots.in.name.jpeg", "JPEG", "", "_S.jpeg", "jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        const std::string chosen = WritePicture(c.chosen, c.writeAs);
        auto copy = saveImageToUploads(chosen, c.base);
        ASSERT_TRUE(copy.has_value()) << copy.error().message;
        std::string expected = c.name;
        // Swaps the first S for the seconds, so "A1_S.PNG" becomes "A1_1709648553.PNG". The bases
        // must therefore not contain a capital S themselves.
        expected.replace(expected.find('S'), 1, std::to_string(kPinnedSeconds));
        EXPECT_EQ(*copy, UploadPath(expected));
        EXPECT_EQ(DataFormat(Q(*copy)), c.data);
        // Size is compared and not pixels, because JPEG does not keep colours exactly.
        EXPECT_EQ(QImage(Q(*copy)).size(), QSize(40, 20));
        EXPECT_EQ(QFileInfo(Q(*copy)).permissions() & QFileDevice::ReadOwner, QFileDevice::ReadOwner);
    }
}

TEST_F(MemberWizardTest, NamesWithPathTricksStillLandDirectlyInUploads)
{
    const std::string chosen = WritePicture(QStringLiteral("x.png"), "PNG");
    // Covers climbing out with "..", both kinds of slash, an absolute path, a drive prefix,
    // control characters, dots alone and an empty base.
    const std::string bases[] = {"../../etc/x", "a/b/c",          "a\\..\\b", "..", "/abs/path",
                                 "C:evil",      "tab\tnew\nline", "...",      ""};
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        auto copy = saveImageToUploads(chosen, base);
        ASSERT_TRUE(copy.has_value()) << copy.error().message;
        const QFileInfo info(Q(*copy));
        EXPECT_TRUE(info.exists());
        // The canonical path resolves any ".." and links, so this compares where the file really
        // is and not how its name reads.
        EXPECT_EQ(info.canonicalPath().toStdString(), QDir(QStringLiteral("uploads")).canonicalPath().toStdString());
        // The last slash has to be the one right after "uploads", at index 7, so no folder can
        // come between.
        EXPECT_EQ(copy->rfind('/'), std::string("uploads").size());
        EXPECT_EQ(copy->find(".."), std::string::npos);
    }
    // Nine bases must give nine files. All were copied within the same second, so bases that come
    // down to the same name must not overwrite each other.
    EXPECT_EQ(Uploads().size(), std::size(bases));
    // Nothing anywhere else: the work folder holds only what the test made.
    EXPECT_EQ(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"assets", "pictures", "uploads"}));
    // The folder checks stand ahead of the wizard part, because the registration below writes the
    // sequence file into the same folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("../etc")));

    // Through the wizard, with the chosen file itself reached through "..".
    QDialog* form = OpenRegistration();
    ASSERT_NE(form, nullptr);
    // The KRA PIN is what a registration names its copy after, so the path goes into that field.
    FillRegistration(form, "Mary", "../../etc/x");
    ChoosePassport(form, "pictures/../pictures/x.png");
    Submit(form, 5);
    ExpectMessage("Success", "Member Added");
    const std::vector<Member> members = GetAllMembers(nullptr);
    ASSERT_EQ(members.size(), 1u);
    const std::string& passport = members[0].Personal.Passport;
    // A search limited to position 0 works as a test for the beginning of the text.
    EXPECT_EQ(passport.rfind("uploads/", 0), 0u) << passport;
    // Position 8 is the first character after "uploads/"; no further slash may follow it.
    EXPECT_EQ(passport.find('/', 8), std::string::npos) << passport;
    EXPECT_TRUE(QFileInfo::exists(Q(passport)));
}

// ---- Editing -------------------------------------------------------------------------------------------

TEST_F(MemberWizardTest, AnEditWithANewPhotographReplacesTheOldOne)
{
    Member member = StoredMember();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads")));
    ASSERT_TRUE(Picture(Qt::blue, 10, 10).save(QStringLiteral("uploads/old.jpg"), "JPEG"));
    member.Personal.Passport = "uploads/old.jpg";
    // The member has to be in the store before the edit, because the update needs a record with
    // this ID to change.
    ASSERT_TRUE(AddMember(member).has_value());

    QDialog* form = OpenEdit(member);
    ASSERT_NE(form, nullptr);
    Type(form, "occupation", "Trader");
    Type(form, "email", "doe@example.com");
    Choose(form, "kinRelationship", "Mother");
    ChoosePassport(form, WritePicture(QStringLiteral("photo.jpg"), "JPEG"));
    Submit(form, 4);
    ExpectMessage("Success", "Member updated successfully!");
    EXPECT_EQ(reloads, 1);

    // An edit names its copy after the full name, where a registration uses the KRA PIN.
    const std::string copy = UploadPath("John Doe_" + std::to_string(kPinnedSeconds) + ".jpg");
    // Starts from the stored member and changes only what the edit touched, so any other field
    // that came out different would fail the comparison.
    Member expected = member;
    expected.Personal.Occupation = "Trader";
    expected.Personal.Passport = copy;
    expected.Contact.Email = "doe@example.com";
    expected.NextOfKin.Relationship = "Mother";
    expected.UpdatedAt = NowStamp();
    EXPECT_EQ(GetMemberByID(member.ID, nullptr), expected); // account, creation time and totals kept
    EXPECT_EQ(Uploads(), QStringList{Q(copy).mid(8)});      // the old photograph is gone
    EXPECT_EQ(DataFormat(Q(copy)), "jpeg");
    EXPECT_EQ(Logs(),
              (std::vector<LogLine>{{"Jane Clerk", "Member Update", "Member updated successfully", "SUCCESS"}}));

    // The same edit again within the same second: the photograph just stored must survive.
    ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
    ProcessEvents();
    ExpectMessage("Success", "Member updated successfully!");
    // The clock has not moved, so the second copy would get the first one's name. It has to be
    // given another name, because the previous photograph is deleted once the update is stored;
    // with equal names that would delete the picture just saved.
    const std::string stored = GetMemberByID(member.ID, nullptr).Personal.Passport;
    EXPECT_NE(stored, copy);
    EXPECT_TRUE(QFileInfo::exists(Q(stored)));
    // Each edit removes the photograph it replaces, so two saves still leave a single file.
    EXPECT_EQ(Uploads().size(), 1u);
    EXPECT_EQ(reloads, 2);
}

TEST_F(MemberWizardTest, AnEditWithoutANewPhotographIsRefused)
{
    Member member = StoredMember();
    member.Personal.Passport = "uploads/old.jpg"; // a stored photograph does not count
    ASSERT_TRUE(AddMember(member).has_value());

    QDialog* form = OpenEdit(member);
    ASSERT_NE(form, nullptr);
    // A change that must not reach the store: the member is compared in full after the refusal.
    Type(form, "fullName", "Changed Name");
    Submit(form, 4);
    ExpectMessage("Member Register", "Passport image is required");
    EXPECT_EQ(GetMemberByID(member.ID, nullptr), member);
    // The log title here is "Member Register", while the same refusal during a registration is
    // logged under "Member Adding".
    EXPECT_EQ(Logs(), (std::vector<LogLine>{{"Jane Clerk", "Member Register", "Passport image is required", "ERROR"}}));
    EXPECT_EQ(reloads, 0);
    EXPECT_FALSE(QFileInfo::exists(kSeqFile)); // editing never issues a number
}

TEST_F(MemberWizardTest, AFailedEditDeletesTheNewCopyAndKeepsTheOldPhotograph)
{
    Member member = StoredMember();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads")));
    ASSERT_TRUE(Picture(Qt::blue, 10, 10).save(QStringLiteral("uploads/old.jpg"), "JPEG"));
    member.Personal.Passport = "uploads/old.jpg";
    // Never stored (or deleted meanwhile): the update matches nothing.
    QDialog* form = OpenEdit(member);
    ASSERT_NE(form, nullptr);
    ChoosePassport(form, WritePicture(QStringLiteral("photo.png"), "PNG"));
    Submit(form, 4);
    QDialog* error = FindDialog(QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    // The message comes from the store's own not-found error and is shown unchanged.
    EXPECT_EQ(DialogText(error).toStdString(), Error::NotFound().message);
    PressButton(error, QStringLiteral("OK"));
    ProcessEvents();
    // The new photograph is copied before the update is tried, so a failed update has to remove it
    // again and leave the old file alone.
    EXPECT_EQ(Uploads(), QStringList{"old.jpg"});
    EXPECT_TRUE(Logs().empty());
    // The reload runs after this failure too, unlike the refusals for a missing photograph, which
    // leave the counter at zero.
    EXPECT_EQ(reloads, 1);
    ExpectNoMessages();
}

TEST_F(MemberWizardTest, AnEditDeletesOnlyAnOldPhotographInsideUploads)
{
    ASSERT_TRUE(Picture(Qt::blue, 10, 10).save(QStringLiteral("assets/keep.jpg"), "JPEG"));
    // A file in another folder, a path that begins with uploads but climbs out of it, and an
    // absolute path. Looking only at the beginning of the path would let the second one through
    // and delete the logo.
    const std::string previous[] = {"assets/keep.jpg", "uploads/../assets/logo.png",
                                    QFileInfo(QStringLiteral("assets/keep.jpg")).absoluteFilePath().toStdString()};
    int n = 0;
    for (const std::string& path : previous) {
        SCOPED_TRACE(path);
        Member member = StoredMember();
        member.Personal.Passport = path;
        // A member of their own each time: no other member shares the ID number or KRA PIN.
        member.Personal.IdNumber += std::to_string(++n);
        // Uses the number already raised on the line above, so the first round has ID number
        // "5556661" and KRA PIN "A1231". Without this the second round would be met by the
        // "Already Registered" question.
        member.Personal.KraPin += std::to_string(n);
        ASSERT_TRUE(AddMember(member).has_value());
        QDialog* form = OpenEdit(member);
        ASSERT_NE(form, nullptr);
        ChoosePassport(form, WritePicture(QStringLiteral("photo.png"), "PNG"));
        Submit(form, 4);
        ExpectMessage("Success", "Member updated successfully!");
        // Both files are checked in every round, whichever of them the previous path pointed to.
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral("assets/keep.jpg")));
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral("assets/logo.png")));
        PressButton(form, QStringLiteral("Cancel"));
        ProcessEvents();
    }
}

TEST_F(MemberWizardTest, AnOptionThatIsNotOfferedIsStoredEmpty)
{
    Member member = StoredMember();
    // Neither this nor the relationship below is among the options, so both choosers open with
    // nothing selected and the save writes that empty choice over the old value.
    member.Personal.Gender = "M";
    member.NextOfKin.Relationship = "Cousin";
    ASSERT_TRUE(AddMember(member).has_value());
    QDialog* form = OpenEdit(member);
    ASSERT_NE(form, nullptr);
    ChoosePassport(form, WritePicture(QStringLiteral("photo.png"), "PNG"));
    Submit(form, 4);
    ExpectMessage("Success", "Member updated successfully!");
    const Member stored = GetMemberByID(member.ID, nullptr);
    EXPECT_EQ(stored.Personal.Gender, "");
    EXPECT_EQ(stored.NextOfKin.Relationship, "");
    // The edit form has no account step, so the account has to come through unchanged.
    EXPECT_EQ(stored.Account, member.Account);
}

// ---- Details sheet ------------------------------------------------------------------------------------

TEST_F(MemberWizardTest, TheDetailsSheetShowsNineCellsBesideThePicture)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads")));
    // Differs from the logo in colour and size, so one cannot be mistaken for the other.
    const QImage passport = Picture(Qt::yellow, 50, 60);
    ASSERT_TRUE(passport.save(QStringLiteral("uploads/passport.png"), "PNG"));
    {
        // This file exists but cannot be decoded, which has to lead to the logo in the same way as
        // a missing file.
        QFile text(QStringLiteral("uploads/notes.jpg"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no picture");
    }

    struct Case
    {
        const char* name;
        std::string passport;
        bool removeLogo;
        std::optional<QImage> picture; // nullopt: the logo
    };
    // The case that removes the logo must stay last, since the logo is not put back and the others
    // fall back on it.
    const Case cases[] = {
        {"stored passport", "uploads/passport.png", false, passport},
        {"no passport", "", false, std::nullopt},
        {"deleted file", "uploads/gone.png", false, std::nullopt},
        {"not a picture", "uploads/notes.jpg", false, std::nullopt},
        {"no logo either", "", true, QImage()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeLogo)
            ASSERT_TRUE(QFile::remove(QStringLiteral("assets/logo.png")));
        Member member = StoredMember();
        member.Personal.Passport = c.passport;
        member.Personal.Employer = "";
        // Markup in a value has to appear letter by letter, which is also why the value labels are
        // required to be plain text.
        member.Personal.IdNumber = "<b>555666</b>";
        showMoreMemberDetails(window, member);
        ProcessEvents();
        QDialog* sheet = FindDialog(QStringLiteral("More Details"));
        ASSERT_NE(sheet, nullptr);

        auto* picture = Child<QWidget>(sheet, QStringLiteral("memberPicture"));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->minimumSize(), QSize(200, 200));
        // The widget carries the image it shows in a property, so the test can read it without
        // grabbing the screen. A property that was not set gives a null image.
        const QImage shown = picture->property("picture").value<QImage>();
        // Falls back to the logo only where the case names no picture. The last case holds a null
        // image, which counts as a value, so it expects nothing to be shown.
        const QImage wanted = c.picture.value_or(logo);
        EXPECT_EQ(shown.isNull(), wanted.isNull());
        if (!wanted.isNull())
            EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32), wanted.convertToFormat(QImage::Format_RGB32));

        QWidget* content = Child<QWidget>(sheet, QStringLiteral("memberDetails"));
        ASSERT_NE(content, nullptr);
        auto* row = qobject_cast<QHBoxLayout*>(content->layout());
        ASSERT_NE(row, nullptr);
        // Exactly two items: the picture first, then the grid with the details.
        ASSERT_EQ(row->count(), 2);
        EXPECT_EQ(row->itemAt(0)->widget(), picture);
        auto* grid = qobject_cast<QGridLayout*>(row->itemAt(1)->layout());
        ASSERT_NE(grid, nullptr);
        const QString expected[9][2] = {{"Gender:", "Male"},
                                        {"Date Of Birth:", "01-02-1990"},
                                        {"Date Of Registration:", "02-01-2023"},
                                        {"ID Number:", "<b>555666</b>"},
                                        {"Employment Type:", "Self-Employed"},
                                        {"Employer:", ""},
                                        {"Email:", "john@example.com"},
                                        {"Account Type:", "Savings"},
                                        {"Next Of Kin:", "Mary Doe"}};
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(i + 1);
            // Two cells to a row, filled from the left: index 3 is row 1, column 1, and index 8 is
            // row 4, column 0. That leaves the cell at row 4, column 1 empty, as checked after the
            // loop.
            QLayoutItem* item = grid->itemAtPosition(i / 2, i % 2);
            ASSERT_NE(item, nullptr);
            // Each cell holds the bold caption and then the value, in that order.
            const QList<QLabel*> labels = item->widget()->findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 2);
            EXPECT_EQ(labels[0]->text(), expected[i][0]);
            EXPECT_TRUE(labels[0]->font().bold());
            EXPECT_EQ(labels[1]->text(), expected[i][1]);
            EXPECT_FALSE(labels[1]->font().bold());
            EXPECT_EQ(labels[1]->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(grid->itemAtPosition(4, 1), nullptr);
        EXPECT_TRUE(PressButton(sheet, QStringLiteral("Cancel")));
        ProcessEvents();
        EXPECT_EQ(FindDialog(QStringLiteral("More Details")), nullptr);
    }
}

// ---- Opened from the members screen --------------------------------------------------------------------

TEST_F(MemberWizardTest, TheMembersScreenOpensTheWizardsAndTheDetails)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads")));
    const QImage passport = Picture(Qt::magenta, 20, 30);
    ASSERT_TRUE(passport.save(QStringLiteral("uploads/john.png"), "PNG"));
    Member member = StoredMember();
    member.Personal.Passport = "uploads/john.png";
    ASSERT_TRUE(AddMember(member).has_value());

    window->resize(1000, 700);
    QWidget* screen = MembersView(window);
    SetWindowContent(window, screen);
    // The list fills while the loading dialog is up, so the test waits for that to close and then
    // for the row to arrive.
    ASSERT_TRUE(WaitUntil([] { return FindDialogs(QStringLiteral("Loading Members")).isEmpty(); }));
    auto* list = screen->findChild<QTableView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 1; }));
    // The line's buttons may come with a zero-delay timer after the page is shown: wait for them.
    QWidget* line = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // The buttons sit in a widget placed in the last column. It is looked up again on every
        // poll and kept in the outer variable for the clicks below.
        line = list->indexWidget(list->model()->index(0, list->model()->columnCount() - 1));
        return line && line->findChild<QAbstractButton*>() != nullptr;
    }));

    QTest::mouseClick(line->findChild<QAbstractButton*>(QStringLiteral("moreButton")), Qt::LeftButton);
    ProcessEvents();
    QDialog* details = FindDialog(QStringLiteral("More Details"));
    ASSERT_NE(details, nullptr);
    // The size is enough here: 20 by 30 is the stored passport, while the logo would be 30 by 30.
    EXPECT_EQ(Child<QWidget>(details, QStringLiteral("memberPicture"))->property("picture").value<QImage>().size(),
              passport.size());
    PressButton(details, QStringLiteral("Cancel"));
    ProcessEvents();

    QTest::mouseClick(line->findChild<QAbstractButton*>(QStringLiteral("editButton")), Qt::LeftButton);
    ProcessEvents();
    QDialog* form = FindDialog(QStringLiteral("Member Form"));
    ASSERT_NE(form, nullptr);
    // Four steps show that the edit form was opened, and the add button below has to lead to the
    // one with five.
    EXPECT_EQ(Step(form), QStringLiteral("Step 1 of 4"));
    EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("fullName"))->text(), QStringLiteral("John Doe"));
    PressButton(form, QStringLiteral("Cancel"));
    ProcessEvents();

    // A registration reloads the list.
    QTest::mouseClick(Child<QAbstractButton>(screen, QStringLiteral("addButton")), Qt::LeftButton);
    ProcessEvents();
    form = FindDialog(QStringLiteral("Member Form"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Step(form), QStringLiteral("Step 1 of 5"));
    FillRegistration(form, "Mary Wanjiru", "A555");
    ChoosePassport(form, WritePicture(QStringLiteral("photo.jpg"), "JPEG"));
    Submit(form, 5);
    // The message is only looked for and stays open; the list has to reload regardless.
    EXPECT_NE(FindDialog(QStringLiteral("Success")), nullptr);
    // Polled because the reload need not be finished when the save returns; the stored member and
    // the new one make two rows.
    EXPECT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 2; }));
}

// Not a check: with KIVORA_SCREENSHOT_DIR set, saves how the registration wizard looks.
TEST_F(MemberWizardTest, Screenshot)
{
    const QByteArray dir = qgetenv("KIVORA_SCREENSHOT_DIR");
    // An unset and an empty variable are treated alike, and the test then counts as skipped and
    // not as passed.
    if (dir.isEmpty())
        GTEST_SKIP() << "KIVORA_SCREENSHOT_DIR not set";
    QDialog* form = OpenRegistration();
    ASSERT_NE(form, nullptr);
    FillRegistration(form, "Mary Wanjiru", "A012345678B");
    ChoosePassport(form, WritePicture(QStringLiteral("photo.png"), "PNG", QColor(70, 130, 180)));
    // The layout has to settle at its final size before the form is grabbed. ChoosePassport leaves
    // the wizard on step 2, so the saved picture shows that step with the photograph in its
    // preview.
    form->adjustSize();
    ProcessEvents();
    EXPECT_TRUE(form->grab().save(QString::fromUtf8(dir) + "/member-wizard.png"));
}

} // namespace
