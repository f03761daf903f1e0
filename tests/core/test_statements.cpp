// Member statements, read back from the written PDFs with poppler's command-line tools.

#include "helpers/generateBusinessStatement.h"
#include "helpers/generateSalaryStatement.h"
#include "helpers/generateSavingsStatement.h"
#include "helpers/generateSharesStatement.h"
#include "helpers/pdf.h"
#include "helpers/statement.h"
#include "support/db_fixture.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace kivora {
namespace {
using testing::TakeShown;

// 5 March 2024, 14:22:33 on the local clock.
std::chrono::system_clock::time_point FixedLocalTime()
{
    // tm counts years from 1900 and months from zero, so 2024 is stored as 124 and March as 2.
    // Fields not set here stay zero.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 22;
    t.tm_sec = 33;
    // A negative value lets mktime work out whether daylight saving applies on that date. mktime
    // reads the fields as local time, so the expected "20240305_142233" holds in whatever time
    // zone the tests run.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Makes a path one shell word, which is needed because statement names contain spaces. A single
// quote inside closes the quoting, is added escaped, and opens it again: a'b becomes 'a'\''b'. The
// path is copied first because replace changes the string in place.
QString Quoted(const QString& path)
{
    return "'" + QString(path).replace("'", "'\\''") + "'";
}

// Standard output of a shell command.
QString Run(const QString& command)
{
    // Output is appended by length until fread returns zero. If the pipe cannot be opened the
    // result is simply empty, which PdfPages turns into 0 and the list helpers into an empty list.
    std::string out;
    if (FILE* pipe = ::popen(command.toStdString().c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
            out.append(buf, n);
        ::pclose(pipe);
    }
    return QString::fromStdString(out);
}

QString PdfText(const QString& path, int page = 0)
{
    // Page 0 means the whole document; page 2 adds " -f 2 -l 2", as arg fills both places. With
    // -layout, text printed side by side stays on one line, so the expected lines hold two labels
    // each. The final "-" sends the text to standard output.
    const QString pages = page ? QString(" -f %1 -l %1").arg(page) : QString();
    return Run("pdftotext -layout" + pages + " " + Quoted(path) + " - 2>/dev/null");
}

int PdfPages(const QString& path)
{
    // Takes the number from the "Pages:" line. Zero means that pdfinfo gave no such line, for
    // instance because the file is not there.
    const auto match = QRegularExpression(R"(Pages:\s+(\d+))").match(Run("pdfinfo " + Quoted(path) + " 2>/dev/null"));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// "name type embedded" per font.
QStringList PdfFonts(const QString& path)
{
    QStringList fonts;
    const QStringList lines = Run("pdffonts " + Quoted(path) + " 2>/dev/null").split('\n');
    // The first two lines are the column titles and the dashes below them.
    for (const QString& line : lines.mid(2)) {
        const QStringList f = line.simplified().split(' ');
        // The type can be several words, so fields are counted from the end. "Helvetica Type 1
        // WinAnsi no no no 7 0" has 9 fields: the type is the 9 - 7 = 2 words after the name, and
        // field 9 - 5 = 4 tells whether the font is embedded. The result is "Helvetica Type 1 no".
        if (f.size() >= 6) // name, type words, encoding, emb, sub, uni, object id
            fonts << f.first() + " " + f.mid(1, f.size() - 7).join(' ') + " " + f.at(f.size() - 5);
    }
    fonts.sort();
    return fonts;
}

// "width x height" of each picture in the document.
QStringList PdfImages(const QString& path)
{
    QStringList images;
    const QStringList lines = Run("pdfimages -list " + Quoted(path) + " 2>/dev/null").split('\n');
    for (const QString& line : lines.mid(2)) {
        const QStringList f = line.simplified().split(' ');
        // Fields 2, 3 and 4 are type, width and height, so a row starting "1 0 image 32 24"
        // becomes "image 32x24".
        if (f.size() > 4)
            images << f.at(2) + " " + f.at(3) + "x" + f.at(4);
    }
    return images;
}

// Drops blank lines and squeezes runs of spaces, so the tests compare words and their order, not
// column widths or vertical gaps.
QStringList Lines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            lines << line.simplified();
    return lines;
}

DateTime Day(int day, int month = 3)
{
    return DateTime::FromCivil(2024, month, day);
}

// The generators write to paths relative to the current folder, such as "reports/shares", so each
// test runs inside its own temporary folder with the clock held still.
class StatementTest : public testing::DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        previousDir = QDir::currentPath();
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
        SetClockForTesting(FixedLocalTime);
    }
    void TearDown() override
    {
        // The clock is cleared so that the fixed time does not carry over into later tests. The
        // folder is changed back before workDir is destroyed and deletes it.
        SetClockForTesting({});
        QDir::setCurrent(previousDir);
        DbTest::TearDown();
    }

    Member AddTestMember(const std::string& name = "Test Member")
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        m.Personal.IdNumber = "12345678";
        m.Account.AccountNumber = "ACC-0007";
        m.Contact.Phone = "+254712345678";
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot be
        // used in a function that returns a Member.
        EXPECT_TRUE(AddMember(m));
        return m;
    }

    // Stores the record that supplies the letterhead. `logo` is a path relative to the working
    // folder, and left empty it means no logo. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    void AddOrganisation(const std::string& logo = {})
    {
        Parameters p;
        p.ID = ObjectId::New();
        p.Name = "Umoja Savings Sacco";
        p.Address = "P.O. Box 4521-00100, Nairobi";
        p.Email = "info@umoja.co.ke";
        p.Phone = "+254700111222";
        p.Logo = logo;
        p.Motto = "Saving together";
        p.Website = "umoja.co.ke";
        ASSERT_TRUE(AddParameters(p));
    }

    // Builds shares without storing them, as the generator takes the list directly. Dates run from
    // 1 March, one day per amount: {100, 250.5} gives 01-03-2024 and 02-03-2024. It is static so
    // that lambdas that capture nothing can call it.
    static std::vector<Share> Shares(const Member& m, std::initializer_list<double> amounts)
    {
        std::vector<Share> shares;
        int day = 1;
        for (double amount : amounts) {
            Share s;
            s.ID = ObjectId::New();
            s.MemberId = m.ID;
            s.Member = m.Personal.FullName;
            s.Amount = amount;
            s.DateOfPayment = Day(day++);
            shares.push_back(s);
        }
        return shares;
    }

    // The one statement written under `dir`.
    QString OnlyFile(const QString& dir)
    {
        // The folder must hold nothing from an earlier statement of the same kind, so tests that
        // loop remove "reports" first. With no file the result is an empty string and the failure
        // is already recorded.
        const QStringList files = QDir(dir).entryList(QDir::Files);
        EXPECT_EQ(files.size(), 1) << files.join(", ").toStdString();
        return files.isEmpty() ? QString() : dir + "/" + files.first();
    }

    QString SharesStatement(const Member& m, const std::vector<Share>& shares)
    {
        GenerateSharesStatementPDF(nullptr, shares, m.ID);
        return OnlyFile("reports/shares");
    }

    QTemporaryDir workDir;
    QString previousDir;
};

TEST_F(StatementTest, SharesStatementPrintsLetterheadMemberRowsTotalAndFooter)
{
    AddOrganisation();
    const Member m = AddTestMember();
    const QString path = SharesStatement(m, Shares(m, {100, 250.5}));

    const auto shown = TakeShown();
    EXPECT_TRUE(shown.errors.empty());
    ASSERT_EQ(shown.informations.size(), 1u);
    EXPECT_EQ(shown.informations[0], (std::pair<std::string, std::string>{"Success", "Shares Statement Generated!"}));

    const QStringList lines = Lines(PdfText(path));
    // The whole page is compared in order, so an extra, missing or moved line fails. The total is
    // 100 + 250.50 = 350.50, and the last two lines come from the fixed clock and the page count.
    const QStringList expected = {
        "Umoja Savings Sacco",
        "P.O. Box 4521-00100, Nairobi",
        "Email: info@umoja.co.ke | Phone: +254700111222",
        "SHARES STATEMENT",
        "Member Name: Test Member Member ID: 12345678",
        "Member Account: ACC-0007 Phone: +254712345678",
        "Date of Payment Amount (KES)",
        "01-03-2024 100.00",
        "02-03-2024 250.50",
        "TOTAL 350.50",
        "Generated on: 05-03-2024 14:22:33",
        "Page 1 of 1",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(PdfPages(path), 1);
}

TEST_F(StatementTest, FortySharesRunOntoASecondPageWithoutColumnTitles)
{
    AddOrganisation();
    const Member m = AddTestMember();
    std::vector<Share> shares;
    // Each call starts again at day 1, so all 40 rows carry the same date and only the amounts,
    // 1000 to 1039, tell them apart.
    for (int i = 0; i < 40; ++i)
        shares.push_back(Shares(m, {1000.0 + i}).front());
    const QString path = SharesStatement(m, shares);

    ASSERT_EQ(PdfPages(path), 2);
    const QStringList first = Lines(PdfText(path, 1));
    const QStringList second = Lines(PdfText(path, 2));
    EXPECT_TRUE(first.contains("Date of Payment Amount (KES)"));
    EXPECT_EQ(first.last(), "Page 1 of 2");
    // Proves that no row is lost or repeated at the page break without fixing how many fit. If the
    // first page held 25 rows, ending at 1024, the second would have to begin with 1025.00.
    EXPECT_EQ(second.first(),
              "01-03-2024 " + QString::number(1000 + first.filter(QRegularExpression("^01-03-2024 ")).size()) + ".00");
    EXPECT_FALSE(second.join('\n').contains("Date of Payment"));
    EXPECT_FALSE(second.join('\n').contains("Umoja"));
    EXPECT_EQ(second.last(), "Page 2 of 2");
    EXPECT_EQ(first.filter(QRegularExpression(R"(^01-03-2024 \d+\.00$)")).size() +
                  second.filter(QRegularExpression(R"(^01-03-2024 \d+\.00$)")).size(),
              40);
    // 40 x 1000 plus 0 + 1 + ... + 39 = 780 gives 40780, so the total covers both pages.
    EXPECT_TRUE(second.contains("TOTAL 40780.00"));
}

TEST_F(StatementTest, UsesTheStandardHelveticaFontsWithoutEmbedding)
{
    AddOrganisation();
    const Member m = AddTestMember();
    const QString path = SharesStatement(m, Shares(m, {100}));
    // PdfFonts sorts its list, so the order in which the document uses the fonts does not matter.
    // The final "no" is the embedded column, and a fourth font would fail the comparison.
    EXPECT_EQ(PdfFonts(path),
              (QStringList{"Helvetica Type 1 no", "Helvetica-Bold Type 1 no", "Helvetica-Oblique Type 1 no"}));
}

TEST_F(StatementTest, FileNamesCarryTheNameAndTheLocalTime)
{
    struct Case
    {
        const char* what;
        std::string memberName;
        std::function<void(const Member&)> generate;
        QString expected;
    };
    // The newest record comes first in the list, and the file is expected to carry its business
    // name, not the member's or the older record's.
    const auto business = [](const Member& m) {
        Business newest, older;
        newest.MemberId = older.MemberId = m.ID;
        newest.BusinessName = "Acme Traders";
        older.BusinessName = "Old Name Ltd";
        GenerateBusinessStatementPDF(nullptr, {newest, older}, m.ID);
    };
    const auto shares = [](const Member& m) { GenerateSharesStatementPDF(nullptr, Shares(m, {1}), m.ID); };
    const auto savings = [](const Member& m) {
        Saving s;
        s.MemberId = m.ID;
        GenerateSavingsStatementPDF(nullptr, {s}, m.ID);
    };
    const auto salary = [](const Member& m) {
        Salary s;
        s.MemberId = m.ID;
        GenerateSalaryStatementPDF(nullptr, {s}, m.ID);
    };
    const Case cases[] = {
        {"plain name", "Test Member", shares, "reports/shares/Test Member_shares_statement_20240305_142233.pdf"},
        {"slash", "Jane/Doe", shares, "reports/shares/Jane_Doe_shares_statement_20240305_142233.pdf"},
        {"savings", "Test Member", savings, "reports/savings/Test Member_savings_statement_20240305_142233.pdf"},
        {"salary", "Test Member", salary, "reports/salary/Test Member_salary_statement_20240305_142233.pdf"},
        {"business name of the newest record", "Test Member", business,
         "reports/business/Acme Traders_business_statement_20240305_142233.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous round's files, so the count of one below concerns this case only.
        QDir("reports").removeRecursively();
        c.generate(AddTestMember(c.memberName));
        EXPECT_TRUE(QFile::exists(c.expected));
        EXPECT_EQ(QDir(QFileInfo(c.expected).path()).entryList(QDir::Files).size(), 1);
        EXPECT_TRUE(TakeShown().errors.empty());
    }
}

TEST_F(StatementTest, ForbiddenFileNameCharactersBecomeUnderscores)
{
    // Each forbidden character becomes one underscore and is not dropped or merged with its
    // neighbour. The last case is a control character that takes two bytes in UTF-8 and still
    // gives a single underscore, while accented letters pass unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Test Member", "Test Member"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\nnew\x7f", "tab_here_new_"},
        {"José Ñandú", "José Ñandú"},
        {"c1\xc2\x85x", "c1_x"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(statement::SafeFileName(name), expected) << name;
}

TEST_F(StatementTest, SalaryAndBusinessStatementsHaveThreeColumns)
{
    AddOrganisation();
    const Member m = AddTestMember();

    // The two records differ in every printed column, so a value placed in the wrong row or column
    // shows. The totals to expect are 45000 + 44500.75 = 89500.75 for the salaries and 1200 + 300
    // = 1500 for the business.
    Salary march, february;
    march.MemberId = february.MemberId = m.ID;
    march.Month = "March";
    march.Amount = 45000;
    march.DateOfPayment = Day(28);
    february.Month = "February";
    february.Amount = 44500.75;
    february.DateOfPayment = Day(28, 2);
    GenerateSalaryStatementPDF(nullptr, {march, february}, m.ID);

    Business newest, older;
    newest.MemberId = older.MemberId = m.ID;
    newest.BusinessName = "Acme Traders";
    newest.BusinessEmail = "sales@acme.co.ke";
    newest.AccountNumber = "BIZ-0042";
    newest.FormOfPayment = "Mpesa";
    newest.Amount = 1200;
    newest.DateOfPayment = Day(4);
    older.BusinessName = "Old Name Ltd";
    older.BusinessEmail = "old@example.com";
    older.AccountNumber = "BIZ-0001";
    older.FormOfPayment = "Cash";
    older.Amount = 300;
    older.DateOfPayment = Day(2);
    GenerateBusinessStatementPDF(nullptr, {newest, older}, m.ID);

    const auto shown = TakeShown();
    EXPECT_TRUE(shown.errors.empty());
    EXPECT_EQ(shown.informations,
              (std::vector<std::pair<std::string, std::string>>{{"Success", "Salary Statement Generated!"},
                                                                {"Success", "Business Statement Generated!"}}));

    const QStringList salary = Lines(PdfText(OnlyFile("reports/salary")));
    for (const char* line :
         {"SALARY STATEMENT", "Member Name: Test Member Member ID: 12345678",
          "Member Account: ACC-0007 Phone: +254712345678", "Date of Payment Month Paying For Amount (KES)",
          "28-03-2024 March 45000.00", "28-02-2024 February 44500.75", "TOTAL 89500.75"})
        EXPECT_TRUE(salary.contains(line)) << line << "\n" << salary.join('\n').toStdString();

    const QStringList business = Lines(PdfText(OnlyFile("reports/business")));
    for (const char* line :
         {"BUSINESS STATEMENT", "Member Name: Test Member Member Email: sales@acme.co.ke",
          "Account No.: BIZ-0042 Business Name: Acme Traders", "Date of Payment Form Of Payment Amount (KES)",
          "04-03-2024 Mpesa 1200.00", "02-03-2024 Cash 300.00", "TOTAL 1500.00"})
        EXPECT_TRUE(business.contains(line)) << line << "\n" << business.join('\n').toStdString();
    // The heading details come from the first record alone; the older one contributes only its
    // payment row.
    EXPECT_FALSE(business.join('\n').contains("Old Name Ltd"));
}

TEST_F(StatementTest, WithoutOrganisationRecordTheLetterheadIsEmpty)
{
    const Member m = AddTestMember();
    const QString path = SharesStatement(m, Shares(m, {100}));
    const auto shown = TakeShown();
    EXPECT_TRUE(shown.errors.empty());
    EXPECT_EQ(shown.informations.size(), 1u);
    const QStringList lines = Lines(PdfText(path));
    ASSERT_FALSE(lines.isEmpty());
    // With no organisation stored, the title is the first text on the page, and the contact line
    // is left out altogether, label included.
    EXPECT_EQ(lines.first(), "SHARES STATEMENT");
    EXPECT_FALSE(lines.join('\n').contains("Email:"));
}

TEST_F(StatementTest, UnknownMemberIsReportedAndTheStatementStillWritten)
{
    AddOrganisation();
    // This member is never stored, so the lookup by ID fails. The error is shown, yet the
    // statement is still written with empty member fields, which Lines squeezes to "Member Name:
    // Member ID:".
    Member ghost;
    ghost.ID = ObjectId::New();
    GenerateSharesStatementPDF(nullptr, Shares(ghost, {100}), ghost.ID);
    const auto shown = TakeShown();
    EXPECT_EQ(shown.errors, std::vector<std::string>{Error::NotFound().message});
    EXPECT_EQ(shown.informations.size(), 1u);
    const QStringList lines = Lines(PdfText(OnlyFile("reports/shares")));
    EXPECT_TRUE(lines.contains("Member Name: Member ID:"));
}

TEST_F(StatementTest, ReportsCreatedOnDemandAndSaveFailureShown)
{
    AddOrganisation();
    const Member m = AddTestMember();
    ASSERT_FALSE(QDir("reports").exists());
    GenerateSharesStatementPDF(nullptr, Shares(m, {100}), m.ID);
    EXPECT_TRUE(QDir("reports/shares").exists());
    // Takes away the success message of the first statement, so the checks below see only what the
    // second one shows.
    TakeShown();

    // "reports/savings" cannot be made when "reports" is a file.
    QDir("reports").removeRecursively();
    // Opening for writing creates an empty plain file, and a folder cannot be made beneath it.
    QFile blocker("reports");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Saving s;
    s.MemberId = m.ID;
    GenerateSavingsStatementPDF(nullptr, {s}, m.ID);
    const auto shown = TakeShown();
    EXPECT_TRUE(shown.informations.empty());
    ASSERT_EQ(shown.errors.size(), 1u);
    // Only the start is compared, because the wording that follows the path is not fixed here. No
    // success message may appear beside the error.
    EXPECT_TRUE(shown.errors[0].starts_with("open reports/savings/Test Member_savings_statement_20240305_142233.pdf"))
        << shown.errors[0];
}

// A 1 x 1 red GIF (Qt reads GIF but cannot write it).
const QByteArray kRedGif = QByteArray::fromHex("474946383961010001008000"
                                               "00ff0000000000"
                                               "2c00000000010001000002024401003b");

TEST_F(StatementTest, LogoOfAnyReadableFormatIsPrinted)
{
    struct Case
    {
        const char* format;
        bool transparent;
        QString expected; // pdfimages: type and size of each picture
    };
    // A picture with transparency is expected as two entries, the image and its soft mask, and the
    // ico row expects a mask as well. An unreadable or absent logo gives no picture, and the
    // checks below require that it is not reported as an error either.
    const Case cases[] = {
        {"png", false, "image 32x24"},  {"png", true, "image 32x24,smask 32x24"},
        {"jpg", false, "image 32x24"},  {"bmp", false, "image 32x24"},
        {"tiff", false, "image 32x24"}, {"ico", false, "image 32x24,smask 32x24"},
        {"gif", false, "image 1x1"},    {"broken", false, ""},
        {"missing", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.transparent ? " with alpha" : ""));
        QDir("reports").removeRecursively();
        QDir().mkpath("uploads/details");
        const QString logo = QString("uploads/details/logo.%1").arg(c.format);
        // "png" appears twice with the same file name, and the "missing" case needs the file to be
        // absent, so an old logo is removed first.
        QFile::remove(logo);
        if (QString(c.format) == "gif") {
            QFile f(logo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kRedGif);
        } else if (QString(c.format) == "broken") {
            QFile f(logo);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("\x89PNG not really a picture");
        } else if (QString(c.format) != "missing") {
            QImage image(32, 24, c.transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            image.fill(c.transparent ? QColor(200, 0, 0, 128) : QColor(200, 0, 0));
            ASSERT_TRUE(image.save(logo, c.format)) << "no writer for " << c.format;
        }
        // Clears the organisation stored in the previous round, so the statement can only pick up
        // the record and logo path of this case.
        testing::EmptyTestDatabase();
        AddOrganisation(logo.toStdString());
        const Member m = AddTestMember();
        const QString path = SharesStatement(m, Shares(m, {100}));
        EXPECT_EQ(PdfImages(path).join(','), c.expected);
        const auto shown = TakeShown();
        EXPECT_EQ(shown.errors, std::vector<std::string>{});
        EXPECT_EQ(shown.informations.size(), 1u);
        EXPECT_TRUE(Lines(PdfText(path)).contains("Umoja Savings Sacco"));
    }
}

TEST_F(StatementTest, AccentedNamesAndOtherScriptsPrintWithTheirOwnLetters)
{
    AddOrganisation();
    const std::pair<std::string, QString> cases[] = {
        {"Renée Wanjirũ Müller", "Member Name: Renée Wanjirũ Müller"},
        {"Wanjikũ Kĩmani", "Member Name: Wanjikũ Kĩmani Member ID: 12345678"},
        {"张伟", "Member Name: 张伟 Member ID: 12345678"},
        {"O’Brien – “Kim” €", "Member Name: O’Brien – “Kim” €"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        QDir("reports").removeRecursively();
        const Member m = AddTestMember(name);
        // Simplifying the whole text turns line breaks into spaces, so an expected phrase is found
        // even if the page breaks it across lines.
        const QString text = PdfText(SharesStatement(m, Shares(m, {100}))).simplified();
        EXPECT_TRUE(text.contains(expected)) << text.toStdString();
        // pdf::ToWinAnsi puts "?" in place of a letter it cannot encode. These statements contain
        // no question mark of their own, so finding one means that a letter was lost.
        EXPECT_FALSE(text.contains(QLatin1Char('?'))) << text.toStdString();
    }
}

// Only the letters Helvetica cannot show take the embedded font; the rest stays standard Helvetica.
TEST_F(StatementTest, AKikuyuNameEmbedsTheUnicodeFontForItsTwoLettersOnly)
{
    AddOrganisation();
    const Member m = AddTestMember("Wanjikũ Kĩmani");
    const QString path = SharesStatement(m, Shares(m, {100}));
    const QStringList fonts = PdfFonts(path);
    EXPECT_TRUE(fonts.contains("Helvetica Type 1 no")) << fonts.join('|').toStdString();
    EXPECT_TRUE(fonts.contains("Helvetica-Bold Type 1 no")) << fonts.join('|').toStdString();
    // PdfFonts ends an entry with "yes" when the font is embedded. The name is searched for
    // "DejaVu" rather than compared, since an embedded subset normally carries a tag before the
    // font name.
    const QStringList embedded = fonts.filter(QStringLiteral(" yes"));
    ASSERT_FALSE(embedded.isEmpty()) << fonts.join('|').toStdString();
    EXPECT_TRUE(embedded.front().contains(QStringLiteral("DejaVu"))) << fonts.join('|').toStdString();
}

TEST(PdfText, Utf8BecomesWinAnsi)
{
    // ASCII passes through unchanged, and characters that WinAnsi has become its single byte, such
    // as 0x80 for the euro sign.
    EXPECT_EQ(pdf::ToWinAnsi("Plain ASCII 123"), "Plain ASCII 123");
    EXPECT_EQ(pdf::ToWinAnsi("é"), "\xe9");
    EXPECT_EQ(pdf::ToWinAnsi("€ – ™"), "\x80 \x96 \x99");
    // One "?" replaces one whole character, however many UTF-8 bytes it takes: two, three and four
    // here.
    EXPECT_EQ(pdf::ToWinAnsi("ũ 张 😀"), "? ? ?");
    // Bytes that are not valid UTF-8 each give their own "?". 0xc3 would begin a two-byte
    // character, but a space follows; the space is kept and not swallowed.
    EXPECT_EQ(pdf::ToWinAnsi("bad \xff\xc3 bytes"), "bad ?? bytes");
    // 0xc0 0xaf is a two-byte spelling of "/", which UTF-8 forbids. It must give two question
    // marks, not a slash.
    EXPECT_EQ(pdf::ToWinAnsi("overlong \xc0\xaf"), "overlong ??");
}

} // namespace
} // namespace kivora
