#include <gtest/gtest.h>

#include "engine/ExactMath.h"

#include <cmath>
#include <limits>

// The delay voice's faster tanh and power must give the correctly rounded float result, which is
// what the double-precision library functions rounded once to float give.

TEST (ExactMath, TanhIsCorrectlyRoundedAcrossTheWholeRange)
{
    int mismatches = 0;
    float worst = 0.0f;

    // Geometric steps from far below the small-argument cut to far beyond saturation, both signs.
    for (float x = 1.0e-12f; x < 40.0f; x *= 1.00003f)
        for (const float v : { x, -x })
        {
            const auto expected = (float) std::tanh ((double) v);

            if (exactmath::tanh (v) != expected)
            {
                ++mismatches;
                worst = v;
            }
        }

    EXPECT_EQ (mismatches, 0) << "e.g. at " << worst;
}

TEST (ExactMath, TanhEdgeValues)
{
    const float inf = std::numeric_limits<float>::infinity();

    EXPECT_EQ (exactmath::tanh (0.0f), 0.0f);
    EXPECT_TRUE (std::signbit (exactmath::tanh (-0.0f)));
    EXPECT_EQ (exactmath::tanh (0x1p-12f), (float) std::tanh ((double) 0x1p-12f));
    EXPECT_EQ (exactmath::tanh (10.0f), 1.0f);
    EXPECT_EQ (exactmath::tanh (inf), 1.0f);
    EXPECT_EQ (exactmath::tanh (-inf), -1.0f);
    EXPECT_TRUE (std::isnan (exactmath::tanh (std::numeric_limits<float>::quiet_NaN())));
}

TEST (ExactMath, PowerOfOneAndAHalfIsCorrectlyRoundedOnTheUnitInterval)
{
    int mismatches = 0;

    for (float x = 1.0e-30f; x <= 1.0f; x *= 1.00005f)
        if (exactmath::powOneAndAHalf (x) != (float) std::pow ((double) x, 1.5))
            ++mismatches;

    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (exactmath::powOneAndAHalf (0.0f), 0.0f);
    EXPECT_EQ (exactmath::powOneAndAHalf (1.0f), 1.0f);
}
