// What typed text must never be able to do: widen a search, log in without the password, or put
// a file anywhere but in its own folder.

#include "auth/auth.h"
#include "helpers/generateBusinessStatement.h"
#include "helpers/generateSalaryStatement.h"
#include "helpers/generateSavingsStatement.h"
#include "helpers/generateSharesStatement.h"
#include "helpers/passportPhoto.h"
#include "support/db_fixture.h"
#include "utils/store.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <functional>

namespace kivora {
namespace {

// Changes one byte at a time, which is enough because the stored names and the search texts are
// plain ASCII. ExpectLiteralSearch applies it to both sides, so its expected matches ignore case.
std::string Lower(std::string text)
{
    // tolower takes an int that must fit an unsigned char or be EOF. A plain char may be negative,
    // so it is cast first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- search ---------------------------------------------------------------------------------------

// Texts a query language or a regular expression would read as more than letters.
const char* const kSearchTexts[] = {
    ".*", "^", "$", "$where", "{\"$ne\": null}", "a|b", "(", ")", "\\", "[x]", "?", "+", "\\d", "^.*$", "*", "{1}",
};

// What is stored: each search text inside a name, and names a widened search would also find.
std::vector<std::string> SearchedNames()
{
    // The plain names give a widened search something to find. Read as a pattern, ".*" would match
    // all 24 names; read as text, it occurs only in "lit .* eral" and "lit ^.*$ eral".
    std::vector<std::string> names{"a", "b", "ab", "Plain Name", "12345", "null", "x", "d1"};
    for (const char* text : kSearchTexts)
        names.push_back(std::string("lit ") + text + " eral");
    return names;
}

// Runs the same check on a record type R: `set` fills the searched field, `get` reads it back, and
// `search` is that register's search function. It stores one record per name, then compares each
// search with a list worked out here in plain C++. The database is expected to hold no other
// records of type R, since any extra match would break the comparison.
template <class R>
void ExpectLiteralSearch(void (*set)(R&, const std::string&), const std::string& (*get)(const R&),
                         std::vector<R> (*search)(std::string_view, Window))
{
    SCOPED_TRACE(std::string(store::Name<R>()));
    const std::vector<std::string> names = SearchedNames();
    for (const std::string& name : names) {
        R record{};
        record.ID = ObjectId::New();
        set(record, name);
        ASSERT_TRUE(store::Insert(record).has_value());
    }
    for (const char* text : kSearchTexts) {
        SCOPED_TRACE(text);
        // The expected list is a plain substring test that never goes through the database. For
        // "$" it holds four names: those built from "$", "$where", "{"$ne": null}" and "^.*$".
        std::vector<std::string> expected;
        for (const std::string& name : names)
            if (Lower(name).find(Lower(text)) != std::string::npos)
                expected.push_back(name);
        // These two checks keep the comparison meaningful. An empty list would also suit a search
        // that finds nothing, and a full one would suit a search that finds everything.
        ASSERT_FALSE(expected.empty());
        ASSERT_LT(expected.size(), names.size());

        std::vector<std::string> found;
        for (const R& r : search(text, nullptr))
            found.push_back(get(r));
        // Sorting takes result order out of the comparison. Duplicates still count, so a record
        // returned twice fails the test.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
    // Messages are checked once, after all the searches. front() is evaluated only when the
    // expectation fails, so it is not called on an empty list.
    const auto shown = testing::TakeShown();
    EXPECT_TRUE(shown.errors.empty()) << shown.errors.front();
}

class Security : public testing::DbTest
{
};

TEST_F(Security, SearchTextsFindOnlyLiteralMatchesInEveryRegister)
{
    // Captureless lambdas convert to the function pointers the helper takes, but R cannot be
    // deduced from them, so it is spelled out. The getter needs its explicit reference return
    // type; without it the lambda would return a copy and would not convert.
    ExpectLiteralSearch<Member>([](Member& r, const std::string& s) { r.Personal.FullName = s; },
                                [](const Member& r) -> const std::string& { return r.Personal.FullName; },
                                SearchMembers);
    ExpectLiteralSearch<Share>([](Share& r, const std::string& s) { r.Member = s; },
                               [](const Share& r) -> const std::string& { return r.Member; }, SearchShares);
    ExpectLiteralSearch<Saving>([](Saving& r, const std::string& s) { r.IdNumber = s; },
                                [](const Saving& r) -> const std::string& { return r.IdNumber; }, SearchSavings);
    ExpectLiteralSearch<Salary>([](Salary& r, const std::string& s) { r.AccountNumber = s; },
                                [](const Salary& r) -> const std::string& { return r.AccountNumber; }, SearchSalary);
    ExpectLiteralSearch<Business>([](Business& r, const std::string& s) { r.BusinessName = s; },
                                  [](const Business& r) -> const std::string& { return r.BusinessName; },
                                  SearchBusiness);
    ExpectLiteralSearch<LoanApplication>([](LoanApplication& r, const std::string& s) { r.Member = s; },
                                         [](const LoanApplication& r) -> const std::string& { return r.Member; },
                                         SearchLoanApplication);
    ExpectLiteralSearch<LoanRepayment>([](LoanRepayment& r, const std::string& s) { r.IdNumber = s; },
                                       [](const LoanRepayment& r) -> const std::string& { return r.IdNumber; },
                                       SearchLoanRepayment);
    ExpectLiteralSearch<User>([](User& r, const std::string& s) { r.Username = s; },
                              [](const User& r) -> const std::string& { return r.Username; }, SearchUsers);
    ExpectLiteralSearch<Log>([](Log& r, const std::string& s) { r.Status = s; },
                             [](const Log& r) -> const std::string& { return r.Status; }, SearchLogs);
}

// One account really has query text as its username, so the test covers both sides: such text must
// not match another account, yet must still work as an ordinary name.
TEST_F(Security, UsernamesThatLookLikeQueriesAreOnlyNames)
{
    ASSERT_TRUE(Register("amina", "Amina", "Admin", "+254", "amina-pw").has_value());
    ASSERT_TRUE(Register("{\"$ne\": null}", "Odd Name", "User", "+254", "odd-pw").has_value());
    struct Case
    {
        const char* username;
        const char* password;
        const char* fullName; // nullptr: refused
    };
    // Refused rows pair a real password with a username that would match "amina" if read as a
    // query or pattern, as "amin." would, or the real username with such a password. The odd
    // username is refused with amina's password and accepted with its own.
    const Case cases[] = {
        {"{\"$ne\": null}", "amina-pw", nullptr}, {".*", "amina-pw", nullptr},
        {"amin.", "amina-pw", nullptr},           {"^amina$", "amina-pw", nullptr},
        {"amina", "{\"$ne\": null}", nullptr},    {"amina", ".*", nullptr},
        {"{\"$ne\": null}", "odd-pw", "Odd Name"}, {"amina", "amina-pw", "Amina"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.username) + " / " + c.password);
        const auto user = Login(c.username, c.password);
        // An unknown username and a wrong password are both expected to give the same not-found
        // error, so the result does not tell which of the two was wrong.
        if (!c.fullName) {
            ASSERT_FALSE(user.has_value());
            EXPECT_TRUE(user.error().IsNotFound());
        } else {
            ASSERT_TRUE(user.has_value());
            EXPECT_EQ(user->FullName, c.fullName);
        }
    }
}

// ---- file names -------------------------------------------------------------------------------------

std::string Repeat(const std::string& unit, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// `what` labels the case in failure output, because `name` itself may be empty, unprintable or
// thousands of characters long.
struct NameCase
{
    const char* what;
    std::string name;
};

const std::vector<NameCase>& PathTricks()
{
    // Built on first use and then shared by both file tests. The control-character text is split
    // into adjacent literals because a hex escape takes in every hex digit after it: "\x01b" would
    // be one character, not two. The last case is 10,000 characters but 25,000 bytes, as its pair
    // of letters takes 2 + 3 bytes in UTF-8.
    static const std::vector<NameCase> cases{
        {"parent folders", "../../../etc/passwd"},
        {"absolute", "/tmp/evil"},
        {"backslashes", "..\\..\\windows\\win.ini"},
        {"drive", "C:evil"},
        {"colon stream", "name:stream"},
        {"control characters", "a\x01" "b\x1f" "c\x7f" "d\ne\rf\tg"},
        {"two dots", ".."},
        {"one dot", "."},
        {"three dots", "..."},
        {"empty", ""},
        {"10,000 latin characters", Repeat("x", 10'000)},
        {"10,000 other characters", Repeat("ũ王", 5'000)},
    };
    return cases;
}

// Works in "work", one level below the temporary folder, so that a file written one level too high
// still lands where AllFiles looks.
class SafeFileNames : public testing::DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        previousDir = QDir::currentPath();
        ASSERT_TRUE(workDir.isValid());
        ASSERT_TRUE(QDir().mkpath(workDir.filePath("work")));
        ASSERT_TRUE(QDir::setCurrent(workDir.filePath("work")));
        SetClockForTesting([] { return std::chrono::system_clock::from_time_t(1709648553); });
    }
    void TearDown() override
    {
        // The working folder is left before the fixture is destroyed, because destroying workDir
        // deletes the folder the process would otherwise still be in.
        QDir::setCurrent(previousDir);
        DbTest::TearDown();
    }

    // Every file under the temporary folder, relative to the working folder.
    QStringList AllFiles() const
    {
        QStringList files;
        // The walk starts at the temporary folder, not at "work", so a file one level up shows as
        // "../name" while a proper copy shows as "uploads/name". Hidden files are included because
        // a name may begin with a dot.
        QDirIterator it(workDir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir::current().relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QTemporaryDir workDir;
    QString previousDir;
};

// The file `path` exists, directly inside `folder`, with a name a file system can hold.
void ExpectDirectlyInside(const std::string& path, const QString& folder)
{
    const QFileInfo info(QString::fromStdString(path));
    EXPECT_TRUE(info.exists()) << path.substr(0, 300);
    // absolutePath compares the folder as written, so a file in a subfolder of `folder` fails.
    // canonicalPath then compares the folders with symbolic links resolved.
    EXPECT_EQ(info.absolutePath(), QDir(folder).absolutePath());
    EXPECT_EQ(info.canonicalPath(), QDir(folder).canonicalPath());
    // The limit is counted in UTF-8 bytes rather than characters, since common file systems limit
    // a name to 255 bytes and one character can take several.
    EXPECT_LE(info.fileName().toUtf8().size(), 255);
    EXPECT_NE(info.fileName(), "..");
    EXPECT_NE(info.fileName(), ".");
}

TEST_F(SafeFileNames, PassportCopiesStayDirectlyInUploads)
{
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save("chosen.png"));
    for (const NameCase& c : PathTricks()) {
        SCOPED_TRACE(c.what);
        const auto copy = saveImageToUploads("chosen.png", c.name);
        ASSERT_TRUE(copy.has_value()) << copy.error().message.substr(0, 300);
        ExpectDirectlyInside(*copy, "uploads");
        EXPECT_FALSE(QImage(QString::fromStdString(*copy)).isNull());
    }
    // Nothing was written anywhere else.
    const QStringList files = AllFiles();
    // One file per case also proves that no copy replaced an earlier one, even where names such as
    // "." and ".." differ only in characters that may be changed. The extra file in the total is
    // chosen.png, the source picture.
    EXPECT_EQ(files.filter(QRegularExpression("^uploads/[^/]+$")).size(), static_cast<int>(PathTricks().size()));
    EXPECT_EQ(files.size(), static_cast<int>(PathTricks().size()) + 1) << files.join('\n').left(2000).toStdString();
}

TEST_F(SafeFileNames, StatementsStayDirectlyInTheirReportFolder)
{
    struct Kind
    {
        const char* folder;
        std::function<void(const Member&, const std::string& name)> generate;
    };
    // The first three generators ignore `name`: they receive only the member's ID, and the member
    // was stored under the name being tested.
    const Kind kinds[] = {
        {"reports/shares",
         [](const Member& m, const std::string&) {
             Share s{};
             s.MemberId = m.ID;
             GenerateSharesStatementPDF(nullptr, {s}, m.ID);
         }},
        {"reports/savings",
         [](const Member& m, const std::string&) {
             Saving s{};
             s.MemberId = m.ID;
             GenerateSavingsStatementPDF(nullptr, {s}, m.ID);
         }},
        {"reports/salary",
         [](const Member& m, const std::string&) {
             Salary s{};
             s.MemberId = m.ID;
             GenerateSalaryStatementPDF(nullptr, {s}, m.ID);
         }},
        // The business statement is named after the business.
        {"reports/business",
         [](const Member& m, const std::string& name) {
             Business b{};
             b.MemberId = m.ID;
             b.BusinessName = name;
             GenerateBusinessStatementPDF(nullptr, {b}, m.ID);
         }},
    };
    for (const NameCase& c : PathTricks()) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(c.what) + " in " + kind.folder);
            // Starting without a reports folder means that the one file found afterwards belongs
            // to this round.
            QDir("reports").removeRecursively();
            Member m;
            m.ID = ObjectId::New();
            m.Personal.FullName = c.name;
            ASSERT_TRUE(AddMember(m).has_value());
            kind.generate(m, c.name);

            const auto shown = testing::TakeShown();
            EXPECT_TRUE(shown.errors.empty()) << shown.errors.front().substr(0, 300);
            EXPECT_EQ(shown.informations.size(), 1u);
            // Paths starting with ".." lie above the working folder, so a statement that climbed
            // out is listed too and then fails the folder check.
            const QStringList files = AllFiles().filter(QRegularExpression("^(reports|\\.\\.)"));
            ASSERT_EQ(files.size(), 1) << files.join('\n').left(2000).toStdString();
            ExpectDirectlyInside(files[0].toStdString(), kind.folder);
            // The ending must survive whatever is done to the name, including the shortening of
            // the 10,000-character ones.
            EXPECT_TRUE(QFileInfo(files[0]).fileName().contains(QRegularExpression("_statement_\\d{8}_\\d{6}\\.pdf$")))
                << files[0].left(300).toStdString();
        }
    }
}

} // namespace
} // namespace kivora
