/*
 * Runs the delay voice one sample at a time as a test reference. The constructor sizes two
 * circular lines and sets the coefficients that depend only on the rate. `run` calls `startBlock`
 * at each block boundary to refresh the per-block values from the settings. `step` then takes each
 * sample through envelope, wander, wobble, pitch fall, restart and crossfade, the two filtered
 * lines, the cross-fed writes and the mix. All state is carried in members from sample to sample,
 * and the public events record which paths a render took.
 */
#pragma once

#include "engine/ExactMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace enginetest
{
    // The delay voice written out a second time, straight from its description: one plain pass per
    // sample, one line after the other, every write made at once, every constant and every order of
    // operations as stated. The product computes the same numbers in a different shape (chunked,
    // two passes, both lines in one vector, deferred writes), so a render that matches this one
    // sample for sample shows that each stated step is there with its stated constants.
    //
    // tanh and x^1.5 come from exactmath: those are the correctly rounded float functions (checked
    // for every float argument in ExactMathTests), so they stand for the exact functions here. The
    // sine, cosine, exponentials and power are the float library's, as the voice states.
    class ReferenceVoice
    {
    public:
        struct Settings
        {
            // The rate sets the line length and the constructor's coefficients once; `startBlock`
            // and `step` read it again for the per-block and per-sample values.
            double rate = 48000.0;
            float repeats = 0.0f, fall = 0.0f, mix = 1.0f, wobble = 0.0f, drive = 0.0f;
            bool stereo = true, bypass = false;
            float targetDelay = 0.0f; // in samples, as the delay-time rules give it
            // A value of 1 sums both lines into `out0`. Anything above 1 writes `out0` and `out1`.
            // `run` sizes its result by this count, so it must be at least 1.
            int outputs = 2;
        };

        // What the render did, for checking that a fixture really takes the path it is meant to.
        struct Events
        {
            int transientRestarts = 0, driftRestarts = 0, crossfadeSamples = 0, wanderGoals = 0;
            int transientsWhileFading = 0; // attacks that found a crossfade running and a fallen read point
            // The lowest values start at 1.0e9, so the first qualifying sample replaces them.
            // `lowestSemis` stays at 1.0e9 in a render whose pitch never falls.
            float deepestMod = 0.0f, largestOffset = 0.0f, lowestSemis = 1.0e9f, highestSemis = 0.0f;
            float slowestRate = 1.0e9f, fastestRate = 0.0f;
            float lowestComp = 1.0e9f, highestComp = 0.0f; // before their limits
            float lastShape = 0.0f;
            std::vector<int> restartSamples;
            std::vector<float> restartOffsets; // how far the read point had fallen
            std::vector<float> attackOffsets;  // the same at the first sample of every attack that found no crossfade running
        };

        // The seed fixes the sequence of wander targets, so two voices built with the same seed
        // and settings render the same numbers.
        ReferenceVoice (const Settings& s, juce::int64 seed) : settings (s), random (seed)
        {
            const auto rate = (float) s.rate;
            // The length is four seconds plus 8 samples: 192008 at 48 kHz.
            length = (int) (s.rate * 4.0) + 8;
            lines[0].assign ((size_t) length, 0.0f);
            lines[1].assign ((size_t) length, 0.0f);

            // `c` turns a time constant into a one-pole coefficient. At 48 kHz, 0.003 s spans 144
            // samples, giving 1 − e^(−1/144), about 0.0069.
            attackCoef = c (0.003f, rate);
            releaseCoef = c (0.15f, rate);
            delayGlideCoef = c (0.25f, rate);
            wanderGlideCoef = c (0.03f, rate);
            highPassCoef = p (565.4867f, rate);
            dcBlockCoef = p (157.07964f, rate);
            lowPassCoef = p (31415.928f, rate);

            // The smoothed controls and the delay start at their targets, so a render begins
            // without a glide.
            stereoWidth = s.stereo ? 1.0f : 0.0f;
            smoothDelay = s.targetDelay;
            enableGain = s.bypass ? 0.0f : 1.0f;
            // Mix 0.5 gives both gains 1. Mix 0.75 gives dry 0.5 and wet 1. Mix 0 and 1 leave only
            // the dry or the wet path.
            dryGain = std::min (1.0f, 2.0f * (1.0f - s.mix));
            wetGain = std::min (1.0f, 2.0f * s.mix);
        }

        // Runs the summed input x through the voice in blocks of the given size (the per-block
        // values are worked out at the start of each block) and returns the outputs.
        std::vector<std::vector<float>> run (const std::vector<float>& x, int blockSize)
        {
            // Denormal flushing is on for the whole render, so the long decays of the one-pole
            // states flush to zero instead of turning denormal.
            const juce::ScopedNoDenormals noDenormals;
            std::vector<std::vector<float>> out ((size_t) settings.outputs, std::vector<float> (x.size(), 0.0f));

            // `blockSize` must be above zero, or `start` never advances. The last block may be
            // shorter than the others.
            for (size_t start = 0; start < x.size(); start += (size_t) blockSize)
            {
                // The per-block values come from the settings as they stand, so a `retarget`
                // between two calls to `run` takes effect at the next call's first block.
                startBlock();
                const auto end = std::min (x.size(), start + (size_t) blockSize);

                for (auto i = start; i < end; ++i)
                {
                    float o0 = 0.0f, o1 = 0.0f;
                    step (x[i], o0, o1);
                    out[0][i] = o0;

                    if (settings.outputs > 1)
                        out[1][i] = o1;

                    // `sampleIndex` counts across calls to `run`, so `restartSamples` holds
                    // positions in the whole render.
                    ++sampleIndex;
                }
            }

            return out;
        }

        // A new delay target, as a Time change between two blocks gives it.
        void retarget (float targetDelay) { settings.targetDelay = targetDelay; }

        Events events;

    private:
        static float c (float seconds, float rate) { return 1.0f - std::exp (-1.0f / (seconds * rate)); }
        static float p (float twoPiF, float rate)  { return 1.0f - std::exp (-twoPiF / rate); }
        static float clampTo (float lower, float upper, float v) { return v < lower ? lower : (v > upper ? upper : v); }

        void startBlock()
        {
            const auto rate = (float) settings.rate;
            // Repeats at 1 gives a feedback gain of 0.92.
            feedbackGain = settings.repeats * 0.92f;

            // Fall up to 0.5 reaches at most 5 semitones with no jitter; 0.25 gives 2.5. Above 0.5
            // the range grows with the square: 0.75 gives m 0.5, 12.75 semitones and jitter 0.6,
            // and 1 gives 36 semitones and jitter 1.2.
            if (settings.fall <= 0.5f)
            {
                fallSemitones = (settings.fall + settings.fall) * 5.0f;
                fallJitter = 0.0f;
            }
            else
            {
                const float m = (settings.fall - 0.5f) * 2.0f;
                fallSemitones = 5.0f + 31.0f * m * m;
                fallJitter = 1.2f * m;
            }

            // `peakHold` shrinks by a factor of e over 1.5 s of samples.
            peakDecay = std::exp (-1.0f / (1.5f * rate));
            levelSmoothCoef = c (0.05f, rate);
            tailSmoothCoef = c (0.08f, rate);
            // The crossfade runs from 0 to 1 over 0.03 s, which is 1440 samples at 48 kHz.
            crossfadeStep = 1.0f / (0.03f * rate);
            toneCoef = p (21991.148f, rate);
            // 67.2 samples at 48 kHz. `mod` can swing up to twice this.
            maxWobble = 0.0014f * rate;
            wobbleDepthCoef = c (0.03f, rate);
            // Drive 0 gives a gain of 1 and drive 1 gives 6. `step` divides the shaper's output by
            // the same gain.
            driveGain = std::pow (6.0f, settings.drive);
            powerCoef = c (0.08f, rate);
            dryTarget = std::min (1.0f, 2.0f * (1.0f - settings.mix));
            wetTarget = std::min (1.0f, 2.0f * settings.mix);
            mixSmoothCoef = c (0.02f, rate);
            enableTarget = settings.bypass ? 0.0f : 1.0f;
            enableSmoothCoef = c (0.01f, rate);
            widthTarget = settings.stereo ? 1.0f : 0.0f;
            widthSmoothCoef = c (0.03f, rate);
            // Kept four samples short of the line, so the farthest interpolation taps fall on the
            // oldest samples, which are not yet overwritten.
            maxDelay = (float) (length - 4);
        }

        // The sample at an index that may lie up to one length outside the line.
        float at (int line, int index) const
        {
            // For an index in [−length, 2·length), a single add corrects the negative remainder
            // C++ gives: −1 becomes length − 1.
            int r = index % length;

            if (r < 0)
                r += length;

            return lines[line][(size_t) r];
        }

        // Reads both lines at one fractional distance behind the write point, using cubic
        // interpolation over taps i−1 to i+2, where f is the fraction past tap i. The callers
        // clamp the distance to [4, maxDelay]. That keeps every tap at most one step outside the
        // line, which `at` wraps.
        void read (float distance, float& left, float& right) const
        {
            float pos = (float) writePos - distance;

            if (pos < 0.0f)
                pos += (float) length;

            const int i = (int) pos;
            const float f = pos - (float) i;
            float value[2];

            for (int line = 0; line < 2; ++line)
            {
                const float y0 = at (line, i - 1), y1 = at (line, i), y2 = at (line, i + 1), y3 = at (line, i + 2);
                const float c1 = 0.5f * (y2 - y0);
                const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
                const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
                // In Horner form, f = 0 yields y1 exactly and f = 1 yields y2.
                value[line] = ((c3 * f + c2) * f + c1) * f + y1;
            }

            left = value[0];
            right = value[1];
        }

        // The stages run in order, and each uses values that earlier stages set this sample. Both
        // reads happen before the lines are written, so a read never sees this sample's own write.
        void step (float x, float& out0, float& out1)
        {
            const auto rate = (float) settings.rate;

            // Envelope and level.
            const float a = std::abs (x);
            // A rising input is followed with the 3 ms coefficient and a falling one with the 150
            // ms coefficient. The level saturates at an envelope of 0.2.
            const float k = a > envelope ? attackCoef : releaseCoef;
            envelope = envelope + (a - envelope) * k;
            const float level = std::min (5.0f * envelope, 1.0f);
            peakHold = std::max (peakHold * peakDecay, level);
            // `peakHold` is never below `level`, so `tail` lies in [0, 1] and grows as the level
            // drops away from its recent peak.
            const float tail = std::min (1.5f * (peakHold - level), 1.0f);
            const float rise = level - smoothLevel;
            // The average is updated after the test, so an attack is judged against the previous
            // sample's average.
            const bool transient = rise > 0.12f;
            smoothLevel += rise * levelSmoothCoef;
            smoothTail = smoothTail + (tail - smoothTail) * tailSmoothCoef;

            // Wander.
            const int previous = wanderCountdown;
            wanderCountdown = previous - 1;

            // `previous < 2` also catches the first sample, where the countdown starts at 0, so a
            // target is drawn at once. The next draw follows 0.04 to 0.24 s later: at 48 kHz, u2 =
            // 0.5 waits about 6720 samples.
            if (previous < 2)
            {
                const float u1 = random.nextFloat();
                wanderTarget = 2.0f * u1 - 1.0f;
                const float u2 = random.nextFloat();
                wanderCountdown = (int) (((double) u2 * 0.2 + 0.04) * settings.rate);
                ++events.wanderGoals;
            }

            // Targets lie in [−1, 1) and `wander` glides there from 0, so it stays within [−1, 1].
            wander = wander + (wanderTarget - wander) * wanderGlideCoef;

            // Wobble.
            const float shape = exactmath::powOneAndAHalf (std::min (peakHold, 1.0f));
            wobbleDepth = wobbleDepth + (shape * settings.wobble * maxWobble - wobbleDepth) * wobbleDepthCoef;
            // With `wander` in [−1, 1] and `shape` in [0, 1], the LFO runs between 3.4 and 8.1 Hz.
            const float lfoRate = 4.0f + 3.5f * shape + 0.6f * wander;
            lfoPhase = lfoPhase + lfoRate * 6.2831855f / rate;

            // One subtraction suffices because a single step is far smaller than a full turn.
            if (lfoPhase > 6.2831855f)
                lfoPhase -= 6.2831855f;

            // `mod` lies in [0, 2·wobbleDepth], so the wobble only lengthens the delay.
            const float mod = (std::sin (lfoPhase) + 1.0f) * wobbleDepth;
            events.lastShape = shape;

            // Pitch fall.
            float semis = ((0.5f * wander + 0.5f - 0.4f) * fallJitter + 1.0f) * (smoothTail * fallSemitones);

            if (semis < 0.0f)
                semis = 0.0f;

            // The read point falls back by `inc` samples per sample, so it advances at
            // 2^(−semis/12) of the write speed. For example, 12 semitones give `inc` = 0.5: half
            // speed, an octave down.
            const float inc = 1.0f - std::exp2 (semis / -12.0f);
            fallOffset += inc;

            // Glide and drift limit. The glide's length is held in double precision, so that it
            // reaches its target; everything else takes it in single precision.
            smoothDelay = smoothDelay + ((double) settings.targetDelay - smoothDelay) * (double) delayGlideCoef;
            const float delay = (float) smoothDelay;
            // `mod` is at most 2·maxWobble when wobble is at most 1. Keeping `fallOffset` under
            // this limit leaves delay + fallOffset + mod at least 8 samples short of `maxDelay`.
            const float driftLimit = (maxDelay - delay) - (maxWobble + maxWobble) - 8.0f;

            // Restart.
            if (crossfade < 1.0f && transient && fallOffset > 0.001f * rate)
                ++events.transientsWhileFading;

            if (crossfade >= 1.0f && transient && ! wasTransient)
                events.attackOffsets.push_back (fallOffset);

            wasTransient = transient;

            // A restart needs a finished crossfade and at least 1 ms of fall (48 samples at 48
            // kHz), so a read point that has just restarted cannot restart again at once.
            if (crossfade >= 1.0f && fallOffset > 0.001f * rate)
            {
                // At 48 kHz with a delay of 24000 samples, the drift bound is 2880 + 6000 = 8880
                // samples, unless `driftLimit` is lower.
                const bool drifted = fallOffset > std::min (0.06f * rate + 0.25f * delay, driftLimit);

                if (transient || drifted)
                {
                    ++(transient ? events.transientRestarts : events.driftRestarts);
                    events.restartSamples.push_back (sampleIndex);
                    events.restartOffsets.push_back (fallOffset);
                    // The fallen offset carries on as the old read point, which keeps falling
                    // through the crossfade while the new one starts again at the delay itself.
                    oldFallOffset = std::min (driftLimit, fallOffset);
                    fallOffset = 0.0f;
                    crossfade = 0.0f;
                }
            }

            // Main read.
            fallOffset = std::min (driftLimit, fallOffset);
            float rL, rR;
            read (clampTo (4.0f, maxDelay, fallOffset + delay + mod), rL, rR);

            // Crossfade.
            if (crossfade < 1.0f)
            {
                oldFallOffset = std::min (driftLimit, oldFallOffset + inc);
                float qL, qR;
                read (clampTo (4.0f, maxDelay, mod + (delay + oldFallOffset)), qL, qR);
                // The new read comes in as the sine and the old goes out as the cosine of the same
                // angle, so sin² + cos² = 1 holds the power of uncorrelated reads steady.
                const float angle = crossfade * 1.5707964f;
                rL = rL * std::sin (angle) + qL * std::cos (angle);
                rR = rR * std::sin (angle) + qR * std::cos (angle);
                crossfade = std::min (1.0f, crossfade + crossfadeStep);
                ++events.crossfadeSamples;
            }

            // Smoothed controls.
            enableGain = enableGain + (enableTarget - enableGain) * enableSmoothCoef;
            dryGain = dryGain + (dryTarget - dryGain) * mixSmoothCoef;
            wetGain = wetGain + (wetTarget - wetGain) * mixSmoothCoef;
            stereoWidth = stereoWidth + (widthTarget - stereoWidth) * widthSmoothCoef;

            // Lines.
            const float in[2] = { rL, rR };
            float w[2], o[2];

            // Each line runs the same chain. A one-pole low-pass sets the tone. A second one-pole,
            // subtracted from it, acts as a high-pass. Then come the tanh shaper, a DC blocker, a
            // last low-pass, and a gain that matches the result's power to the high-passed
            // signal's.
            for (int line = 0; line < 2; ++line)
            {
                toneState[line] = toneState[line] + (in[line] - toneState[line]) * toneCoef;
                const float t = toneState[line];
                highPassState[line] = highPassState[line] + (t - highPassState[line]) * highPassCoef;
                const float h = t - highPassState[line];
                const float s = ((exactmath::tanh (driveGain * h + 0.6f) - 0.5370496f) * 1.4053279f) / driveGain;
                dcState[line] = dcState[line] + (s - dcState[line]) * dcBlockCoef;
                const float s2 = s - dcState[line];
                lowPassState[line] = lowPassState[line] + (s2 - lowPassState[line]) * lowPassCoef;
                w[line] = lowPassState[line];
                inputPower[line] = inputPower[line] + (h * h - inputPower[line]) * powerCoef;
                outputPower[line] = outputPower[line] + (w[line] * w[line] - outputPower[line]) * powerCoef;
                // The small bias stops silence from dividing zero by zero: with both powers at 0,
                // the ratio is 1.
                const float ratio = std::sqrt ((inputPower[line] + 0.000000001f) / (outputPower[line] + 0.000000001f));
                const float comp = clampTo (0.5f, 16.0f, ratio);
                // The events record the ratio before its [0.5, 16] limit, so a fixture can tell
                // when the limit was reached.
                events.lowestComp = std::min (events.lowestComp, ratio);
                events.highestComp = std::max (events.highestComp, ratio);
                gainComp[line] = gainComp[line] + (comp - gainComp[line]) * powerCoef;
                o[line] = gainComp[line] * w[line];
            }

            // Cross-fed writes.
            lines[0][(size_t) writePos] = exactmath::tanh ((enableGain * x + feedbackGain * w[1]) * 1.2f) / 1.2f;
            lines[1][(size_t) writePos] = exactmath::tanh ((w[0] * feedbackGain) * 1.2f) / 1.2f;

            // Mix.
            const float dry = x * (dryGain * enableGain + (1.0f - enableGain));
            const float wetScale = enableGain * wetGain;

            if (settings.outputs > 1)
            {
                // Width 1 keeps each line on its own output. Width 0 puts o0 + o1 on both outputs,
                // the same sum the single output gets.
                out0 = (o[0] + (1.0f - stereoWidth) * o[1]) * wetScale + dry;
                out1 = (o[1] + (1.0f - stereoWidth) * o[0]) * wetScale + dry;
            }
            else
            {
                out0 = (o[0] + o[1]) * wetScale + dry;
            }

            if (++writePos == length)
                writePos = 0;

            events.deepestMod = std::max (events.deepestMod, mod);
            events.largestOffset = std::max (events.largestOffset, fallOffset);
            events.slowestRate = std::min (events.slowestRate, lfoRate);
            events.fastestRate = std::max (events.fastestRate, lfoRate);

            // Records the jitter factor actually applied, and only on samples with a nonzero fall.
            if (semis > 0.0f && smoothTail * fallSemitones > 0.0f)
            {
                const float factor = semis / (smoothTail * fallSemitones);
                events.lowestSemis = std::min (events.lowestSemis, factor);
                events.highestSemis = std::max (events.highestSemis, factor);
            }
        }

        Settings settings;
        juce::Random random;
        int length = 0, writePos = 0, sampleIndex = 0;
        std::vector<float> lines[2];

        float attackCoef = 0, releaseCoef = 0, delayGlideCoef = 0, wanderGlideCoef = 0;
        float highPassCoef = 0, dcBlockCoef = 0, lowPassCoef = 0;

        float feedbackGain = 0, fallSemitones = 0, fallJitter = 0, peakDecay = 0, levelSmoothCoef = 0;
        float tailSmoothCoef = 0, crossfadeStep = 0, toneCoef = 0, maxWobble = 0, wobbleDepthCoef = 0;
        float driveGain = 1, powerCoef = 0, dryTarget = 0, wetTarget = 0, mixSmoothCoef = 0;
        float enableTarget = 0, enableSmoothCoef = 0, widthTarget = 0, widthSmoothCoef = 0, maxDelay = 0;

        float envelope = 0, peakHold = 0, smoothLevel = 0, smoothTail = 0;
        bool wasTransient = false;
        float wander = 0, wanderTarget = 0;
        int wanderCountdown = 0;
        float lfoPhase = 0, wobbleDepth = 0;
        float fallOffset = 0, oldFallOffset = 0, crossfade = 1;
        double smoothDelay = 0;
        float enableGain = 1, dryGain = 1, wetGain = 1, stereoWidth = 1;
        float toneState[2] {}, highPassState[2] {}, dcState[2] {}, lowPassState[2] {};
        float inputPower[2] {}, outputPower[2] {}, gainComp[2] { 1.0f, 1.0f };
    };
}
