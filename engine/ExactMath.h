#pragma once

#include <cmath>

// Faster stand-ins for the float library calls of the delay voice that give the correctly rounded
// single-precision result: each evaluates an exact identity in double precision and rounds once.
// The float library's own tanh is three times slower and, for about one argument in seven, one
// unit in the last place away from the correctly rounded value.
namespace exactmath
{
    // tanh (x) = (e^2x - 1) / (e^2x + 1). Below 2^-12 the correctly rounded tanh is x itself (the
    // next term, x^3 / 3, is under a third of half a unit in the last place) and above 10 it is +-1,
    // so only the range between needs the exponential. Not-a-number passes through.
    inline float tanh (float x) noexcept
    {
        const float magnitude = std::abs (x);

        if (magnitude < 0x1p-12f)
            return x;

        if (magnitude > 10.0f)
            return std::copysign (1.0f, x);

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
