/*
 * Checks how the engine turns Time, Sync and host tempo into a target delay length: an exponential
 * free law, a synced law that picks one of 14 note lengths, rounding of exact halves, which tempos
 * are accepted, clamping of the result, and holding of the last tempo seen. Each test builds an
 * EngineRig, sets parameters by name, prepares at a rate and reads targetDelaySamples or
 * syncedDelaySamples. Tempo tests attach a TestPlayHead and change its bpm and hasPosition between
 * queries, expecting the next target to follow them.
 */
#include <gtest/gtest.h>

#include "tests/engine/EngineRig.h"

#include <limits>

using namespace enginetest;

namespace
{
    // Converts the target from samples to milliseconds at the given rate, e.g. 43200 samples at
    // 48000 Hz is 900 ms; the rate must be the one the rig was prepared at.
    double targetMs (EngineRig& rig, double rate)
    {
        return rig.processor.targetDelaySamples() / rate * 1000.0;
    }

    // The delay that the beat length at 120 BPM gives.
    constexpr double msAt120 (double beats) { return beats * 500.0; }
}

// The table fits 40 x 22.5^Time ms: Time 0.5 gives 40 x 4.743 = 189.7 ms and Time 0.25 gives 40 x
// 2.178 = 87.1 ms. The 44.1 and 96 kHz rows show the milliseconds do not depend on the rate.
TEST (DelayTime, FreeLawRunsExponentiallyFrom40To900Ms)
{
    struct Case { double rate; float time; double ms; };
    const Case cases[] = {
        { 48000.0, 0.0f,   40.0 },
        { 48000.0, 0.25f,  87.1 },
        { 48000.0, 0.45f, 162.4 },
        { 48000.0, 0.5f,  189.7 },
        { 48000.0, 0.75f, 413.2 },
        { 48000.0, 1.0f,  900.0 },
        { 44100.0, 0.5f,  189.7 },
        { 96000.0, 0.75f, 413.2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, Time " << c.time);
        EngineRig rig;
        rig.set ("time", c.time);
        rig.prepare (c.rate);
        // The examples are given to a tenth of a millisecond.
        EXPECT_NEAR (targetMs (rig, c.rate), c.ms, 0.051);
    }
}

// 1764 is 40 ms at 44.1 kHz; 43200 and 86400 are 900 ms at 48 and 96 kHz, so the newest
// preparation's rate sets the sample count.
TEST (DelayTime, FreeLawInSamplesFollowsTheRateOfTheLastPreparation)
{
    EngineRig rig;

    rig.set ("time", 0.0f);
    // Before any preparation the rate is 44.1 kHz.
    EXPECT_NEAR (rig.processor.targetDelaySamples(), 1764.0f, 0.01f);

    rig.set ("time", 1.0f);
    rig.prepare (48000.0);
    EXPECT_NEAR (rig.processor.targetDelaySamples(), 43200.0f, 0.05f);

    rig.prepare (96000.0);
    EXPECT_NEAR (rig.processor.targetDelaySamples(), 86400.0f, 0.1f);
}

// With no play head the tempo is 120 BPM, one beat being 500 ms. The index is Time x 13 rounded:
// 0.46 x 13 = 5.98 gives index 6 (2/3 beat), 0.51 x 13 = 6.63 gives 7 (3/4 beat).
TEST (DelayTime, SyncedLawPicksTheNoteLengthFromTheTable)
{
    // One Time value inside each index's range, and the neighbours of the boundaries that matter.
    struct Case { float time; double ms; };
    const Case cases[] = {
        { 0.00f, msAt120 (0.125) },       { 0.03f, msAt120 (0.125) },
        { 0.08f, msAt120 (1.0 / 6.0) },   { 0.15f, msAt120 (0.25) },
        { 0.23f, msAt120 (1.0 / 3.0) },   { 0.31f, msAt120 (0.375) },
        { 0.38f, msAt120 (0.5) },         { 0.45f, msAt120 (2.0 / 3.0) },
        { 0.46f, msAt120 (2.0 / 3.0) },   { 0.50f, msAt120 (2.0 / 3.0) },
        { 0.51f, msAt120 (0.75) },        { 0.54f, msAt120 (0.75) },
        { 0.60f, msAt120 (1.0) },         { 0.62f, msAt120 (1.0) },
        { 0.69f, msAt120 (4.0 / 3.0) },   { 0.77f, msAt120 (1.5) },
        { 0.85f, msAt120 (2.0) },         { 0.92f, msAt120 (3.0) },
        { 0.96f, msAt120 (3.0) },         { 0.97f, msAt120 (4.0) },
        { 1.00f, msAt120 (4.0) },
    };

    EngineRig rig;
    rig.set ("sync", 1.0f);
    rig.prepare (48000.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "Time " << c.time);
        rig.set ("time", c.time);
        EXPECT_NEAR (targetMs (rig, 48000.0), c.ms, 0.01);
    }
}

// Halves go to the even index: 13 x Time = 5.5 lands on index 6, 2/3 beat, 333.3 ms at 120 BPM.
TEST (DelayTime, SyncedLawSendsExactHalvesToTheEvenNeighbour)
{
    const double beats[] = { 0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0,
                             0.75, 1.0, 4.0 / 3.0, 1.5, 2.0, 3.0, 4.0 };

    EngineRig rig;
    rig.prepare (48000.0);

    for (int k = 0; k < 13; ++k)
    {
        // A Time value whose single-precision product with 13 is exactly k + 0.5.
        const float half = (float) k + 0.5f;
        float time = half / 13.0f;

        // Moves Time one float step at a time, at most 8 steps, toward a value whose product is
        // exactly k + 0.5.
        for (int step = 0; step < 8 && time * 13.0f != half; ++step)
            time = std::nextafter (time, time * 13.0f < half ? 2.0f : -1.0f);

        // Skips the k for which no such float was found.
        if (time * 13.0f != half)
            continue;

        const int even = (k % 2 == 0) ? k : k + 1;
        SCOPED_TRACE (testing::Message() << "13 x Time = " << half);
        // Dividing by 48 turns samples at 48 kHz into milliseconds.
        EXPECT_NEAR (rig.processor.syncedDelaySamples (time) / 48.0, msAt120 (beats[even]), 0.01);
    }
}

// Only finite tempos strictly between 20 and 400 BPM replace the held one, and the result is kept
// within 20 ms and 2.5 s: a whole note at 60 BPM would be 4 s, and a thirty-second at 399 BPM
// would be 18.8 ms.
TEST (DelayTime, SyncedLawTakesPlausibleHostTemposAndLimitsTheResult)
{
    struct Case { const char* what; std::optional<double> bpm; bool hasPosition; float time; double seconds; };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Each case starts from a held tempo of 100 BPM.
    const Case cases[] = {
        { "whole at 60 BPM is capped at 2.5 s",       60.0,  true,  1.0f,  2.5 },
        { "thirty-second at 300 BPM",                  300.0, true,  0.0f,  0.025 },
        { "thirty-second at 399 BPM is raised to 20 ms", 399.0, true, 0.0f,  0.02 },
        { "quarter at 399.9 BPM",                      399.9, true,  0.62f, 60.0 / 399.9 },
        { "dotted sixteenth at 21 BPM",                21.0,  true,  0.31f, 0.375 * 60.0 / 21.0 },
        { "exactly 20 BPM is ignored",                 20.0,  true,  0.62f, 0.6 },
        { "exactly 400 BPM is ignored",                400.0, true,  0.62f, 0.6 },
        { "a tempo that is not a number is ignored",   nan,   true,  0.62f, 0.6 },
        { "a position without a tempo",                {},    true,  0.62f, 0.6 },
        { "no position at all",                        {},    false, 0.62f, 0.6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestPlayHead playHead;
        EngineRig rig;
        rig.processor.setPlayHead (&playHead);
        rig.set ("sync", 1.0f);
        rig.set ("time", 0.62f);
        rig.prepare (48000.0);

        // Querying with 100 BPM makes it the held tempo, so rejected tempos keep a quarter at 600
        // ms.
        playHead.bpm = 100.0;
        ASSERT_NEAR (targetMs (rig, 48000.0), 600.0, 0.01);

        playHead.bpm = c.bpm;
        playHead.hasPosition = c.hasPosition;
        rig.set ("time", c.time);
        EXPECT_NEAR (rig.processor.targetDelaySamples() / 48000.0, c.seconds, 1.0e-5);
    }
}

TEST (DelayTime, HeldTempoIsRefreshedOnlyWhileSyncIsOnAndSurvivesPreparation)
{
    TestPlayHead playHead;
    EngineRig rig;
    rig.processor.setPlayHead (&playHead);
    rig.set ("time", 0.62f); // a quarter note when synced
    rig.prepare (48000.0);

    const auto quarterSeconds = [&rig]
    {
        // Divides by the processor's own current rate, so later preparations at other rates still
        // give seconds.
        return rig.processor.targetDelaySamples() / rig.processor.getSampleRate();
    };

    struct Step { const char* what; bool sync; std::optional<double> bpm; double rate; double seconds; };
    const Step steps[] = {
        { "no tempo seen yet: 120 BPM",                    true,  {},    0.0,     0.5 },
        { "sync off: the host tempo is not read",          false, 90.0,  0.0,     -1.0 },
        { "sync on again, host silent: still 120 BPM",     true,  {},    0.0,     0.5 },
        { "sync on: 90 BPM is taken",                      true,  90.0,  0.0,     60.0 / 90.0 },
        { "sync off and on, host silent: 90 BPM is held",  false, {},    0.0,     -1.0 },
        { "",                                              true,  {},    0.0,     60.0 / 90.0 },
        { "a new preparation keeps the held tempo",        true,  {},    96000.0, 60.0 / 90.0 },
        { "the preparation asks the host too",             true,  150.0, 44100.0, 0.4 },
        { "and holds what it got",                         true,  {},    0.0,     0.4 },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        rig.set ("sync", s.sync ? 1.0f : 0.0f);
        playHead.bpm = s.bpm;

        if (s.rate > 0.0)
        {
            rig.prepare (s.rate);
            // Cleared after preparing so the query that follows hears a silent host; the 150 BPM
            // step shows the preparation itself read the tempo (60 / 150 = 0.4 s).
            playHead.bpm.reset();
        }

        const auto seconds = quarterSeconds();

        // A step with seconds -1 has Sync off and is not checked.
        if (s.seconds > 0.0)
        {
            EXPECT_NEAR (seconds, s.seconds, 1.0e-5);
        }
    }
}
