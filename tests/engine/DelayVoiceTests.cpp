#include <gtest/gtest.h>

#include "tests/engine/EngineRig.h"

#include <algorithm>
#include <limits>

using namespace enginetest;

namespace
{
    // Median spacing of rising zero crossings, over stretches where the signal is audible: a
    // pitch estimate that ignores the gaps and splices of a falling read point.
    double medianPeriod (const Signal& s, int from, int to, float floor)
    {
        std::vector<int> periods;
        int lastRise = -1;

        for (int i = from + 1; i < to; ++i)
        {
            const bool audible = std::abs (s[(size_t) i]) > floor || std::abs (s[(size_t) i - 1]) > floor;

            if (s[(size_t) i - 1] < 0.0f && s[(size_t) i] >= 0.0f && audible)
            {
                if (lastRise >= 0)
                    periods.push_back (i - lastRise);

                lastRise = i;
            }
        }

        if (periods.empty())
            return 0.0;

        std::nth_element (periods.begin(), periods.begin() + (long) periods.size() / 2, periods.end());
        return periods[periods.size() / 2];
    }
}

TEST (DelayVoice, FirstRepeatArrivesAtTheTargetAndTheNextOnTheOtherSide)
{
    struct Case { double rate; float time; bool sync; };
    const Case cases[] = {
        { 48000.0, 0.5f,  false },
        { 44100.0, 0.0f,  false },
        { 96000.0, 0.25f, false },
        { 48000.0, 0.62f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, Time " << c.time << (c.sync ? " synced" : ""));
        EngineRig rig;
        rig.setSteady (c.time, 0.5f, 1.0f);
        rig.set ("sync", c.sync ? 1.0f : 0.0f);
        rig.prepare (c.rate);

        const float target = rig.processor.targetDelaySamples();
        const int delay = (int) target;
        const int length = 3 * delay;

        const auto out = rig.run ({ impulse (length), silence (length) });

        // The first repeat: line 0, left output only. The window allows for the spread of the
        // four-point read and the phase lag of the line filters.
        const int first = argMaxAbs (out[0], delay / 2, delay + delay / 2);
        EXPECT_GE (first, target - 2.0f);
        EXPECT_LE (first, target + 6.0f);
        EXPECT_GT (std::abs (out[0][(size_t) first]), 0.02f);

        // Nothing has reached the right side before line 1 has been read.
        EXPECT_EQ (peakAbs (out[1], 0, 2 * delay - 4), 0.0f);

        // The second repeat: line 1, right output, one more delay later.
        const int second = argMaxAbs (out[1], delay + delay / 2, 2 * delay + delay / 2);
        EXPECT_GE (second, 2.0f * target - 4.0f);
        EXPECT_LE (second, 2.0f * target + 12.0f);
        EXPECT_GT (std::abs (out[1][(size_t) second]), 0.01f);

        // Meanwhile the left side carries only the fading end of the first repeat.
        EXPECT_LT (energy (out[0], delay + delay / 2, 2 * delay + delay / 2),
                   1.0e-3 * energy (out[1], delay + delay / 2, 2 * delay + delay / 2));
    }
}

TEST (DelayVoice, RepeatsZeroGivesASingleRepeatOnTheLeft)
{
    EngineRig rig;
    rig.setSteady (0.3f, 0.0f, 1.0f);
    rig.prepare (48000.0);

    const int delay = (int) rig.processor.targetDelaySamples();
    const int length = 4 * delay;
    const auto out = rig.run ({ impulse (length), silence (length) });

    const double firstRepeat = energy (out[0], delay - 8, delay + delay / 2);
    EXPECT_GT (firstRepeat, 1.0e-3);

    // Line 1 receives nothing, so the right side stays silent.
    EXPECT_EQ (peakAbs (out[1], 0, length), 0.0f);

    for (int k = 2; k <= 3; ++k)
        EXPECT_LT (energy (out[0], k * delay - 8, k * delay + delay / 2), 1.0e-9 * firstRepeat) << "repeat " << k;
}

TEST (DelayVoice, MixSetsTheDryAndWetLevels)
{
    struct Case { float mix; float dry; float wet; };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.0f }, { 0.25f, 1.0f, 0.5f }, { 0.5f, 1.0f, 1.0f }, { 0.75f, 0.5f, 1.0f }, { 1.0f, 0.0f, 1.0f },
    };

    const auto firstRepeatPeak = [] (EngineRig& rig, int delay, const Channels& out)
    {
        juce::ignoreUnused (rig);
        return peakAbs (out[0], delay / 2, delay + delay / 2);
    };

    EngineRig reference;
    reference.setSteady (0.2f, 0.5f, 0.5f);
    reference.prepare (48000.0);
    const int delay = (int) reference.processor.targetDelaySamples();
    const int length = delay + delay / 2;
    const auto input = Channels { impulse (length, 0.3f), impulse (length, 0.2f) };
    const float fullWet = firstRepeatPeak (reference, delay, reference.run (input));
    ASSERT_GT (fullWet, 0.01f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "Mix " << c.mix);
        EngineRig rig;
        rig.setSteady (0.2f, 0.5f, c.mix);
        rig.prepare (48000.0);
        const auto out = rig.run (input);

        // The gains start at their targets, so the first sample shows the dry level at once.
        EXPECT_FLOAT_EQ (out[0][0], 0.5f * c.dry);
        EXPECT_FLOAT_EQ (out[1][0], 0.5f * c.dry);
        EXPECT_NEAR (firstRepeatPeak (rig, delay, out), c.wet * fullWet, 1.0e-6f);
    }
}

TEST (DelayVoice, DrySignalIsTheSumOfTheInputs)
{
    EngineRig rig;
    rig.setSteady (0.1f, 0.9f, 0.0f);
    rig.prepare (48000.0);

    const int length = rig.samples (1.0);
    const auto out = rig.run ({ Signal ((size_t) length, 0.5f), Signal ((size_t) length, 0.5f) });

    // The lines are busy with repeats of the input, but Mix 0 leaves only the dry sum.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; i += 97)
            ASSERT_EQ (out[(size_t) ch][(size_t) i], 1.0f) << "channel " << ch << ", sample " << i;
}

TEST (DelayVoice, BypassGlidesToTheInputSumAndKeepsTheInputOutOfTheLines)
{
    EngineRig rig;
    rig.set ("time", 0.2f);
    rig.set ("repeats", 0.0f);
    rig.set ("mix", 0.75f);
    rig.prepare (48000.0);

    const int part = rig.samples (0.5);
    const auto left = noise (2 * part, 0.4f, 1);
    const auto right = noise (2 * part, 0.3f, 2);
    const auto from = [] (const Signal& s, int start, int length) { return Signal (s.begin() + start, s.begin() + start + length); };

    rig.run ({ from (left, 0, part), from (right, 0, part) });
    rig.set ("bypass", 1.0f);
    const auto out = rig.run ({ from (left, part, part), from (right, part, part) });

    const auto largestDeviation = [&] (int start, int end)
    {
        float deviation = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = start; i < end; ++i)
                deviation = juce::jmax (deviation, std::abs (out[(size_t) ch][(size_t) i]
                                                             - (left[(size_t) (part + i)] + right[(size_t) (part + i)])));

        return deviation;
    };

    // Still audibly processed just after the switch, the input sum within about 50 ms.
    EXPECT_GT (largestDeviation (0, rig.samples (0.005)), 0.05f);
    EXPECT_LT (largestDeviation (rig.samples (0.05), rig.samples (0.1)), 0.01f);
    EXPECT_LT (largestDeviation (rig.samples (0.2), part), 1.0e-4f);

    // With one repeat only, the lines now hold just what reached them while bypassed: nothing.
    rig.set ("bypass", 0.0f);
    const auto after = rig.run ({ silence (part), silence (part) });
    EXPECT_LT (peakAbs (after[0], 0, part), 1.0e-4f);
    EXPECT_LT (peakAbs (after[1], 0, part), 1.0e-4f);
}

TEST (DelayVoice, RepeatsKeepCirculatingWhileBypassedAndReturnAfterwards)
{
    // Two identical processors hear the same note; one is bypassed for a while in silence.
    EngineRig bypassed, running;

    for (auto* rig : { &bypassed, &running })
    {
        rig->setSteady (0.5f, 0.85f, 1.0f);
        rig->prepare (48000.0);
    }

    const int delay = (int) running.processor.targetDelaySamples();
    const int noteEnd = delay / 2;
    const auto note = Channels { sine (noteEnd, 330.0, 48000.0, 0.5f), silence (noteEnd) };
    const auto bypassedOut0 = bypassed.run (note);
    const auto runningOut0 = running.run (note);

    const int bypassedLength = 4 * delay;
    bypassed.set ("bypass", 1.0f);
    const auto whileBypassed = bypassed.run ({ silence (bypassedLength), silence (bypassedLength) });
    const auto alongside = running.run ({ silence (bypassedLength), silence (bypassedLength) });

    // After the fade the bypassed one is quiet, while the other plays its repeats.
    const int faded = bypassed.samples (0.06);
    EXPECT_LT (peakAbs (whileBypassed[0], faded, bypassedLength), 0.01f * peakAbs (alongside[0], faded, bypassedLength));
    EXPECT_LT (peakAbs (whileBypassed[1], faded, bypassedLength), 0.01f * peakAbs (alongside[1], faded, bypassedLength));

    bypassed.set ("bypass", 0.0f);
    const int afterLength = 3 * delay;
    const auto after = bypassed.run ({ silence (afterLength), silence (afterLength) });
    const auto reference = running.run ({ silence (afterLength), silence (afterLength) });

    // The lines ran on unchanged, so once the effect has glided back in, the same repeats come out.
    for (int ch = 0; ch < 2; ++ch)
    {
        const float loudest = peakAbs (reference[(size_t) ch], 0, afterLength);
        ASSERT_GT (loudest, 0.01f) << "channel " << ch;

        float deviation = 0.0f;

        for (int i = faded; i < afterLength; ++i)
            deviation = juce::jmax (deviation, std::abs (after[(size_t) ch][(size_t) i] - reference[(size_t) ch][(size_t) i]));

        EXPECT_LT (deviation, 0.01f * loudest) << "channel " << ch;
    }
}

TEST (DelayVoice, StereoOffAndMonoOutputsCarryBothLines)
{
    struct Case { const char* what; int inputs, outputs; float stereo; };
    const Case cases[] = {
        { "stereo off", 2, 2, 0.0f },
        { "mono",       1, 1, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineRig rig (c.inputs, c.outputs);
        rig.setSteady (0.2f, 0.6f, 1.0f);
        rig.set ("stereo", c.stereo);
        rig.prepare (48000.0);

        const int delay = (int) rig.processor.targetDelaySamples();
        const int length = 3 * delay;
        Channels input { impulse (length) };

        if (c.inputs == 2)
            input.push_back (silence (length));

        const auto out = rig.run (input);

        // Line 0's repeat and then line 1's, both in the first output.
        EXPECT_GT (peakAbs (out[0], delay - 8, delay + delay / 2), 0.05f);
        EXPECT_GT (peakAbs (out[0], 2 * delay - 8, 2 * delay + delay / 2), 0.01f);

        if (c.outputs == 2)
        {
            EXPECT_EQ (out[0], out[1]);
        }
    }
}

TEST (DelayVoice, FallZeroKeepsThePitchAndFallOneLowersIt)
{
    // A note that ends well before its repeat is read, so the input has decayed below its held
    // peak while the repeat plays: that is when the read point falls.
    constexpr double rate = 48000.0;
    constexpr double frequency = 440.0;
    const double period = rate / frequency;

    struct Case { float fall; double lowest, highest; };
    const Case cases[] = {
        { 0.0f, period * 0.99, period * 1.01 },
        // Up to 5 semitones, scaled by a tail measure of 0.8 or more here; one sample of slack
        // for the whole-sample periods.
        { 0.5f, period * std::pow (2.0, 4.0 / 12.0), period * std::pow (2.0, 5.0 / 12.0) + 1.0 },
        // At least 36 x 0.52 x that tail measure, whatever the random wander does.
        { 1.0f, period * 2.0, 1.0e9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "Fall " << c.fall);

        for (int run = 0; run < 3; ++run)
        {
            EngineRig rig;
            rig.setSteady (1.0f, 0.0f, 1.0f);
            rig.set ("fall", c.fall);
            rig.prepare (rate);

            const int length = rig.samples (1.5);
            const auto out = rig.run ({ sine (length, frequency, rate, 0.5f, 0, rig.samples (0.6)), silence (length) });

            const double measured = medianPeriod (out[0], rig.samples (1.0), length, 1.0e-4f);
            EXPECT_GE (measured, c.lowest);
            EXPECT_LE (measured, c.highest);
        }
    }
}

TEST (DelayVoice, LoudNoiseAtFullFeedbackAndDriveStaysFiniteAndBounded)
{
    // Lines are soft-limited to 1/1.2, so a read is at most 1.25 x that, the high-passed signal
    // twice that, the driven one at most 2.2 and after the DC blocker 4.4; compensation is at most
    // x16, and Mix 1 leaves no dry part. Two lines give this hard ceiling.
    constexpr float ceiling = 2.0f * 16.0f * 4.4f;
    // In practice the compensation brings each line back to its level before the drive, which
    // the line limit keeps near 1, so the output stays within a few units.
    constexpr float practical = 4.0f;

    struct Case { int channels; float fall, wobble; };
    const Case cases[] = { { 2, 1.0f, 1.0f }, { 2, 0.0f, 0.0f }, { 1, 1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, Fall " << c.fall << ", Wobble " << c.wobble);
        EngineRig rig (c.channels, c.channels);
        rig.set ("time", 0.0f);
        rig.set ("repeats", 1.0f);
        rig.set ("drive", 1.0f);
        rig.set ("mix", 1.0f);
        rig.set ("fall", c.fall);
        rig.set ("wobble", c.wobble);
        rig.set ("stereo", 0.0f);
        rig.prepare (48000.0);

        const int chunk = rig.samples (5.0);
        Channels input;

        for (int ch = 0; ch < c.channels; ++ch)
            input.push_back (noise (chunk, 1.0f, 10 + ch));

        float loudest = 0.0f;
        bool finite = true;

        for (int second = 0; second < 60; second += 5)
        {
            const auto out = rig.run (input, 512);

            for (const auto& channel : out)
                for (auto v : channel)
                {
                    finite = finite && std::isfinite (v);
                    loudest = juce::jmax (loudest, std::abs (v));
                }
        }

        EXPECT_TRUE (finite);
        EXPECT_LE (loudest, ceiling);
        EXPECT_LE (loudest, practical);
        EXPECT_GT (loudest, 0.1f);
    }
}

TEST (DelayVoice, LongSilenceLeavesNoSubnormalNumbers)
{
    EngineRig rig;
    rig.set ("time", 0.1f);
    rig.set ("repeats", 0.7f);
    rig.set ("mix", 1.0f);
    rig.set ("fall", 1.0f);
    rig.set ("wobble", 1.0f);
    rig.prepare (48000.0);

    const int loud = rig.samples (1.0);
    rig.run ({ noise (loud, 0.9f, 3), noise (loud, 0.9f, 4) });

    const int quiet = rig.samples (10.0);
    int subnormals = 0;

    for (int pass = 0; pass < 3; ++pass)
    {
        const auto out = rig.run ({ silence (quiet), silence (quiet) });

        for (const auto& channel : out)
            for (auto v : channel)
                subnormals += std::fpclassify (v) == FP_SUBNORMAL ? 1 : 0;
    }

    EXPECT_EQ (subnormals, 0);
}

TEST (DelayVoice, ResultsDoNotDependOnTheBlockSize)
{
    const int blockSizes[] = { 1, 37, 512, 4096 };

    struct Sound { float fall, wobble; };
    const Sound sounds[] = {
        // Fall up to 0.5 has no random part: the envelope, the pitch fall and its restarts.
        { 0.5f, 0.0f },
        // With the random source seeded, the wander, the wobble and the fall's jitter too.
        { 1.0f, 1.0f },
    };

    for (const auto& sound : sounds)
    {
        Channels first;

        for (auto blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << "Fall " << sound.fall << ", Wobble " << sound.wobble << ", blocks of " << blockSize);
            EngineRig rig;
            rig.setSteady (0.15f, 0.7f, 0.6f);
            rig.set ("drive", 0.8f);
            rig.set ("fall", sound.fall);
            rig.set ("wobble", sound.wobble);
            rig.processor.setRandomSeed (42);
            rig.prepare (44100.0, 512);

            // Bursts of noise: new notes that restart the read point, and decays that let it fall.
            const int length = rig.samples (1.5);
            auto left = noise (length, 0.5f, 5), right = noise (length, 0.5f, 6);

            for (int i = 0; i < length; ++i)
                if (i % rig.samples (0.4) > rig.samples (0.1))
                    left[(size_t) i] = right[(size_t) i] = 0.0f;

            const auto out = rig.run ({ left, right }, blockSize);

            if (first.empty())
                first = out;
            else
                EXPECT_EQ (out, first);
        }
    }
}

// An upstream plug-in can hand over a NaN or an infinity. Such a sample reaches the delay chain as
// silence, so nothing of it stays in the envelope, the fall or the lines. Heard wrong: after one
// bad sample the outputs carry NaN, or every repeat arrives seconds late (the fall pinned at its
// limit), until the host prepares the plug-in again, even at Fall 0.
TEST (DelayVoice, NonFiniteInputSamplesReachTheChainAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Bad { const char* what; float left, right; };
    const Bad bads[] = {
        { "NaN",                   nan,  0.0f },
        { "+inf",                  inf,  0.0f },
        { "-inf",                  -inf, 0.0f },
        { "+inf on the right",     0.3f, inf },
        { "+inf and -inf (a NaN sum)", inf, -inf },
    };

    struct Sound { float fall, wobble; };
    const Sound sounds[] = { { 0.0f, 0.0f }, { 1.0f, 1.0f } };

    for (const auto& sound : sounds)
        for (const auto& bad : bads)
        {
            SCOPED_TRACE (testing::Message() << bad.what << ", Fall " << sound.fall << ", Wobble " << sound.wobble);

            const auto renderWith = [&] (float left, float right)
            {
                EngineRig rig;
                rig.setSteady (0.5f, 0.6f, 0.5f);
                rig.set ("fall", sound.fall);
                rig.set ("wobble", sound.wobble);
                rig.processor.setRandomSeed (9);
                rig.prepare (48000.0);

                // Plucked notes twice a second; the bad sample comes in the middle of a block,
                // while the first note still rings.
                const int length = rig.samples (2.0);
                auto input = Channels { noise (length, 0.6f, 12), silence (length) };

                for (int i = 0; i < length; ++i)
                    input[0][(size_t) i] *= std::exp (-(float) (i % rig.samples (0.5)) / (float) rig.samples (0.05));

                const int at = rig.samples (0.3) + 17;
                input[0][(size_t) at] = left;
                input[1][(size_t) at] = right;
                return rig.run (input);
            };

            const auto clean = renderWith (0.0f, 0.0f);
            const auto out = renderWith (bad.left, bad.right);

            bool finite = true;

            for (const auto& channel : out)
                for (auto v : channel)
                    finite = finite && std::isfinite (v);

            EXPECT_TRUE (finite);

            // The same as with silence in its place, sample for sample, on every output.
            for (size_t ch = 0; ch < clean.size(); ++ch)
            {
                const auto first = std::mismatch (out[ch].begin(), out[ch].end(), clean[ch].begin());
                EXPECT_TRUE (first.first == out[ch].end())
                    << "output " << ch << " first differs at sample " << (first.first - out[ch].begin());
            }
        }
}
