#pragma once

#include <cmath>

// Faster stand-ins for the float library calls of the delay voice that give the correctly rounded
// single-precision result: each evaluates an exact identity in double precision and rounds once.
// The float library's own tanh is three times slower and, for about one argument in seven, one
// unit in the last place away from the correctly rounded value.
namespace exactmath
{
    // tanh (x) = (e^2x - 1) / (e^2x + 1). Below 0.25 the numerator comes from expm1, since forming
    // it from e^2x loses bits to cancellation (near 3.5e-4 enough to change the float); from 0.25
    // on that loss is under two bits and the faster exp serves. Either way the quotient is within
    // about 2^-51 of tanh x in double, far closer than the float rounding needs everywhere but next
    // to a midpoint between floats; the tests check every float argument. Below 2^-12 the
    // correctly rounded tanh is x itself (the next term, x^3 / 3, is under two thirds of half the
    // gap to the next float towards zero) and above 10 it is +-1
    // (1 - tanh x < 2 e^-2x, under half the gap below 1 from x = 9.02 on). Not-a-number passes
    // through.
    inline float tanh (float x) noexcept
    {
        const float magnitude = std::abs (x);

        if (magnitude < 0x1p-12f)
            return x;

        if (magnitude > 10.0f)
            return std::copysign (1.0f, x);

        if (magnitude < 0.25f)
        {
            const double m = std::expm1 (2.0 * (double) x);
            return (float) (m / (m + 2.0));
        }

        const double e = std::exp (2.0 * (double) x);
        return (float) ((e - 1.0) / (e + 1.0));
    }

    // x to the power 1.5 for x of 0 or more, as x times its square root.
    inline float powOneAndAHalf (float x) noexcept
    {
        const double d = x;
        return (float) (d * std::sqrt (d));
    }
}
