#include "helpers/formatValue.h"
#include "utils/colors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace kivora;

namespace {

struct FormatCase
{
    std::int64_t value;
    const char* text;
};

TEST(FormatValue, CompactsByWholeUnits)
{
    const FormatCase cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {-999, "-999"},
        {1000, "1K"},
        {1999, "1K"},
        {-1500, "-1K"},
        {999'999, "999K"},
        {1'000'000, "1M"},
        {25'400'000, "25M"},
        {-2'500'000, "-2M"},
        {999'999'999, "999M"},
        {1'000'000'000, "1B"},
        {1'000'000'000'000, "1T"},
        {1'999'999'999'999, "1T"},
        {-3'000'000'000'000, "-3T"},
        {std::numeric_limits<std::int64_t>::max(), "9223372T"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372T"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(FormatValue(c.value), c.text);
    }
}

TEST(GenerateDistinctColors, NoneForZeroOrLess)
{
    EXPECT_TRUE(GenerateDistinctColors(0).empty());
    EXPECT_TRUE(GenerateDistinctColors(-2).empty());
}

TEST(GenerateDistinctColors, EvenlySpacedFromRed)
{
    struct Case
    {
        int n;
        std::vector<Rgba> colors;
    };
    const Case cases[] = {
        {1, {{242, 84, 84, 255}}},
        {2, {{242, 84, 84, 255}, {84, 242, 242, 255}}},
        {3, {{242, 84, 84, 255}, {84, 242, 84, 255}, {84, 84, 242, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const std::vector<Rgba> colors = GenerateDistinctColors(c.n);
        ASSERT_EQ(colors.size(), c.colors.size());
        for (std::size_t i = 0; i < colors.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(colors[i].r, c.colors[i].r);
            EXPECT_EQ(colors[i].g, c.colors[i].g);
            EXPECT_EQ(colors[i].b, c.colors[i].b);
            EXPECT_EQ(colors[i].a, 255);
        }
    }
}

TEST(GenerateDistinctColors, AllOpaqueAndDifferent)
{
    const std::vector<Rgba> colors = GenerateDistinctColors(8);
    ASSERT_EQ(colors.size(), 8u);
    for (std::size_t i = 0; i < colors.size(); ++i) {
        EXPECT_EQ(colors[i].a, 255);
        for (std::size_t j = i + 1; j < colors.size(); ++j)
            EXPECT_FALSE(colors[i] == colors[j]) << i << " and " << j;
    }
}

TEST(HSVtoRGB, OneCaseForEachSector)
{
    struct Case
    {
        double h, s, v;
        std::array<std::uint8_t, 3> rgb;
    };
    // Saturation 1 and value 1 make p = 0, so the rising or falling component shows the sector directly.
    const Case cases[] = {
        {0.0, 1.0, 1.0, {255, 0, 0}},       // sector 0: (v, t, p)
        {0.5 / 6, 1.0, 1.0, {255, 127, 0}}, // sector 0, halfway: t = 0.5
        {1.5 / 6, 1.0, 1.0, {127, 255, 0}}, // sector 1: (q, v, p)
        {2.5 / 6, 1.0, 1.0, {0, 255, 127}}, // sector 2: (p, v, t)
        {3.5 / 6, 1.0, 1.0, {0, 127, 255}}, // sector 3: (p, q, v)
        {4.5 / 6, 1.0, 1.0, {127, 0, 255}}, // sector 4: (t, p, v)
        {5.5 / 6, 1.0, 1.0, {255, 0, 127}}, // sector 5: (v, p, q)
        {1.0, 1.0, 1.0, {255, 0, 0}},       // a full turn wraps back to red
        {0.25, 0.0, 0.5, {127, 127, 127}},  // no saturation: grey
        {0.4, 0.5, 0.0, {0, 0, 0}},         // no value: black
        {-0.1, 1.0, 1.0, {0, 0, 0}},        // negative hue falls outside every sector
        {0.0, 0.65, 0.95, {242, 84, 84}},   // the chart palette's red
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "h=" << c.h << " s=" << c.s << " v=" << c.v);
        EXPECT_EQ(HSVtoRGB(c.h, c.s, c.v), c.rgb);
    }
}

} // namespace
