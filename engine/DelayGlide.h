#pragma once

namespace delayglide
{
    // One sample of the delay length's glide toward its target: the one-pole step
    // delay + (target - delay) x k, with the gliding length held in double precision.
    //
    // In single precision the step stops moving once (target - delay) x k is less than half the
    // spacing of floats near the delay, which happens far from the target: k is small (about
    // 1 / 12000 at 48 kHz) and the spacing grows with the delay, so a glide to 0.9 s at 48 kHz would
    // come to rest about 23 samples short, and one to 2.5 s at 192 kHz about 750. In double the
    // same step keeps shrinking the distance by the factor 1 - k per sample until it is within a
    // few millionths of a sample, where the float the voice reads is the target itself. A length
    // that already sits on its target stays exactly there.
    inline double step (double delay, float target, float k) noexcept
    {
        return delay + (static_cast<double> (target) - delay) * static_cast<double> (k);
    }
}
