/*
 * Checks CSV writing from a single cell up to whole exports. csv::Field guards and quotes one
 * text, csv::Line joins fields into a row, and csv::WriteLine sends that row to a standard stream
 * or a Qt device and tells whether it was accepted. The export tests fill records and pass them
 * through Written, which runs WriteCsv with the columns of ExportOf for that type; most compare
 * the complete text, so a moved column or a changed heading fails. The last test needs python3 on
 * the machine, as it lets Python parse a written file.
 */
#include "helpers/csv.h"
#include "helpers/exports.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace kivora;

namespace {

// The input and the exact bytes expected for it. Both are C strings, so a case cannot contain a
// zero byte.
struct QuoteCase
{
    const char* field;
    const char* written;
};

TEST(Csv, QuotesOnlyWhatMustBeQuoted)
{
    // Quotes are needed for a comma, a quote, a line feed, a carriage return, a space at the
    // start, or a field that is exactly \. and nothing more. Inner quotes are doubled, so a lone
    // quote becomes four. The no-break and ideographic spaces take two and three bytes in UTF-8,
    // so looking at the first byte alone would miss them. "ez" stands in a literal of its own
    // because e is a hex digit and would be read as part of \xB1.
    const QuoteCase cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"Wanjiku Kamau", "Wanjiku Kamau"},
        {"trailing ", "trailing "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        {" leading space", "\" leading space\""},
        {"\tleading tab", "'\tleading tab"}, // guarded first, and then no longer begins with a space
        {"\xC2\xA0no-break space", "\"\xC2\xA0no-break space\""},
        {"\xE3\x80\x80ideographic space", "\"\xE3\x80\x80ideographic space\""},
        {"\\.", "\"\\.\""},
        {"\\.x", "\\.x"},
        {"x\\.", "x\\."},
        {"N\xC3\xBA" "\xC3\xB1" "ez", "N\xC3\xBA" "\xC3\xB1" "ez"},
        {"'single'", "'single'"},
        {"semi;colon", "semi;colon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(csv::Field(c.field), c.written);
    }
}

// A cell a spreadsheet would run as a formula gets a leading apostrophe, before the quoting rules; plain
// numbers and phone numbers stay exactly as they are.
TEST(Csv, FormulasAreGuardedAndPlainNumbersKept)
{
    // Only the first character can call for the guard, so "a=b" is left alone. A leading plus or
    // minus is accepted when digits follow, with spaces between groups or a decimal part, but
    // "-12." has no digit after its point and "-" has none at all. In the first case the
    // apostrophe goes in front, then the comma and quotes cause the whole cell, apostrophe
    // included, to be quoted.
    const QuoteCase cases[] = {
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
        {"+1+HYPERLINK(1)", "'+1+HYPERLINK(1)"},
        {"=1+1", "'=1+1"},
        {"\rcarriage first", "\"'\rcarriage first\""},
        {"+254712345678", "+254712345678"},
        {"+254 712 345 678", "+254 712 345 678"},
        {"-500", "-500"},
        {"-12.5", "-12.5"},
        {"-", "'-"},
        {"-12.", "'-12."},
        {"+", "'+"},
        {"a=b", "a=b"},
        {"500", "500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(csv::Field(c.field), c.written);
    }
}

TEST(Csv, LinesJoinWithCommasAndEndInLineFeed)
{
    // Empty fields write nothing but still take their comma, so the empty last field leaves a
    // comma just before the line feed.
    const std::vector<std::string> fields{"a", "", "b,c", ""};
    EXPECT_EQ(csv::Line(fields), "a,,\"b,c\",\n");
    // Even a row without fields ends its line.
    EXPECT_EQ(csv::Line(std::vector<std::string>{}), "\n");

    std::ostringstream stream;
    EXPECT_TRUE(csv::WriteLine(stream, fields));
    EXPECT_EQ(stream.str(), "a,,\"b,c\",\n");

    QBuffer buffer;
    // A QBuffer accepts writes only once it is open; the next test relies on that for its failure.
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(csv::WriteLine(buffer, fields));
    EXPECT_EQ(buffer.data().toStdString(), "a,,\"b,c\",\n");
}

TEST(Csv, RefusedBytesAreReported)
{
    QBuffer closed;
    EXPECT_FALSE(csv::WriteLine(closed, std::vector<std::string>{"x"}));
    std::ostringstream failed;
    // With badbit set, a stream refuses all output, which imitates a failed disk write without
    // needing one.
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(csv::WriteLine(failed, std::vector<std::string>{"x"}));
}

// Runs a complete export in memory and returns its text. R is deduced from the records and selects
// the column set. When progress is given, it receives the finished share of the rows at each
// callback.
template <class R> std::string Written(const std::vector<R>& records, std::vector<double>* progress = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    auto status = WriteCsv(buffer, ExportOf<R>(), records, [&](std::size_t k, std::size_t n) {
        // Both counts are converted before dividing; as integers, 1 / 3 would be 0.
        if (progress)
            progress->push_back(static_cast<double>(k) / static_cast<double>(n));
    });
    EXPECT_TRUE(status.has_value());
    return buffer.data().toStdString();
}

// The comma in the name forces quoting in each export of this share. Amount and DateOfPayment are
// filled in although the share columns have neither, so a leak of them into the row would show.
Share SampleShare()
{
    Share s;
    s.ID = ObjectId::New();
    s.Member = "Otieno, Brian";
    s.AccountNumber = "1002";
    s.AccountType = "Shares";
    s.Phone = "+254700000001";
    s.IdNumber = "12345678";
    s.Amount = 250.25;
    s.DateOfPayment = DateTime::FromCivil(2024, 3, 5);
    return s;
}

TEST(CsvExports, EachRegisterWritesItsHeaderAndRowShape)
{
    Member m;
    m.Personal.FullName = "Achieng Odhiambo";
    m.Personal.Gender = "Female";
    m.Personal.DateOfBirth = "01-02-1990";
    m.Personal.Passport = "uploads/passport.png";
    m.Account.Status = "Active";
    m.Contact.Phone = "+254711111111";
    m.Account.AccountNumber = "1001";
    m.Account.DateOfRegistration = "05-03-2024";

    Salary sal;
    sal.Member = "Kip";
    sal.AccountNumber = "1003";
    sal.AccountType = "Salary";
    sal.Phone = "+254722";
    sal.IdNumber = "87654321";
    sal.Occupation = "Teacher";
    sal.Amount = 300;

    Business b;
    b.Member = "Mwangi";
    b.AccountNumber = "1004";
    b.AccountType = "Business";
    b.BusinessName = "Mama Mboga";
    b.BusinessPhone = "+254733";
    b.BusinessEmail = "shop@example.com";
    b.Amount = 250;
    b.FormOfPayment = "Mpesa";
    // The line feed stays inside the quoted field, so this one record covers two lines of the
    // expected text.
    b.Description = "Stock\nfor March";
    // One second before midnight: a forward time zone shift while formatting would print
    // 06-03-2024.
    b.DateOfPayment = DateTime::FromCivil(2024, 3, 5, 23, 59, 59);

    LoanApplication a;
    a.Member = "Njeri";
    a.AccountNumber = "1005";
    a.IdNumber = "111";
    a.Status = "Active";
    a.Purpose = "School fees";
    a.Amount = 5000;
    a.Balance = 4000;

    LoanRepayment r;
    r.Member = "Njeri";
    r.AccountNumber = "1005";
    r.IdNumber = "111";
    r.Amount = 250.5;
    r.FormOfPayment = "Cash";
    r.CreatedAt = DateTime::FromCivil(2024, 12, 31, 8, 0, 0);

    User u;
    u.FullName = "Admin Person";
    u.Username = "admin";
    u.Phone = "+254744";
    u.Role = "Admin";
    u.Password = "$2a$10$secrethash";
    u.Image = "uploads/me.png";

    // Only the name is set, so the other four values must come out as empty fields, not as
    // placeholders.
    Saving sav;
    sav.Member = "Saver";

    EXPECT_EQ(Written(std::vector{m}),
              "Full Name,Gender,Status,Date Of Birth,Phone,Account Number,Date Of Registration\n"
              "Achieng Odhiambo,Female,Active,01-02-1990,+254711111111,1001,05-03-2024\n");
    EXPECT_EQ(Written(std::vector{SampleShare()}), "Member,A/C No.,A/C Type,Phone,ID No,\n"
                                                   "\"Otieno, Brian\",1002,Shares,+254700000001,12345678\n");
    EXPECT_EQ(Written(std::vector{sav}), "Member,A/C No.,A/C Type,Phone,ID No,\nSaver,,,,\n");
    EXPECT_EQ(Written(std::vector{sal}), "Member,A/C No.,A/C Type,Phone,ID No,Occupation\n"
                                         "Kip,1003,Salary,+254722,87654321,Teacher\n");
    EXPECT_EQ(Written(std::vector{b}), "Member,A/C No.,A/C Type,Business Name,Business Contact,Business Email,Amount,"
                                       "FOP,Description,Date Of Payment\n"
                                       "Mwangi,1004,Business,Mama Mboga,+254733,shop@example.com,250,Mpesa,"
                                       "\"Stock\nfor March\",05-03-2024\n");
    EXPECT_EQ(Written(std::vector{a}), "Member,Account No.,ID Number,Status,Purpose\n"
                                       "Njeri,1005,111,Active,School fees\n");
    EXPECT_EQ(Written(std::vector{r}), "Member,Account No.,ID Number,Amount,FOP,Date Of Payment\n"
                                       "Njeri,1005,111,250.5,Cash,31-12-2024\n");
    const std::string users = Written(std::vector{u});
    EXPECT_EQ(users, "fullname,username,phone,Role\nAdmin Person,admin,+254744,Admin\n");
    // The comparison above already excludes the password hash and the image path. These two checks
    // still guard them if someone later changes the expected columns.
    EXPECT_EQ(users.find("secrethash"), std::string::npos);
    EXPECT_EQ(users.find("me.png"), std::string::npos);
}

TEST(CsvExports, LogTimestampComesFromTheIdInUtc)
{
    Log entry;
    const std::int64_t seconds = DateTime::FromCivil(2024, 3, 5, 14, 22, 33).ms / 1000;
    // An ObjectId starts with its creation time as four bytes of Unix seconds, highest byte first:
    // byte 0 takes the seconds shifted right by 24, byte 3 takes them unshifted.
    for (int i = 0; i < 4; ++i)
        entry.ID.bytes[i] = static_cast<std::uint8_t>(seconds >> (8 * (3 - i)));
    entry.Title = "User Login"; // not exported
    entry.User = "Jane";
    entry.Status = "SUCCESS";
    entry.Action = "Login Successfull";
    entry.CreatedAt = DateTime::FromCivil(2000, 1, 1); // the stored stamp is not what is written

    EXPECT_EQ(Written(std::vector{entry}), "Status,User,Action,Timestamp\n"
                                           "SUCCESS,Jane,Login Successfull,05-03-2024 14:22:33\n");
    // Without records the header is still written.
    EXPECT_EQ(Written(std::vector<Log>{}), "Status,User,Action,Timestamp\n");
}

TEST(CsvExports, ProgressAfterEveryRow)
{
    std::vector<double> progress;
    Written(std::vector{SampleShare(), SampleShare(), SampleShare()}, &progress);
    // Exact comparison of doubles works here because Written performs the very same divisions.
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
}

TEST(CsvExports, AmountsInShortestForm)
{
    Business b;
    b.Amount = 250;
    // Index 6 is the Amount column, seventh in the business header. Inserting a column before it
    // means changing this index.
    EXPECT_EQ(ExportOf<Business>().row(b)[6], "250");
    b.Amount = 250.25;
    EXPECT_EQ(ExportOf<Business>().row(b)[6], "250.25");
    // In binary doubles this sum is not 0.3 but slightly more, and the shortest text that reads
    // back as the same value needs all these digits. Rounding to 0.3 would change the amount.
    b.Amount = 0.1 + 0.2;
    EXPECT_EQ(ExportOf<Business>().row(b)[6], "0.30000000000000004");
}

// An independent reader (Python's csv module) gets back exactly the fields that went in.
TEST(CsvExports, IndependentReaderRoundTrips)
{
    // No field here starts with a character that draws the apostrophe guard: the guard changes the
    // text, so such a field would not come back as it went in.
    const std::vector<std::vector<std::string>> rows{
        {"Member", "Description"}, {"Otieno, Brian", "said \"hello\""}, {"line\nbreak", "cr\rand\r\nlf"},
        {" leading", "\\."},       {"", "N\xC3\xBA" "\xC3\xB1" "ez"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("roundtrip.csv").toStdString();
    {
        // Binary mode keeps line ends untouched, and the enclosing block closes the file so that
        // all rows are on disk before Python opens it.
        std::ofstream out(path, std::ios::binary);
        for (const auto& row : rows)
            ASSERT_TRUE(csv::WriteLine(out, row));
    }
    // newline="" stops Python from translating line ends, so the "\r" and "\r\n" inside fields
    // survive. The JSON output escapes everything beyond ASCII, which keeps the result independent
    // of the console's encoding.
    const std::string command = "python3 -c 'import csv,json,sys; "
                                "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", "
                                "encoding=\"utf-8\")))))' " +
                                path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. Reading everything before
    // pclose keeps Python from blocking on a full pipe.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose gives the command's exit status, so a missing python3 or a script error stops the
    // test here, before the parse.
    ASSERT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(nlohmann::json::parse(output).get<std::vector<std::vector<std::string>>>(), rows);
}

} // namespace
