// The report screens as a person uses them: each one opened from the navigation, run, shown in its tables
// and chart, exported to CSV and printed to PDF; the rates saved; who sees which report. With
// KIVORA_SCREENSHOT_DIR set, the pictures of the README are written too.

#include "gui/gui_support.h"

#include "charts/stackedBarChart.h"
#include "helpers/session.h"
#include "utils/reports/collections.h"
#include "utils/reports/dividends.h"
#include "utils/reports/loansAtRisk.h"
#include "utils/store.h"
#include "views/frame.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace kivora::testing {
namespace {

// Seeds the test database with an organisation, an admin and six members whose payments and loans
// are dated back from today, then drives the report screens through the navigation as a user
// would. A test opens a screen, waits until its run is over, and compares tables, chart, CSV and
// PDF with fixed texts or with the totals of a direct call into the reports code. Runs happen
// while the event loop turns, so each step waits for a visible sign, an enabled button or a
// dialog, before the next. The tests share the session's current user, set before a screen is
// opened, and the working folder, where exports land.
class ReportScreens : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the database is used.
        if (HasFatalFailure())
            return;
        // Exports and prints are looked up relative to the current folder, so this must come
        // before any test writes one.
        ASSERT_TRUE(EnterWorkingFolder());
        window->resize(1100, 700);
        User admin;
        admin.ID = ObjectId::New();
        admin.Username = "mary";
        admin.FullName = "Mary Wambui";
        admin.Role = "Admin";
        ASSERT_TRUE(store::Insert(admin));
        // Set before any screen is opened, because the role of this user decides which reports the
        // navigation offers; the role test puts another user here.
        CurrentUserID = admin.ID;
        Parameters organisation;
        organisation.ID = ObjectId::New();
        // The collections test looks for this name in the text of the printed PDF, so the two must
        // stay the same.
        organisation.Name = "Kivora Savings and Credit Co-operative";
        organisation.Address = "P.O. Box 1234-00100, Nairobi";
        organisation.Email = "info@kivora.co.ke";
        organisation.Phone = "+254700000000";
        ASSERT_TRUE(store::Insert(organisation));
        AddBooks();
    }

    // Returns the member with its new ID, which the payments and loans refer to. The insert is
    // checked with EXPECT because ASSERT can't be used in a function that returns a value.
    Member AddNamed(const std::string& name, const std::string& account)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        m.Account.AccountNumber = account;
        EXPECT_TRUE(store::Insert(m));
        return m;
    }

    // A few members with a year of contributions, loans in every state, repayments this month.
    void AddBooks()
    {
        const auto now = NowStamp().ToCivil();
        // Dates are handled as day numbers, so going back in time is plain subtraction with no
        // care for month or year ends; StartOfDay turns a number back into a date.
        const std::int64_t today = reports::DayOf(DateTime::FromCivil(now.year, now.month, now.day));
        const char* names[][2] = {{"Grace Wanjiku", "KV0001"}, {"Peter Otieno", "KV0002"},
                                  {"Mercy Chebet", "KV0003"},  {"John Kamau", "KV0004"},
                                  {"Akinyi Achieng", "KV0005"}, {"Samuel Kiprop", "KV0006"}};
        std::vector<Member> members;
        for (const auto& [name, account] : names)
            members.push_back(AddNamed(name, account));
        // The empty entry stands for a payment with no form given, which the collections CSV must
        // list as "Business: (none)".
        const char* forms[] = {"Cash", "Send Money", "Paybil", "", "Bank Transfer"};
        for (std::size_t i = 0; i < members.size(); ++i) {
            const Member& m = members[i];
            for (int back = 0; back < 15; ++back) {
                // Every second day backwards, with odd members one day earlier: for member 1, back
                // = 3 gives today - 7. The fifteen days reach 28 or 29 days back, so savings and
                // business payments stay recent while the shares below go much further.
                const DateTime day = reports::StartOfDay(today - back * 2 - static_cast<int>(i) % 2);
                Share share;
                share.ID = ObjectId::New();
                share.MemberId = m.ID;
                share.Member = m.Personal.FullName;
                share.Amount = 500 + 100 * static_cast<double>(i);
                // A further 25 days for each step spreads the shares over about a year: back = 14
                // lands 28 + 350 = 378 days before today for an even member.
                share.DateOfPayment = reports::StartOfDay(reports::DayOf(day) - 25 * back);
                ASSERT_TRUE(store::Insert(share));
                Saving saving;
                saving.ID = ObjectId::New();
                saving.MemberId = m.ID;
                saving.Member = m.Personal.FullName;
                // Cycles through 1000, 1250 and 1500, so that the sums differ from day to day.
                saving.Amount = 1000 + 250 * static_cast<double>(back % 3);
                saving.DateOfPayment = day;
                ASSERT_TRUE(store::Insert(saving));
                if (back % 3 == 0) {
                    Business b;
                    b.ID = ObjectId::New();
                    b.MemberId = m.ID;
                    b.Member = m.Personal.FullName;
                    b.Amount = 2000;
                    // back takes 0, 3, 6, 9 and 12 here, and steps of three modulo five reach
                    // every entry: member 0 gets forms 0, 3, 1, 4 and 2. So each member has one
                    // payment of each form, the empty one included.
                    b.FormOfPayment = forms[(i + static_cast<std::size_t>(back)) % 5];
                    b.DateOfPayment = day;
                    ASSERT_TRUE(store::Insert(b));
                }
            }
            // A loan per member, repaid longer and longer ago.
            LoanApplication loan;
            loan.ID = ObjectId::New();
            loan.MemberId = m.ID;
            loan.Member = m.Personal.FullName;
            loan.AccountNumber = m.Account.AccountNumber;
            // The last member's loan is the one the loans at risk screen must list apart from the
            // portfolio, in its fourth table.
            loan.Status = i == 5 ? "Written-Off" : "Active";
            loan.Amount = 50000;
            // Balances fall by 5000 per member, from 50000 for the first to 35000 for the fourth.
            // The fifth is negative on purpose: it is the row expected first under "Anomalies".
            loan.Balance = i == 4 ? -200 : 50000 - 5000 * static_cast<double>(i);
            loan.CreatedAt = reports::StartOfDay(today - 400);
            // Each member is guaranteed by the next one, and the modulo lets the last be
            // guaranteed by the first, so nobody guarantees their own loan.
            loan.Guarantors = {{members[(i + 1) % members.size()].ID, members[(i + 1) % members.size()].Personal.FullName}};
            ASSERT_TRUE(store::Insert(loan));
            // Days since the repayment, by member. 31 lies just past the "0–30" band, 75 and 120
            // fall in later ones, and 365 belongs to the written-off loan. The first value is not
            // used, since that member's repayment is 0 and is not stored.
            const int ago[] = {3, 31, 75, 120, 2, 365};
            LoanRepayment r;
            r.ID = ObjectId::New();
            r.LoanId = loan.ID;
            r.MemberId = m.ID;
            r.Member = m.Personal.FullName;
            r.FormOfPayment = forms[i % 5];
            r.Amount = 5000 * static_cast<double>(i) + (i == 4 ? 50200 : 0);
            // Ten hours in milliseconds are added, so the repayment carries a time of day instead
            // of midnight and still belongs to the same day.
            r.CreatedAt = DateTime{reports::StartOfDay(today - ago[i]).ms + 10 * 3'600'000};
            if (r.Amount > 0)
                ASSERT_TRUE(store::Insert(r));
        }
    }

    // Waits for the screen's report to be shown.
    bool WaitForReport(QWidget* screen)
    {
        // Both signs are needed: on a second run the tabs of the first may still be there, so only
        // the button tells that the new run is over. The lookups are repeated on each try and may
        // return null while the screen is being built.
        return WaitUntil(
            [screen] {
                auto* run = Child<QPushButton>(screen, "runReport");
                auto* tables = Child<QTabWidget>(screen, "reportTables");
                return run && run->isEnabled() && tables && tables->count() > 0;
            },
            15000);
    }

    QTableWidget* Table(QWidget* screen, int index)
    {
        // Tables are found by object name, numbered from 0 in the order of the tabs.
        return Child<QTableWidget>(screen, QStringLiteral("reportTable%1").arg(index));
    }

    QString Cell(QTableWidget* table, int row, int column)
    {
        // A negative row counts from the end, so -1 is the TOTAL row: with 8 rows it reads row 7.
        // A cell without an item gives an empty string, which fails a comparison instead of
        // crashing the test.
        auto* item = table->item(row < 0 ? table->rowCount() + row : row, column);
        return item ? item->text() : QString();
    }

    // "Export CSV", then the file's text.
    QString ExportCsv(QWidget* screen, const QString& file)
    {
        QTest::mouseClick(Child<QPushButton>(screen, "exportCsv"), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([] { return FindDialog("Export Successful") != nullptr; }, 15000));
        // The dialog is closed so that a later wait for the same title can't be satisfied by this
        // one.
        CloseAllDialogs();
        QFile csv(QDir::current().filePath(file));
        EXPECT_TRUE(csv.open(QIODevice::ReadOnly)) << file.toStdString();
        return QString::fromUtf8(csv.readAll());
    }

    // "Print PDF", then the path of the file written.
    QString PrintPdf(QWidget* screen, const QString& kind)
    {
        QTest::mouseClick(Child<QPushButton>(screen, "printPdf"), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }, 15000));
        CloseAllDialogs();
        const QStringList files = QDir("reports/" + kind).entryList({"*.pdf"}, QDir::Files);
        // Exactly one PDF is expected, so the folder of this kind must be empty before the print.
        // With none found the path returned is empty, which the dividends test checks for.
        EXPECT_EQ(files.size(), 1);
        return files.isEmpty() ? QString() : QDir("reports/" + kind).absoluteFilePath(files.front());
    }
};

TEST_F(ReportScreens, CollectionsRunsShowsItsChartExportsAndPrints)
{
    navigation.showCollectionsReport();
    QWidget* screen = Child<QWidget>(Content(), "collectionsReport");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(WaitForReport(screen)); // this month, shown on opening

    const auto now = NowStamp().ToCivil();
    auto* from = Child<QLineEdit>(screen, "reportFrom");
    // The date fields take day-month-year; starting on 1 January of last year makes the report
    // span several months.
    from->setText(QString::asprintf("01-01-%04d", now.year - 1));
    auto* to = Child<QLineEdit>(screen, "reportTo");
    to->setText(QString::asprintf("%02d-%02d-%04d", now.day, now.month, now.year));
    QTest::mouseClick(Child<QPushButton>(screen, "runReport"), Qt::LeftButton);
    ASSERT_TRUE(WaitForReport(screen));
    EXPECT_EQ(Child<QProgressBar>(screen, "reportProgress")->value(), 100);

    QTableWidget* table = Table(screen, 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Month");
    EXPECT_EQ(Cell(table, -1, 0), "TOTAL");
    // The same range is computed directly, so the expected total follows the seeded books and
    // today's date instead of being a fixed number.
    const auto report = reports::Collections(DateTime::FromCivil(now.year - 1, 1, 1),
                                             DateTime::FromCivil(now.year, now.month, now.day));
    ASSERT_TRUE(report);
    EXPECT_EQ(Cell(table, -1, table->columnCount() - 1), QString::fromStdString(reports::FormatCents(report->grandTotal)));
    EXPECT_GT(report->grandTotal, 0);
    auto* chart = screen->findChild<StackedBarChart*>();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    // The order counts as well as the names, since the vectors are compared element by element.
    EXPECT_EQ(chart->Data().series,
              (std::vector<std::string>{"Shares", "Savings", "Salaries", "Business", "Loan repayments"}));
    EXPECT_EQ(chart->Data().categories.size(), report->rows.size());

    const QString csv = ExportCsv(screen, "collections_report.csv");
    EXPECT_TRUE(csv.startsWith("COLLECTIONS REPORT\n")) << csv.left(200).toStdString();
    EXPECT_TRUE(csv.contains("Business: (none)"));
    const QString pdf = PrintPdf(screen, "collections");
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("Kivora Savings and Credit Co-operative")) << text.toStdString();
    EXPECT_TRUE(text.contains("COLLECTIONS REPORT"));
    EXPECT_TRUE(text.contains("Page 1 of "));
}

TEST_F(ReportScreens, LoansAtRiskShowsThePortfolioAtRiskAndPrintsItsSections)
{
    navigation.showLoansAtRisk();
    QWidget* screen = Child<QWidget>(Content(), "loansAtRiskReport");
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(WaitForReport(screen));
    const QString summary = Child<QLabel>(screen, "reportSummary")->text();
    EXPECT_TRUE(summary.contains("PAR30 (days since last payment): ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("PAR90 (days since last payment): "));
    auto* tabs = Child<QTabWidget>(screen, "reportTables");
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(2), "Anomalies");
    // Rows 0 and 4 are the first and last of the five age bands, the same five the chart must have
    // as categories.
    EXPECT_EQ(Cell(Table(screen, 0), 0, 0), "0–30");
    EXPECT_EQ(Cell(Table(screen, 0), 4, 0), "over 180");
    EXPECT_EQ(Cell(Table(screen, 2), 0, 0), "Negative balance (Active)");
    EXPECT_EQ(Cell(Table(screen, 3), 0, 0), "Samuel Kiprop · KV0006");
    EXPECT_NE(Child<QPushButton>(screen, "openCheckBooks"), nullptr);
    auto* chart = screen->findChild<StackedBarChart*>();
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->Data().categories.size(), 5u);

    const QString csv = ExportCsv(screen, "loans_at_risk_report.csv");
    EXPECT_TRUE(csv.contains("PAR30 (days since last payment)"));
    EXPECT_TRUE(csv.contains("Written-Off loans (outside the portfolio)"));
    const QString pdf = PrintPdf(screen, "loans_at_risk");
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("LOANS AT RISK"));
    EXPECT_TRUE(text.contains("PAR90 (days since last payment)"));
    EXPECT_TRUE(text.contains("Page 1 of "));
    EXPECT_TRUE(text.contains("no repayment schedule"));
}

TEST_F(ReportScreens, DividendsTakeTheRatesSavedAndComputeWithoutChangingTheBooks)
{
    const auto year = NowStamp().ToCivil().year - 1;
    navigation.showDividends();
    QWidget* screen = Child<QWidget>(Content(), "dividendsReport");
    ASSERT_NE(screen, nullptr);
    auto* yearBox = Child<QSpinBox>(screen, "financialYear");
    EXPECT_EQ(yearBox->value(), year);
    auto* withholding = Child<QDoubleSpinBox>(screen, "dividendWithholding");
    // The withholding rate is filled in after the screen opens. Waiting for it keeps a late load
    // from overwriting the rates typed next, and the value is left alone so that it is saved as it
    // came.
    EXPECT_TRUE(WaitUntil([withholding] { return withholding->value() == 5.0; }));
    Child<QDoubleSpinBox>(screen, "dividendRate")->setValue(12.5);
    Child<QDoubleSpinBox>(screen, "interestRate")->setValue(4);
    Child<QDoubleSpinBox>(screen, "interestWithholding")->setValue(15);
    QTest::mouseClick(Child<QPushButton>(screen, "saveRates"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }));
    CloseAllDialogs();
    // Rates are stored in hundredths of a percent: 12.5 becomes 1250, 4 becomes 400, the untouched
    // 5 becomes 500 and 15 becomes 1500.
    EXPECT_EQ(*reports::ReadRates(year), (reports::Rates{year, 1, 1250, 400, 500, 1500}));

    // Counted before the run and again after it, to show that computing dividends adds or removes
    // no shares.
    const std::int64_t sharesBefore = *store::TryCount<Share>();
    QTest::mouseClick(Child<QPushButton>(screen, "runReport"), Qt::LeftButton);
    ASSERT_TRUE(WaitForReport(screen));
    QTableWidget* table = Table(screen, 0);
    ASSERT_NE(table, nullptr);
    const auto report = reports::Dividends(reports::Rates{year, 1, 1250, 400, 500, 1500},
                                           reports::Method::WeightedMonthly);
    ASSERT_TRUE(report);
    // One row for each line of the report, plus the TOTAL row.
    ASSERT_EQ(table->rowCount(), static_cast<int>(report->lines.size()) + 1);
    EXPECT_EQ(Cell(table, -1, 0), "TOTAL");
    // The last row's column 10 holds what is paid out in all: dividends and interest together,
    // each after its withholding tax.
    EXPECT_EQ(Cell(table, -1, 10),
              QString::fromStdString(reports::FormatCents(report->dividendTotal.net + report->interestTotal.net)));
    EXPECT_EQ(*store::TryCount<Share>(), sharesBefore);

    const QString csv = ExportCsv(screen, "dividends_interest_report.csv");
    EXPECT_TRUE(csv.contains("Dividend 12.50 % (withholding tax 5.00 %), interest 4.00 % (withholding tax 15.00 %)"));
    EXPECT_FALSE(PrintPdf(screen, "dividends_interest").isEmpty());
}

TEST_F(ReportScreens, OnlyTheCollectionsReportForOtherRoles)
{
    User clerk;
    clerk.ID = ObjectId::New();
    clerk.Username = "clerk";
    clerk.Role = "User";
    ASSERT_TRUE(store::Insert(clerk));
    // Replaced before the screen is opened, so the navigation is built for the clerk and not for
    // the admin of SetUp.
    CurrentUserID = clerk.ID;
    navigation.showCollectionsReport();
    ASSERT_NE(Child<QWidget>(Content(), "collectionsReport"), nullptr);
    QWidget* body = Child<QWidget>(Content(), "accordionBody:Reports");
    ASSERT_NE(body, nullptr);
    QStringList buttons;
    for (QPushButton* b : body->findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_EQ(buttons, QStringList{"Collections"});
    // The report starts by itself on opening; waiting here lets that run end before the fixture is
    // torn down.
    WaitForReport(Child<QWidget>(Content(), "collectionsReport"));
}

// The README's pictures: each report on screen, and the printed loans at risk.
TEST_F(ReportScreens, Screenshots)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write the reports' screenshots";
    const auto save = [&](const QString& name) {
        // The condition is never true, so this is simply a pause of 300 ms that lets the window
        // settle before it is grabbed.
        WaitUntil([] { return false; }, 300);
        EXPECT_TRUE(window->grab().save(QDir(dir).filePath(name)));
    };
    const auto now = NowStamp().ToCivil();
    navigation.showCollectionsReport();
    QWidget* screen = Child<QWidget>(Content(), "collectionsReport");
    ASSERT_TRUE(WaitForReport(screen));
    // From the first of this month a year ago: in March 2025 that is 01-03-2024, enough for a
    // chart with many months.
    Child<QLineEdit>(screen, "reportFrom")->setText(QString::asprintf("01-%02d-%04d", now.month, now.year - 1));
    QTest::mouseClick(Child<QPushButton>(screen, "runReport"), Qt::LeftButton);
    ASSERT_TRUE(WaitForReport(screen));
    QTest::mouseClick(Child<QToolButton>(Content(), "accordion:Reports"), Qt::LeftButton);
    save("report-collections.png");

    navigation.showLoansAtRisk();
    screen = Child<QWidget>(Content(), "loansAtRiskReport");
    ASSERT_TRUE(WaitForReport(screen));
    Child<QTabWidget>(screen, "reportTables")->setCurrentIndex(1);
    QTest::mouseClick(Child<QToolButton>(Content(), "accordion:Reports"), Qt::LeftButton);
    save("report-loans-at-risk.png");
    const QString pdf = PrintPdf(screen, "loans_at_risk");
    // Copied out because the print itself lies in the test's working folder.
    QFile::copy(pdf, QDir(dir).filePath("report-loans-at-risk.pdf"));

    navigation.showDividends();
    screen = Child<QWidget>(Content(), "dividendsReport");
    auto* withholding = Child<QDoubleSpinBox>(screen, "dividendWithholding");
    WaitUntil([withholding] { return withholding->value() == 5.0; });
    Child<QDoubleSpinBox>(screen, "dividendRate")->setValue(12);
    Child<QDoubleSpinBox>(screen, "interestRate")->setValue(5);
    Child<QSpinBox>(screen, "financialYear")->setValue(now.year);
    WaitUntil([] { return false; }, 300);
    // Entered again after the change of year and the pause, in case rates loaded for the new year
    // have replaced the first ones.
    Child<QDoubleSpinBox>(screen, "dividendRate")->setValue(12);
    Child<QDoubleSpinBox>(screen, "interestRate")->setValue(5);
    QTest::mouseClick(Child<QPushButton>(screen, "runReport"), Qt::LeftButton);
    ASSERT_TRUE(WaitForReport(screen));
    QTest::mouseClick(Child<QToolButton>(Content(), "accordion:Reports"), Qt::LeftButton);
    save("report-dividends.png");
}

} // namespace
} // namespace kivora::testing
