// Quiet hints beside Kenyan details that do not look right: shown while typing and at Submit, never a
// dialog, never a refusal; what is stored is what was typed.

#include "gui/gui_support.h"
#include "utils/store.h"
#include "views/business.h"
#include "views/login.h"
#include "views/members.h"
#include "views/register.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace kivora {
namespace {
using testing::FindDialog;
using testing::PressButton;
using testing::WaitUntil;

// Types sample texts into entry fields and reads the hint label each field keeps as a child, named
// after the field with "Hint" added. A table of texts drives one parameterised test on the member
// form. The other tests use the same fixture to submit a business record, to correct a phone
// number on the registration screen and to take a picture. Those plain tests must not call
// GetParam, which has a value only in the parameterised one.
struct HintCase
{
    const char* name;
    const char* field;  // objectName of the entry
    const char* typed;
    QString hint;       // empty: none shown
};

// Near misses sit beside right texts to show what is looked at. A1234567890 has the same eleven
// characters as A123456789Z but ends in a digit, 071234567 is one digit short, and +254812345678
// is as long as the accepted +254112345678 but has an 8 after the country code.
const HintCase kHints[] = {
    {"IdNumberShort", "idNumber", "12345", "7 to 9 digits?"},
    {"IdNumberRight", "idNumber", "23456789", ""},
    {"KraPinRight", "kraPin", "A123456789Z", ""},
    {"KraPinWithoutLastLetter", "kraPin", "A1234567890", "like A123456789Z?"},
    {"PhoneLocal", "phone", "0712345678", ""},
    {"PhoneInternational", "phone", "+254112345678", ""},
    {"PhoneTooShort", "phone", "071234567", QStringLiteral("07\u2026, 01\u2026 or +254\u2026?")},
    {"PhoneWithLetters", "phone", "0700-ABC-000", QStringLiteral("07\u2026, 01\u2026 or +254\u2026?")},
    {"KinPhone", "kinPhone", "+254812345678", QStringLiteral("07\u2026, 01\u2026 or +254\u2026?")},
    {"EmailRight", "email", "mary@example.co.ke", ""},
    {"EmailWithoutDomain", "email", "mary@", "like name@example.com?"},
};

class MemberWizardHints : public testing::GuiDbTest, public ::testing::WithParamInterface<HintCase>
{
};

TEST_P(MemberWizardHints, ShownWhileTypingInsideTheField)
{
    const HintCase& c = GetParam();
    showAddMemberForm(window, {});
    QDialog* form = FindDialog("Member Form");
    ASSERT_NE(form, nullptr);
    auto* field = testing::Child<QLineEdit>(form, c.field);
    ASSERT_NE(field, nullptr);
    auto* hint = field->findChild<QLabel*>(QString(c.field) + "Hint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isHidden()); // an empty field draws no hint

    // The keys go in one at a time, as from a user. A hint may come and go on the way; only the
    // state after the last key is checked.
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(hint->text(), c.hint);
    // isHidden asks about the label's own flag, not whether it is on screen, so the answer also
    // holds for a field on a wizard page that is not showing.
    EXPECT_EQ(!hint->isHidden(), !c.hint.isEmpty());
    EXPECT_EQ(field->toolTip(), c.hint);
    EXPECT_EQ(field->text(), c.typed); // nothing typed is changed
    if (!c.hint.isEmpty()) {
        // Inside the field's right end, the typed text stopping short of it.
        EXPECT_GT(hint->x(), field->width() / 2 - 10);
        EXPECT_GT(field->textMargins().right(), 0);
    }
    EXPECT_EQ(FindDialog("Error"), nullptr);
}

// The row's name becomes the end of the test's name, as in
// ShownWhileTypingInsideTheField/IdNumberShort, so it must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Fields, MemberWizardHints, ::testing::ValuesIn(kHints),
                         [](const auto& info) { return std::string(info.param.name); });

// Fills a business record with three texts that each draw a hint, submits it and reads the record
// back, so a refusal, a tidied text or a second record would each fail the test.
TEST_F(MemberWizardHints, NeverStopsASaveAndTheTypedTextsAreStored)
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = "Amina Hassan";
    m.Account.AccountNumber = "000501";
    m.Account.AccountType = "Business";
    ASSERT_TRUE(AddMember(m));

    showBusinessRecordsForm(window, std::nullopt, {});
    QDialog* form = FindDialog("Records Form");
    ASSERT_NE(form, nullptr);
    // The member stored above is the one to choose, which is why it is added before the form
    // opens.
    testing::Child<QComboBox>(form, "member")->setCurrentIndex(0);
    const std::pair<const char*, const char*> typed[] = {
        {"kraPin", "P05123"}, {"businessPhone", "0700-000"}, {"businessEmail", "shop at voi"}};
    for (const auto& [name, text] : typed) {
        auto* field = testing::Child<QLineEdit>(form, name);
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, text);
        EXPECT_FALSE(field->findChild<QLabel*>(QString(name) + "Hint")->isHidden()) << name;
    }
    auto* date = testing::Child<QLineEdit>(form, "dateOfPayment");
    // keyClicks adds to what a field already holds, so the date and the amount are emptied first;
    // a preset text would otherwise mix with the typed one.
    date->clear();
    QTest::keyClicks(date, "05-03-2024");
    auto* amount = testing::Child<QLineEdit>(form, "amount");
    amount->clear();
    QTest::keyClicks(amount, "100");
    ASSERT_TRUE(PressButton(form, "Submit"));
    // The outcome dialog is waited for before the store is read, so the read cannot run ahead of
    // the save.
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Records Registration") != nullptr; }));
    // The hints are still there after the submit, and only they: no dialog about them.
    EXPECT_FALSE(testing::Child<QLineEdit>(form, "kraPin")->findChild<QLabel*>("kraPinHint")->isHidden());
    EXPECT_EQ(FindDialog("Error"), nullptr);

    const std::vector<Business> stored = GetAllBusiness(nullptr);
    // This stops the test when nothing was stored, before stored[0] is touched.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].KraPin, "P05123");
    EXPECT_EQ(stored[0].BusinessPhone, "0700-000");
    EXPECT_EQ(stored[0].BusinessEmail, "shop at voi");
}

TEST_F(MemberWizardHints, TheRegistrationScreensPhoneIsAdvisedToo)
{
    SetWindowContent(window, RegisterView(window, {}, {}));
    auto* phone = testing::Child<QLineEdit>(Content(), "phone");
    ASSERT_NE(phone, nullptr);
    QTest::keyClicks(phone, "12345");
    auto* hint = phone->findChild<QLabel*>("phoneHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->isHidden());
    // The second number is typed into the same field to show that a hint already drawn goes away
    // once the text is right.
    phone->clear();
    QTest::keyClicks(phone, "+254712345678");
    EXPECT_TRUE(hint->isHidden());
}

// Writes docs/screenshots/entry-hints.png when KIVORA_SCREENSHOT_DIR names a folder.
TEST_F(MemberWizardHints, Screenshot)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write docs/screenshots/entry-hints.png";
    showAddMemberForm(window, {});
    QDialog* form = FindDialog("Member Form");
    ASSERT_NE(form, nullptr);
    // Step takes the values 1 and 2, so Next is pressed twice before the fields are filled.
    for (int step = 1; step < 3; ++step)
        ASSERT_TRUE(PressButton(form, "Next"));
    const std::pair<const char*, const char*> typed[] = {
        {"phone", "0700-123-45"}, {"email", "mary.otieno@"}, {"postal", "1100-80300 Voi"}, {"citizenship", "Kenyan"}};
    for (const auto& [name, text] : typed)
        if (auto* field = testing::Child<QLineEdit>(form, name))
            QTest::keyClicks(field, text);
    // The condition is never true, so this is a plain wait of 300 ms before the picture is taken,
    // and its result means nothing.
    WaitUntil([] { return false; }, 300);
    ASSERT_TRUE(form->grab().save(QDir(dir).filePath(QStringLiteral("entry-hints.png")), "PNG"));
}

} // namespace
} // namespace kivora
