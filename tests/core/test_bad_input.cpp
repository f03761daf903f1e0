// Texts as people really type them - very long ones, names in other scripts, emoji, quotes, commas
// and line breaks - go through the stores, the CSV exports and the statements without being altered
// (the statements as far as the standard PDF fonts can print them).

#include "auth/auth.h"
#include "helpers/csv.h"
#include "helpers/exports.h"
#include "helpers/generateSharesStatement.h"
#include "support/db_fixture.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>

namespace kivora {
namespace {

// `unit` repeated up to exactly `count` code points.
std::string Repeat(std::string_view unit, std::size_t count)
{
    // unit must not be empty, since i wraps round with a modulo by its size. For plain ASCII each
    // byte is one code point: the 12-byte unit Kamau, "Jr" with its closing space, repeated to
    // 10,000, gives 833 whole units and then "Kama".
    std::string out;
    std::size_t points = 0;
    for (std::size_t i = 0; points < count; i = (i + 1) % unit.size()) {
        const auto byte = static_cast<unsigned char>(unit[i]);
        // UTF-8 continuation bytes look like 10xxxxxx, so only the other bytes start a code point.
        // ũ is C5 A9: C5 is counted, A9 is copied without counting.
        if ((byte & 0xC0) != 0x80) {
            ++points;
            if (points > count)
                break;
        }
        out.push_back(unit[i]);
    }
    // Finish a character cut at the end of the unit loop.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0)
        out.pop_back();
    // What is returned stays valid UTF-8, because a lead byte without its continuation bytes has
    // been taken off the end.
    return out;
}

// One sample text with a label for failure messages. Several search parts differ from the text in
// the case of their ASCII letters ("JIKũ NG'" against "Wanjikũ Ng'ang'a"), so the searches must
// ignore ASCII case; letters such as ũ keep their case in both.
struct OddText
{
    const char* what;
    std::string text;
    std::string search; // a part of it that a search must find
};

const std::vector<OddText>& OddTexts()
{
    // Built on the first call and shared by the tests, so the 10,000 character texts are generated
    // once. The CSV sample holds a comma, quotes and all three line endings: \n, \r and \r\n.
    static const std::vector<OddText> texts{
        {"swahili", "Wanjikũ Ng'ang'a", "JIKũ NG'"},
        {"arabic", "فاطمة الزهراء", "الزهراء"},
        {"chinese", "王小明", "小明"},
        {"emoji", "Amani 🌍👩🏾‍🌾", "🌍👩🏾"},
        {"csv specials", "Otieno, \"Brian\"\nline two\rcr\r\nend", "\"brian\"\nline"},
        {"leading space and tab", " \tNjeri", " \tnj"},
        {"10,000 latin characters", Repeat("Kamau, \"Jr\" ", 10'000), "kamau, \"jr\" kamau"},
        {"10,000 other characters", Repeat("ũ王", 10'000), "ũ王ũ"},
    };
    return texts;
}

// Puts `text` into every text field of a record, nested ones and guarantors included.
struct FillText
{
    // The overloads are picked by field type when Fields walks a record. Numbers, ids and dates
    // stay as they were, so a caller that needs them must set them itself.
    std::string text;
    void operator()(const char*, std::string& s) { s = text; }
    void operator()(const char*, double&) {}
    void operator()(const char*, std::int64_t&) {}
    void operator()(const char*, ObjectId&) {}
    void operator()(const char*, DateTime&) {}
    template <class T> void operator()(const char*, std::vector<T>& items)
    {
        // Only items already in the vector are filled; an empty one stays empty. Filled therefore
        // adds its guarantors before it runs this visitor.
        for (T& item : items)
            (*this)("", item);
    }
    template <class T>
        requires requires(FillText& f, T& t) { Fields(f, t); }
    // Taken only for types that have their own Fields, so the walk goes down through nested
    // structs such as a member's Personal part.
    void operator()(const char*, T& nested)
    {
        Fields(*this, nested);
    }
};

// Each call makes a new ID, so two records filled from the same text still differ. To rewrite a
// stored record, copy its ID over the new one.
template <class R> R Filled(const std::string& text)
{
    R record{};
    record.ID = ObjectId::New();
    // The requires test lets one template serve records with and without this member. Two
    // guarantors with empty names go in first, so that the fill below reaches list items too.
    if constexpr (requires { record.Guarantors; })
        record.Guarantors = {{ObjectId::New(), ""}, {ObjectId::New(), ""}};
    if constexpr (requires { record.CreatedAt; })
        record.CreatedAt = DateTime::FromCivil(2024, 3, 5, 14, 22, 33);
    FillText fill{text};
    Fields(fill, record);
    return record;
}

class BadInput : public testing::DbTest
{
};

// Adds the record through its store, reads it back, then rewrites it with an update from a plain
// version; each time the read record equals the written one, and a search finds it.
template <class R>
void ExpectStoredUnchanged(const OddText& odd, Status (*add)(const R&), Status (*update)(const R&),
                           std::vector<R> (*all)(Window), std::vector<R> (*search)(std::string_view, Window))
{
    // The store must be empty of this kind beforehand, as the checks below expect exactly one
    // record. A failed ASSERT leaves only this helper; the calling test goes on with the next
    // kind.
    SCOPED_TRACE(std::string(store::Name<R>()));
    const R record = Filled<R>(odd.text);
    ASSERT_TRUE(add(record).has_value());
    std::vector<R> stored = all(nullptr);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0] == record);
    // The search runs while only one record exists. After the update below two records hold the
    // odd text, and a single hit could no longer be expected.
    if (search) {
        const std::vector<R> found = search(odd.search, nullptr);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].ID, record.ID);
    }

    if (update) {
        R plain = Filled<R>("plain");
        plain.ID = ObjectId::New();
        ASSERT_TRUE(add(plain).has_value());
        // The odd text now arrives by the update path instead of the add path. Taking over plain's
        // ID aims the update at that second record.
        R changed = Filled<R>(odd.text);
        changed.ID = plain.ID;
        ASSERT_TRUE(update(changed).has_value());
        // Both records are compared: the updated one must equal changed, and the first must be
        // exactly as it was added, so an update that touches its neighbours fails here.
        for (const R& r : all(nullptr))
            EXPECT_TRUE(r == (r.ID == plain.ID ? changed : record));
    }
}

Status AddRepaymentQuietly(const LoanRepayment& r)
{
    return AddLoanRepayment(r, nullptr);
}

TEST_F(BadInput, EveryKindOfEntryIsStoredAndReadBackUnchanged)
{
    for (const OddText& odd : OddTexts()) {
        SCOPED_TRACE(odd.what);
        // Each text starts from empty stores, otherwise the counts of 1 below would include
        // records from the text before.
        testing::EmptyTestDatabase();
        ExpectStoredUnchanged<Member>(odd, AddMember, UpdateMember, GetAllMembers, SearchMembers);
        ExpectStoredUnchanged<Share>(odd, AddShare, UpdateShare, GetAllShares, SearchShares);
        ExpectStoredUnchanged<Saving>(odd, AddSaving, UpdateSaving, GetAllSavings, SearchSavings);
        ExpectStoredUnchanged<Salary>(odd, AddSalary, UpdateSalary, GetAllSalary, SearchSalary);
        ExpectStoredUnchanged<Business>(odd, AddBusiness, UpdateBusiness, GetAllBusiness, SearchBusiness);
        ExpectStoredUnchanged<LoanApplication>(odd, AddLoanApplication, UpdateLoanApplication,
                                               GetAllLoanApplication, SearchLoanApplication);
        // Parameters are checked without a search. The nullptr works because the record type is
        // written out in the call; it could not be deduced from a null argument.
        ExpectStoredUnchanged<Parameters>(odd, AddParameters, UpdateParameters, GetParameters, nullptr);

        // A repayment needs its loan; the loan's balance moves, the texts stay.
        LoanRepayment repayment = Filled<LoanRepayment>(odd.text);
        // Filled leaves ids and numbers alone, so the link to a loan and the amount are set by
        // hand. Either of the two loans stored above will do.
        repayment.LoanId = GetAllLoanApplication(nullptr).front().ID;
        repayment.Amount = 10;
        ASSERT_TRUE(AddRepaymentQuietly(repayment).has_value());
        const auto repayments = SearchLoanRepayment(odd.search, nullptr);
        ASSERT_EQ(repayments.size(), 1u);
        EXPECT_TRUE(repayments[0] == repayment);

        // Users come in through registration and are found by their odd username at login.
        ASSERT_TRUE(Register(odd.text, odd.text, odd.text, odd.text, "pw").has_value());
        const auto user = Login(odd.text, "pw");
        ASSERT_TRUE(user.has_value());
        EXPECT_EQ(user->Username, odd.text);
        EXPECT_EQ(user->FullName, odd.text);
        EXPECT_EQ(user->Phone, odd.text);
        EXPECT_EQ(user->Role, odd.text);
        // Editing a copy of the logged-in user keeps the ID and the remaining fields, so the
        // whole-record comparison below also shows that the update lost nothing.
        User edited = *user;
        edited.FullName = odd.text + "2";
        ASSERT_TRUE(UpdateUser(edited).has_value());
        EXPECT_TRUE(GetUserByID(user->ID, nullptr) == edited);
        // The search text occurs in several fields of this user, yet the user must be listed once.
        EXPECT_EQ(SearchUsers(odd.search, nullptr).size(), 1u);

        ASSERT_TRUE(AddLog(odd.text, odd.text, odd.text, odd.text, nullptr).has_value());
        const auto logs = SearchLogs(odd.search, nullptr);
        // One hit also means that the adds and updates above left no log entry that this search
        // finds.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].User, odd.text);
        EXPECT_EQ(logs[0].Title, odd.text);
        EXPECT_EQ(logs[0].Action, odd.text);
        EXPECT_EQ(logs[0].Status, odd.text);

        // Messages raised along the way are collected and must hold no error. The front() call is
        // evaluated only when the check fails, so it never runs on an empty list.
        const auto shown = testing::TakeShown();
        EXPECT_TRUE(shown.errors.empty()) << shown.errors.front();
    }
}

// ---- CSV exports ----------------------------------------------------------------------------------

// Reads the CSV files with Python's csv module: file name -> rows.
std::map<std::string, std::vector<std::vector<std::string>>> ReadCsvFiles(const QString& dir)
{
    // The path must hold no single quote, as it is placed between them. After the cd, glob yields
    // bare file names, which become the map's keys. newline="" stops Python from turning \r and
    // \r\n inside a field into \n, and json.dumps escapes non-ASCII characters, so the output does
    // not depend on the locale.
    const std::string command = "cd '" + dir.toStdString() +
                                "' && python3 -c 'import csv,glob,json; print(json.dumps({f: list(csv.reader("
                                "open(f, newline=\"\", encoding=\"utf-8\"))) for f in glob.glob(\"*.csv\")}))'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        // A non-zero status means Python failed, for instance on a file that is not valid UTF-8.
        EXPECT_EQ(::pclose(pipe), 0);
    }
    // Empty or broken output makes parse throw, which fails the test instead of passing as "no
    // files".
    return nlohmann::json::parse(output).get<std::map<std::string, std::vector<std::vector<std::string>>>>();
}

template <class R> std::vector<std::string> WriteExport(const QString& dir, const R& record)
{
    // Writes one record and returns the cells that the export computed for it, which the test
    // compares with what Python reads. The file is closed when this function returns, so its
    // content is on disk before the reader starts.
    const CsvExport<R>& csvExport = ExportOf<R>();
    QFile file(dir + "/" + QString::fromUtf8(csvExport.fileName.data(), csvExport.fileName.size()));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(WriteCsv(file, csvExport, std::vector<R>{record}).has_value());
    return csvExport.row(record);
}

TEST(BadInputCsv, EveryExportGivesTheTextsBackToAnIndependentReader)
{
    for (const OddText& odd : OddTexts()) {
        SCOPED_TRACE(odd.what);
        // A new directory for each text keeps the reader's glob to the files of this round.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Building this map is what writes the files. The keys must equal the file names the
        // exports use, since they look up the rows read back.
        const std::map<std::string, std::vector<std::string>> written{
            {"members.csv", WriteExport(dir.path(), Filled<Member>(odd.text))},
            {"shares.csv", WriteExport(dir.path(), Filled<Share>(odd.text))},
            {"savings.csv", WriteExport(dir.path(), Filled<Saving>(odd.text))},
            {"salaries.csv", WriteExport(dir.path(), Filled<Salary>(odd.text))},
            {"business_account_records.csv", WriteExport(dir.path(), Filled<Business>(odd.text))},
            {"loanApplications.csv", WriteExport(dir.path(), Filled<LoanApplication>(odd.text))},
            {"loanRepayments.csv", WriteExport(dir.path(), Filled<LoanRepayment>(odd.text))},
            {"logs.csv", WriteExport(dir.path(), Filled<Log>(odd.text))},
            {"users.csv", WriteExport(dir.path(), Filled<User>(odd.text))},
        };
        const auto read = ReadCsvFiles(dir.path());
        ASSERT_EQ(read.size(), written.size());
        for (const auto& [file, row] : written) {
            SCOPED_TRACE(file);
            ASSERT_EQ(read.at(file).size(), 2u) << "the header and one row, however many line breaks the texts hold";
            EXPECT_EQ(read.at(file)[1], row);
            // The comparison above would pass if the export itself had altered a text, as both
            // sides come from the same row. This one goes back to the source: the first column of
            // each export must hold the odd text itself.
            EXPECT_EQ(read.at(file)[1].at(0), odd.text);
        }
    }
}

// ---- statements -----------------------------------------------------------------------------------

QString PdfText(const QString& path)
{
    std::string out;
    // Inside single quotes the shell cannot escape a quote, so each one closes the string, adds an
    // escaped quote and opens it again: a'b becomes 'a'\''b'.
    const QString quoted = "'" + QString(path).replace("'", "'\\''") + "'";
    // -layout keeps columns side by side on one line, which the check for member name and ID on
    // the same line relies on. If the tool fails, the text comes back empty and the caller's line
    // count check reports it.
    const std::string command = "pdftotext -layout " + quoted.toStdString() + " - 2>/dev/null";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
            out.append(buf, n);
        ::pclose(pipe);
    }
    return QString::fromStdString(out);
}

class BadInputStatement : public testing::DbTest
{
protected:
    // Statements are written below the relative path reports/shares, so each test works in its own
    // temporary directory. The old directory is remembered before the switch.
    void SetUp() override
    {
        DbTest::SetUp();
        previousDir = QDir::currentPath();
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
    }
    void TearDown() override
    {
        // Going back first means that DbTest tears down in the directory where it was set up, and
        // that the temporary directory is no longer the current one when it is deleted.
        QDir::setCurrent(previousDir);
        DbTest::TearDown();
    }
    QTemporaryDir workDir;
    QString previousDir;
};

// Helvetica for what WinAnsi holds, the embedded Unicode font for the rest: never a "?" for a character.
// (Arabic comes out of pdftotext in its own reading order and emoji have no glyph in the font: for those
// only the absence of "?" is checked.)
TEST_F(BadInputStatement, NamesPrintWithEveryLetterNeverAsQuestionMarks)
{
    struct Case
    {
        std::string name;
        QString printed; // empty: only checked for "?"
    };
    const Case cases[] = {
        {"Wanjikũ Ng'ang'a", "Wanjikũ Ng'ang'a"},
        {"Nyokabi Wambũi Kĩmani", "Nyokabi Wambũi Kĩmani"},
        {"Renée Müller-Óchieng", "Renée Müller-Óchieng"},
        {"فاطمة الزهراء", ""},
        {"王小明", "王小明"},
        {"Amani 🌍👩🏾‍🌾", ""},
        {"O'Brien, \"Kim\" & Sons", "O'Brien, \"Kim\" & Sons"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::EmptyTestDatabase();
        // The last case's statement must go, as exactly one file is expected below.
        QDir("reports").removeRecursively();
        Parameters organisation = Filled<Parameters>(c.name);
        // Filled wrote the name into Logo as well, where it is no usable image.
        organisation.Logo.clear();
        ASSERT_TRUE(AddParameters(organisation).has_value());
        Member member = Filled<Member>(c.name);
        // A fixed number makes the expected member line predictable. It is not in the share, so
        // the statement has to fetch it from the stored member through the ID it is given.
        member.Personal.IdNumber = "12345678";
        ASSERT_TRUE(AddMember(member).has_value());
        Share share{};
        share.MemberId = member.ID;
        share.Member = c.name;
        share.Amount = 100;
        share.DateOfPayment = DateTime::FromCivil(2024, 3, 5);
        GenerateSharesStatementPDF(nullptr, {share}, member.ID);
        EXPECT_TRUE(testing::TakeShown().errors.empty());

        const QStringList files = QDir("reports/shares").entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        const QStringList lines = PdfText("reports/shares/" + files[0]).split('\n');
        // Blank lines are dropped and runs of spaces become one, so indexes 0 and 1 are the first
        // two printed lines and the column gap between name and ID does not matter.
        QStringList simplified;
        for (const QString& line : lines)
            if (!line.trimmed().isEmpty())
                simplified << line.simplified();
        ASSERT_GE(simplified.size(), 3);
        // None of the names contains a question mark, so one found here would stand for a
        // character that could not be printed.
        EXPECT_FALSE(simplified.join('\n').contains(QLatin1Char('?'))) << simplified.join('\n').toStdString();
        if (c.printed.isEmpty())
            continue;
        EXPECT_EQ(simplified[0], c.printed) << "the organisation's name heads the letterhead";
        EXPECT_EQ(simplified[1], c.printed) << "then its address";
        EXPECT_TRUE(simplified.contains("Member Name: " + c.printed + " Member ID: 12345678"))
            << simplified.join('\n').toStdString();
    }
}

} // namespace
} // namespace kivora
