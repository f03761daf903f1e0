// Stored documents carry exactly the keys and BSON types the database has always held.

#include "support/db_fixture.h"
#include "utils/store.h"

namespace kivora {
namespace {
using testing::RawDocument;

// Gives a short name for each type the records use. Any other type comes out with its number, for
// example type10 for a BSON null, so an unexpected type shows up in the comparison instead of
// passing unnoticed.
std::string TypeName(bson_type_t type)
{
    switch (type) {
    case BSON_TYPE_OID:
        return "oid";
    case BSON_TYPE_UTF8:
        return "string";
    case BSON_TYPE_DOUBLE:
        return "double";
    case BSON_TYPE_DATE_TIME:
        return "date";
    case BSON_TYPE_INT64:
        return "int64";
    case BSON_TYPE_INT32:
        return "int32";
    case BSON_TYPE_DOCUMENT:
        return "doc";
    case BSON_TYPE_ARRAY:
        return "array";
    default:
        return "type" + std::to_string(static_cast<int>(type));
    }
}

// "key:type" for every key in stored order; embedded documents and arrays in braces.
std::string Describe(bson_iter_t& it)
{
    // The iterator must stand before the first key, as bson_iter_init and bson_iter_recurse leave
    // it. It is used up by the loop, so a caller cannot walk it a second time.
    std::string out;
    while (bson_iter_next(&it)) {
        // The space goes before every key but the first, so the text has none at either end and
        // can be compared whole.
        if (!out.empty())
            out += ' ';
        out += std::string(bson_iter_key(&it)) + ":" + TypeName(bson_iter_type(&it));
        // An array is walked like a document whose keys are its positions. Two guarantors become
        // guarantors:array{0:doc{memberId:oid name:string} 1:doc{memberId:oid name:string}}.
        if (BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)) {
            bson_iter_t child;
            bson_iter_recurse(&it, &child);
            out += "{" + Describe(child) + "}";
        }
    }
    return out;
}

// Entry point for a whole document: it sets up the iterator and leaves the walk, nested levels
// included, to the overload above.
std::string Describe(const bson_t* doc)
{
    bson_iter_t it;
    bson_iter_init(&it, doc);
    return Describe(it);
}

// A payment date is a plain day at midnight, while kStamp below carries a time of day; both must
// be stored as the same BSON date type.
const DateTime kPaid = DateTime::FromCivil(2024, 3, 5);
const DateTime kStamp = DateTime::FromCivil(2024, 3, 5, 14, 22, 33);

// Every call makes a new id, so two samples never clash in the collection. The two totals are left
// unset, and the tests expect them to be stored as 0.
Member SampleMember()
{
    Member m;
    m.ID = ObjectId::New();
    m.CreatedAt = m.UpdatedAt = kStamp;
    m.Contact = {"+254700000001", "a@b.ke", "P.O. Box 1", "Kenyan"};
    m.Personal = {"Wanjiku Kamau", "Female",   "01-01-1990", "Single",   "uploads/p_1.jpg",
                  "A123",          "12345678", "Teacher",    "Salaried", "TSC"};
    m.NextOfKin = {"Kamau Njoroge", "Male", "+254700000002", "Father", "01-01-1960"};
    m.Account = {"000001", "Shares", "05-03-2024", "Nairobi", "Active"};
    return m;
}

// Stores the record through the given function and returns its id, so a row of the case table can
// insert and name its document in one expression. It uses EXPECT because ASSERT is not allowed in
// a function that returns a value.
template <class R> ObjectId Stored(const R& record, Status (*add)(const R&))
{
    EXPECT_TRUE(add(record).has_value());
    return record.ID;
}

class RecordsSchema : public testing::DbTest
{
};

TEST_F(RecordsSchema, EveryRecordIsStoredWithItsKeysAndTypes)
{
    // Shares and savings have the same layout, so both rows of the table use this one text.
    const std::string contribution = "_id:oid member_id:oid member:string phone:string id-number:string "
                                     "account-number:string account-type:string amount:double "
                                     "date_of_payment:date created_at:date";
    Share share{ObjectId::New(), ObjectId::New(), "Wanjiku", "+254700000001", "1234",
                "000001",        "Shares",        250.5,     kPaid,           kStamp};
    // The amount is written as the whole number 100 here but must still be stored as a double,
    // like the 250.5 of the share.
    Saving saving{ObjectId::New(), ObjectId::New(), "Wanjiku", "+254", "1234", "000001", "Savings", 100, kPaid, kStamp};
    Salary salary{ObjectId::New(), ObjectId::New(), "W",       "+254", "1",   "Salaried", "TSC",
                  "000001",        "Salary",        "Teacher", 5000,   kPaid, "June",     kStamp};
    Business business{ObjectId::New(), ObjectId::New(), "W", "000002", "Business", "Duka", "P051", "Thika",
                      "+254711",       "duka@x.ke",     900, "Cash",   "stock",    kPaid,  kStamp};
    // Two guarantors show how the array is laid out. The closing empty braces leave the update
    // time never set, which is checked after the loop.
    LoanApplication loan{ObjectId::New(),
                         ObjectId::New(),
                         "W",
                         "000001",
                         "1234",
                         "Pending",
                         "School fees",
                         10000,
                         10000,
                         {{ObjectId::New(), "Otieno"}, {ObjectId::New(), "Achieng"}},
                         kStamp,
                         {}};
    // The amount of 0 is deliberate: the key must still be written, as a double.
    LoanRepayment repayment{ObjectId::New(), ObjectId::New(), loan.ID, "W",    "000001",
                            "1234",          "Cash",          0,       kStamp, kStamp};
    Log log{ObjectId::New(), "User Login", "W", "SUCCESS", "Login Successfull", kStamp};
    Parameters parameters{ObjectId::New(), "Umoja Sacco",   "uploads/details/logo_1.png",
                          "+254",          "info@umoja.ke", "Nairobi",
                          "Pamoja",        "umoja.ke",      kStamp,
                          kStamp};
    // The empty image is stored as an empty string; leaving the key out would change the expected
    // layout.
    User user{ObjectId::New(), "wanjiku", "Wanjiku K", "+254", "User", "$2a$10$hash", ""};
    // The loan is stored ahead of the table, whose row only names its id.
    ASSERT_TRUE(AddLoanApplication(loan));

    struct Case
    {
        const char* record;
        std::string_view collection;
        // Building the table performs the inserts, so every document exists before the loop reads
        // the first one.
        ObjectId id;
        std::string expected;
    };
    // Key spelling differs between collections and has to stay that way: account-number in shares
    // but account_number in business, and memberId inside guarantors. The plus sign before a
    // lambda turns it into a function pointer, which Stored needs to deduce its record type.
    const Case cases[] = {
        {"Member", "members", Stored(SampleMember(), AddMember),
         "_id:oid total_shares:double total_savings:double created_at:date updated_at:date "
         "contact:doc{phone:string email:string postal:string citizenship:string} "
         "personal:doc{fullname:string gender:string date-of-birth:string marital-status:string passport:string "
         "kra-pin:string id-number:string occupation:string employment-type:string employer:string} "
         "nextofkin:doc{fullname:string gender:string phone:string relationship:string date-of-birth:string} "
         "account:doc{account-number:string account-type:string date-of-registration:string branch:string "
         "status:string}"},
        {"Share", "shares", Stored(share, AddShare), contribution},
        {"Saving", "savings", Stored(saving, AddSaving), contribution},
        {"Salary", "salary", Stored(salary, AddSalary),
         "_id:oid member_id:oid member:string phone:string id-number:string employment-type:string employer:string "
         "account-number:string account-type:string occupation:string amount:double date_of_payment:date "
         "month:string created_at:date"},
        {"Business", "business", Stored(business, AddBusiness),
         "_id:oid member_id:oid member:string account_number:string account_type:string business_name:string "
         "kra_pin:string business_location:string business_phone:string business_email:string amount:double "
         "form_of_payment:string description:string date_of_payment:date created_at:date"},
        {"LoanApplication", "loan_applications", loan.ID,
         "_id:oid member_id:oid member:string account-number:string id-number:string status:string purpose:string "
         "amount:double balance:double guarantors:array{0:doc{memberId:oid name:string} "
         "1:doc{memberId:oid name:string}} created_at:date updated_at:date"},
        {"LoanRepayment", "loan_repayments",
         Stored(
             repayment, +[](const LoanRepayment& r) { return store::Insert(r); }),
         "_id:oid member_id:oid loan_id:oid member:string account-number:string id-number:string "
         "form-of-payment:string amount:double created_at:date updated_at:date"},
        {"User", "users",
         Stored(
             user, +[](const User& u) { return store::Insert(u); }),
         "_id:oid username:string fullname:string phone:string role:string password:string image:string"},
        {"Log", "logs",
         Stored(
             log, +[](const Log& l) { return store::Insert(l); }),
         "_id:oid title:string user:string status:string action:string created_at:date"},
        {"Parameters", "parameters", Stored(parameters, AddParameters),
         "_id:oid name:string logo:string phone:string email:string address:string motto:string website:string "
         "created_at:date updated_at:date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // The stored BSON is read directly, not through the record types, so a wrong type shows
        // even where reading the record back would accept it.
        const BsonPtr raw = RawDocument(c.collection, c.id);
        ASSERT_TRUE(raw);
        // The order of the keys is compared along with their names and types.
        EXPECT_EQ(Describe(raw.get()), c.expected);
    }

    // Never-set date-times are the year-1 zero, not the Unix epoch; unset numbers are 0.
    const BsonPtr rawLoan = RawDocument("loan_applications", loan.ID);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, rawLoan.get(), "updated_at"));
    // The 719,162 days from 1 January of year 1 to 1 January 1970, at 86,400,000 ms each, make
    // 62,135,596,800,000 ms, negative because they lie before the epoch.
    EXPECT_EQ(bson_iter_date_time(&it), -62135596800000LL);
    const BsonPtr rawRepayment = RawDocument("loan_repayments", repayment.ID);
    ASSERT_TRUE(bson_iter_init_find(&it, rawRepayment.get(), "amount"));
    EXPECT_EQ(bson_iter_double(&it), 0.0);
}

TEST_F(RecordsSchema, ReadsBackWhatWasWrittenAndUpdatesRewriteEveryField)
{
    Member member = SampleMember();
    ASSERT_TRUE(AddMember(member));
    // Comparing whole records catches a field that is lost or altered on either the way in or the
    // way out.
    EXPECT_EQ(GetMemberByID(member.ID, nullptr), member);

    // Emptying a field tests that an update writes empty values too; one that skipped them would
    // leave the old phone number in place.
    member.Contact.Phone = "";
    member.Personal.FullName = "Wanjiku Kamau Otieno";
    member.UpdatedAt = DateTime::FromCivil(2025, 1, 2, 3, 4, 5);
    ASSERT_TRUE(UpdateMember(member));
    EXPECT_EQ(GetMemberByID(member.ID, nullptr), member);
    EXPECT_EQ(GetMemberByID(member.ID, nullptr).TotalShares, 0);

    LoanApplication loan{};
    loan.ID = ObjectId::New();
    loan.Guarantors = {{ObjectId::New(), "Otieno"}};
    ASSERT_TRUE(AddLoanApplication(loan));
    // The array grows from one entry to two, so the update must replace the stored array as a
    // whole.
    loan.Guarantors.push_back({ObjectId::New(), "Achieng"});
    ASSERT_TRUE(UpdateLoanApplication(loan));
    // Exactly one loan is expected, which also proves that the update changed the stored document
    // and did not add another.
    EXPECT_EQ(GetAllLoanApplication(nullptr), std::vector{loan});
    EXPECT_TRUE(testing::TakeShown().errors.empty());
}

TEST_F(RecordsSchema, ZeroIdIsLeftOutAndTheServerGivesOne)
{
    // Value initialisation leaves the id at zero. Were that zero stored, a second record without
    // an id would collide with it, since _id is unique in a collection.
    Log log{};
    log.Title = "no id";
    ASSERT_TRUE(store::Insert(log));
    const auto logs = GetAllLogs(nullptr);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_FALSE(logs[0].ID.IsZero());
}

} // namespace
} // namespace kivora
