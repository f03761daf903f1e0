// The advice shown beside Kenyan details as they are typed: which texts draw a hint.

#include "helpers/entryHints.h"

#include <gtest/gtest.h>

namespace kivora::hints {
namespace {

// One typed text and the verdict on it. looksRight means that no hint is drawn, so the expected
// value is compared with whether the hint is empty.
struct HintCase
{
    EntryKind kind;
    const char* text;
    bool looksRight;
};

// ID numbers need seven to nine digits and nothing else; even a leading space draws a hint. A KRA
// PIN is a letter, nine digits and a letter, in either case, so "A1234567890" fails on its last
// character.
TEST(EntryHints, TableOfTexts)
{
    // Phone numbers are judged without their spaces, dashes and full stops. What remains must be
    // 0, 254 or +254, then a 7 or 1 and eight more digits: "0712 345 678" passes, while
    // "712345678" lacks the prefix. A plus is accepted only in front. An email needs one @ with
    // text before it, no spaces, and a full stop in the domain that is neither its first nor its
    // last character.
    const HintCase cases[] = {
        {EntryKind::IdNumber, "1234567", true},
        {EntryKind::IdNumber, "23456789", true},
        {EntryKind::IdNumber, "123456", false},
        {EntryKind::IdNumber, "123456789", true}, // the form's own example; the newer cards' nine digits
        {EntryKind::IdNumber, "1234567890", false},
        {EntryKind::IdNumber, "2345678x", false},
        {EntryKind::IdNumber, " 2345678", false},
        {EntryKind::KraPin, "A123456789Z", true},
        {EntryKind::KraPin, "p051234567q", true},
        {EntryKind::KraPin, "A12345678Z", false},
        {EntryKind::KraPin, "1123456789Z", false},
        {EntryKind::KraPin, "A1234567890", false},
        {EntryKind::KraPin, "A0000000000", false},
        {EntryKind::Phone, "0712345678", true},
        {EntryKind::Phone, "0112345678", true},
        {EntryKind::Phone, "+254712345678", true},
        {EntryKind::Phone, "+254112345678", true},
        {EntryKind::Phone, "071234567", false},
        {EntryKind::Phone, "07123456789", false},
        {EntryKind::Phone, "0812345678", false},
        {EntryKind::Phone, "+254812345678", false},
        {EntryKind::Phone, "0700-000-000", true}, // the form's own example
        {EntryKind::Phone, "0712 345 678", true},
        {EntryKind::Phone, "+254 712 345 678", true},
        {EntryKind::Phone, "254712345678", true},
        {EntryKind::Phone, "0712.345.678", true},
        {EntryKind::Phone, "+25471234567a", false},
        {EntryKind::Phone, "2547123456789", false},
        {EntryKind::Phone, "712345678", false},
        {EntryKind::Phone, "07+12345678", false},
        {EntryKind::Phone, "0712/345678", false},
        {EntryKind::Email, "mary@example.co.ke", true},
        {EntryKind::Email, "a.b@c.de", true},
        {EntryKind::Email, "mary.example.com", false},
        {EntryKind::Email, "mary@example", false},
        {EntryKind::Email, "@example.com", false},
        {EntryKind::Email, "mary@@example.com", false},
        {EntryKind::Email, "mary otieno@example.com", false},
        {EntryKind::Email, "mary@.com", false},
        {EntryKind::Email, "mary@example.", false},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Only the presence of a hint is checked, so its wording can change without touching the
        // table.
        EXPECT_EQ(HintFor(c.kind, c.text).empty(), c.looksRight);
    }
}

TEST(EntryHints, AnEmptyTextDrawsNoHint)
{
    // A field not yet filled in is not a mistake. A new kind of entry has to be added to this list
    // by hand to be covered.
    for (EntryKind kind : {EntryKind::IdNumber, EntryKind::KraPin, EntryKind::Phone, EntryKind::Email})
        EXPECT_EQ(HintFor(kind, ""), "");
}

} // namespace
} // namespace kivora::hints
