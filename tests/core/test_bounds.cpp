// Amounts and dates within bounds a co-operative's books can hold, each refusal saying what is wrong.

#include "models/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kivora {
namespace {

TEST(AmountBounds, AtMostTwoDecimalsAndATrillionEitherWay)
{
    // The three refusals are compared word for word, so a change to a message in CheckAmount must
    // be made here too.
    const std::string notANumber = "Amount must be a number other than 0, such as 1,000 or 1250.50";
    const std::string decimals = "Amount has more than two decimals: shillings and cents only, such as 1250.50";
    const std::string tooLarge = "Amount is above the largest this program takes, 1,000,000,000,000";
    // Either value is set and the text must be accepted, or error holds the expected refusal.
    // Decimals are counted as typed: "12.500" is refused although it equals 12.5. The limit itself
    // is accepted with either sign, and one cent above it is not. The 309-digit text still fits in
    // a double, so it is the bound that refuses it.
    const struct
    {
        std::string text;
        std::optional<double> value;
        std::string error;
    } cases[] = {
        {"1250.50", 1250.5, ""},
        {"0.01", 0.01, ""},
        {"1,000", 1000, ""},
        {"-9,200", -9200, ""},
        {"1,000,000,000,000", 1e12, ""},
        {"-1000000000000", -1e12, ""},
        {"999999999999.99", 999999999999.99, ""},
        {"0.001", std::nullopt, decimals},
        {"12.505", std::nullopt, decimals},
        {"12.500", std::nullopt, decimals},
        {"1000000000000.01", std::nullopt, tooLarge},
        {"-1000000000001", std::nullopt, tooLarge},
        {"9007199254740993", std::nullopt, tooLarge}, // above 2^53: never silently rounded
        {"1" + std::string(308, '0'), std::nullopt, tooLarge}, // 309 digits
        {"0", std::nullopt, notANumber},
        {"abc", std::nullopt, notANumber},
        {"", std::nullopt, notANumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto checked = CheckAmount(c.text);
        if (c.value) {
            ASSERT_TRUE(checked.has_value()) << checked.error();
            // Compared exactly, without a tolerance: 999999999999.99 must parse to the same double
            // as the literal.
            EXPECT_EQ(*checked, *c.value);
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    // Every amount taken is held to the cent: the largest, in cents, is far below 2^53.
    EXPECT_LT(kMaxAmount * 100, std::ldexp(1.0, 53));
}

TEST(DateBounds, From1900To2100AndAnEmptyDateSaysItIsEmpty)
{
    // Both ends of the range are included.
    EXPECT_TRUE(ParsePaymentDate("01-01-1900").has_value());
    EXPECT_TRUE(ParsePaymentDate("31-12-2100").has_value());
    // Day and month are fine here and only the year is out of range, so the message names the
    // range and quotes the text as typed.
    EXPECT_EQ(ParsePaymentDate("05-03-9999").error(),
              "invalid date \"05-03-9999\": dates from 01-01-1900 to 31-12-2100 only");
    EXPECT_EQ(ParsePaymentDate("01-01-1600").error(),
              "invalid date \"01-01-1600\": dates from 01-01-1900 to 31-12-2100 only");
    // Empty input gets its own message with an example instead of an invalid date with nothing
    // between the quotes.
    EXPECT_EQ(ParsePaymentDate("").error(), "no date entered: type the date as dd-mm-yyyy, for example 05-03-2024");
}

} // namespace
} // namespace kivora
