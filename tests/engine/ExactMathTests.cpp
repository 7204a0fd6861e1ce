#include <gtest/gtest.h>

#include "engine/ExactMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

// The delay voice's faster tanh and power must give the correctly rounded float result. The sampled
// checks compare with the double-precision library functions rounded once to float.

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
    // Where e^2x - 1 taken from e^2x used to lose the last place.
    EXPECT_EQ (exactmath::tanh (0x1.71373cp-12f), 0x1.71373cp-12f);
    EXPECT_EQ (exactmath::tanh (-0x1.71374p-12f), -0x1.71374p-12f);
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

//==============================================================================
// Every float, not a sample of them: the arguments a formula gets wrong can sit in a cluster a
// thousandth wide. The loops are split over the processor's cores; on two cores each of the two
// tests below takes about two seconds, also under the address and undefined-behaviour sanitizers.
namespace
{
    float fromBits (std::uint32_t b)
    {
        float f;
        std::memcpy (&f, &b, sizeof f);
        return f;
    }

    std::uint32_t bitsOf (float f)
    {
        std::uint32_t b;
        std::memcpy (&b, &f, sizeof b);
        return b;
    }

    struct Tally
    {
        std::uint64_t failures = 0;
        std::uint32_t example = 0; // bit pattern of one failing argument
    };

    // Runs check over every bit pattern from first to last (both included) and counts the ones it
    // rejects.
    template <typename Check>
    Tally everyPattern (std::uint32_t first, std::uint32_t last, Check check)
    {
        const unsigned threads = std::clamp (std::thread::hardware_concurrency(), 1u, 4u);
        const std::uint64_t count = (std::uint64_t) last - first + 1;
        std::vector<Tally> tallies (threads);
        std::vector<std::thread> workers;

        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                const auto from = (std::uint32_t) (first + count * t / threads);
                const auto to = (std::uint32_t) (first + count * (t + 1) / threads);

                for (auto b = from; b != to; ++b)
                    if (! check (b) && tallies[t].failures++ == 0)
                        tallies[t].example = b;
            });

        Tally total;

        for (unsigned t = 0; t < threads; ++t)
        {
            workers[t].join();

            if (total.failures == 0)
                total.example = tallies[t].example;

            total.failures += tallies[t].failures;
        }

        return total;
    }

    // The float that an approximation y of a positive value rounds to, when that is certain: y is
    // taken to be within y x 2^-margin of the true value, so no midpoint between two floats may lie
    // that close to it. False when one does.
    template <typename Real>
    bool roundsSurely (Real y, int margin, float& result)
    {
        const float r = (float) y;
        const Real below = ((Real) r + (Real) fromBits (bitsOf (r) - 1)) / 2;
        const Real above = ((Real) r + (Real) fromBits (bitsOf (r) + 1)) / 2;
        const Real slack = std::ldexp (y, -margin);
        result = r;
        return y - below > slack && above - y > slack;
    }
}

TEST (ExactMath, TanhIsCorrectlyRoundedForEveryFloatUpToEleven)
{
    // The settling reference below needs a 64-bit significand.
    if (std::numeric_limits<long double>::digits < 64)
        GTEST_SKIP() << "long double has no extended precision here";

    // Below 2^-12 the correctly rounded tanh is the argument itself (|tanh x - x| < x^3 / 3, less
    // than half the gap to the next float towards zero), signed zeros included.
    const auto tiny = everyPattern (0, bitsOf (0x1p-12f) - 1, [] (std::uint32_t b)
    {
        const float x = fromBits (b);
        return bitsOf (exactmath::tanh (x)) == b && bitsOf (exactmath::tanh (-x)) == (b | 0x80000000u);
    });

    EXPECT_EQ (tiny.failures, 0u) << "e.g. at " << fromBits (tiny.example);

    // From 2^-12 to 11, both signs. The reference is the double library tanh, documented within two
    // units in the last place of a double (2^-51 of the value) and allowed 2^-46 here: where no
    // float midpoint lies within that of it, rounding it gives the correctly rounded tanh. About one
    // argument in three million lies closer; those are settled in long double, by tanhl and by the
    // expm1l identity separately (each documented within a few units of 2^-64, allowed 2^-56), and
    // both must agree. An argument that even they cannot settle fails.
    const auto main = everyPattern (bitsOf (0x1p-12f), bitsOf (11.0f), [] (std::uint32_t b)
    {
        const float x = fromBits (b);
        float expected = 0.0f;

        if (! roundsSurely (std::tanh ((double) x), 46, expected))
        {
            const long double m = std::expm1 (2.0L * x);
            float fromTanh = 0.0f, fromExpm1 = 0.0f;

            if (! roundsSurely (std::tanh ((long double) x), 56, fromTanh)
                || ! roundsSurely (m / (m + 2.0L), 56, fromExpm1) || fromTanh != fromExpm1)
                return false;

            expected = fromTanh;
        }

        return exactmath::tanh (x) == expected && exactmath::tanh (-x) == -expected;
    });

    EXPECT_EQ (main.failures, 0u) << "e.g. at " << std::hexfloat << fromBits (main.example);
}

TEST (ExactMath, PowerOfOneAndAHalfIsCorrectlyRoundedForEveryFloatInTheUnitInterval)
{
    // Exact, with no reference function: y is the correctly rounded x^1.5 when x^3 lies between
    // the squares of the midpoints next to y, a tie going to the y with an even last bit. x^2 is
    // exact in double (48 bits); x^3 is the rounded product x^2 x plus its remainder from fma,
    // exactly; a midpoint has at most 25 bits, so its square is exact in double too.
    const auto tally = everyPattern (0, bitsOf (1.0f), [] (std::uint32_t b)
    {
        const float x = fromBits (b);
        const float y = exactmath::powOneAndAHalf (x);
        const std::uint32_t yb = bitsOf (y);

        const double square = (double) x * x;
        const double cube = square * x;
        const double rest = std::fma (square, (double) x, -cube);

        // The sign of x^3 - mid^2.
        const auto against = [&] (double mid)
        {
            const double target = mid * mid;
            return cube != target ? (cube > target ? 1 : -1) : (rest > 0.0 ? 1 : (rest < 0.0 ? -1 : 0));
        };

        const bool even = (yb & 1u) == 0;
        const int above = against (((double) y + fromBits (yb + 1)) / 2);
        bool ok = above < 0 || (above == 0 && even);

        if (yb > 0)
        {
            const int below = against (((double) y + fromBits (yb - 1)) / 2);
            ok = ok && (below > 0 || (below == 0 && even));
        }

        return ok && ! std::signbit (y);
    });

    EXPECT_EQ (tally.failures, 0u) << "e.g. at " << std::hexfloat << fromBits (tally.example);
}
