#include <gtest/gtest.h>

#include "engine/DelayGlide.h"
#include "tests/engine/EngineRig.h"
#include "tests/engine/EngineTestSupport.h"

#include <cmath>

// Once sound has entered after a preparation, the delay length glides toward each new target with
// a 250 ms one-pole: after a Time change, a restored state or a new host tempo. Heard wrong: repeats
// that come early, more so with every repeat, and never settle on the time that is set (23 samples
// early at 0.9 s and 48 kHz).

using namespace enginetest;

namespace
{
    // How long a glide over `distance` samples takes to come within 0.001 samples of its target: the
    // distance shrinks by e every 250 ms, plus 10 ms for good measure.
    double settleSeconds (double distance)
    {
        return 0.25 * std::log (juce::jmax (1.0, std::abs (distance) / 0.001)) + 0.01;
    }

    // Where the energy of a repeat lies, in samples after the impulse that caused it: the centroid
    // of the squared output over a window around the expected delay. It resolves a fraction of a
    // sample, and a repeat early by whole samples moves it by as much.
    double repeatPosition (const Signal& out, int impulseAt, float delay)
    {
        const int from = impulseAt + (int) delay - 100, to = impulseAt + (int) delay + 500;
        double sum = 0.0, weighted = 0.0;

        for (int i = from; i < juce::jmin (to, (int) out.size()); ++i)
        {
            const double e = (double) out[(size_t) i] * out[(size_t) i];
            sum += e;
            weighted += e * (i - impulseAt);
        }

        return sum > 0.0 ? weighted / sum : -1.0;
    }

    // A single clean repeat: no feedback, no wobble or fall, wet only.
    void setClean (EngineRig& rig, float time, bool sync)
    {
        rig.setSteady (time, 0.0f, 1.0f);
        rig.set ("drive", 0.0f);
        rig.set ("sync", sync ? 1.0f : 0.0f);
    }

    // A faint click, which ends the silence since the preparation: from then on a change glides.
    void letSoundIn (EngineRig& rig)
    {
        rig.run ({ impulse (256, 0.001f), silence (256) });
    }
}

//==============================================================================
// Every target the delay-time laws give, at rates from 22.05 to 192 kHz, reached from the farther
// of the shortest (20 ms) and the longest (2.5 s) delay they can give. Each sample the distance
// to the target must shrink by the glide's factor (a one-pole all the way: no stall, no jump),
// and 0.25 s x ln (distance / 0.001) + 10 ms after the start (5.0 s for the widest change, 20 ms
// to 2.5 s at 192 kHz) the glide must be within 0.001 samples of the target, and stay there.
TEST (DelayGlide, SettlesOnEveryTargetAtEveryRateAsAOnePoleAllTheWay)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const float freeTimes[] = { 0.0f, 0.01f, 0.25f, 0.45f, 0.5f, 0.75f, 0.99f, 1.0f };
    const double tempos[] = { 40.0, 97.0, 300.0 };

    struct Target { const char* law; float time; double bpm; };
    std::vector<Target> targets;

    for (auto time : freeTimes)
        targets.push_back ({ "free", time, 0.0 });

    // The middle of each division's range of Time values.
    for (int division = 0; division < 14; ++division)
        for (auto bpm : tempos)
            targets.push_back ({ "synced", (float) division / 13.0f, bpm });

    double longestSettle = 0.0;

    for (auto rate : rates)
    {
        TestPlayHead playHead;
        EngineRig rig;
        rig.processor.setPlayHead (&playHead);
        rig.prepare (rate);

        // The glide's factor per sample, as the voice states it.
        const float k = 1.0f - std::exp (-1.0f / (0.25f * (float) rate));
        const double shrink = 1.0 - (double) k;
        const float shortest = 0.02f * (float) rate, longest = 2.5f * (float) rate;

        for (const auto& t : targets)
        {
            playHead.bpm = t.bpm;
            rig.set ("sync", t.bpm > 0.0 ? 1.0f : 0.0f);
            rig.set ("time", t.time);
            const float target = rig.processor.targetDelaySamples();

            const float start = target - shortest > longest - target ? shortest : longest;
            const double distance = (double) start - target;
            const double settle = settleSeconds (distance);
            longestSettle = juce::jmax (longestSettle, settle);
            const int settled = (int) std::ceil (settle * rate);

            SCOPED_TRACE (testing::Message() << rate << " Hz, " << t.law << " Time " << t.time << " at "
                          << t.bpm << " BPM: " << start << " to " << target << " samples");

            // The voice reads the glide's length rounded to single precision, which near the target
            // can be as much as half the float spacing there (up to 0.016 samples at 2.5 s and
            // 192 kHz) away from the length itself.
            const double halfSpacing = 0.5 * ((double) std::nextafter (target, 2.0f * target) - target);
            double delay = start, worstStep = 0.0;

            // On past the settling point for another 100 ms, so that staying there shows too.
            for (int n = 1; n <= settled + (int) (0.1 * rate); ++n)
            {
                const double before = delay - target;
                delay = delayglide::step (delay, target, k);
                worstStep = juce::jmax (worstStep, std::abs ((delay - target) - shrink * before));

                const double off = delay - target, read = (double) (float) delay - target;

                if (n >= settled && (std::abs (off) > 0.001 || std::abs (read) > 0.001 + halfSpacing))
                {
                    ADD_FAILURE() << "after " << n << " samples (" << n / rate << " s) the glide is " << off
                                  << " samples off the target, and the voice reads " << read << " off";
                    break;
                }
            }

            // Double rounding in the step stays below 1e-10 samples; a single-precision glide, or a
            // jump onto the target, errs by the float spacing near the delay or more.
            EXPECT_LT (worstStep, 1.0e-9);
        }
    }

    EXPECT_LE (longestSettle, 5.01);
}

//==============================================================================
// An impulse after the glide has run its course: its repeat must come where an instance prepared
// at the same Time (or tempo) puts it, to a twentieth of a sample.
TEST (DelayGlide, ARepeatAfterAGlideComesWhereAPreparedInstancePutsIt)
{
    enum class Start { timeChange, restoredState, hostTempo };

    struct Case
    {
        const char* what;
        Start start;
        double rate;
        float fromTime, time;  // fromTime: the Time prepared at, for a Time change
        bool sync;
        double bpm;            // the host's tempo, heard from the first block on
        double noteSeconds;    // for a synced delay: the note length at that tempo
    };

    const Case cases[] = {
        { "Time 0.45 to 1 at 48 kHz",                      Start::timeChange,    48000.0,  0.45f, 1.0f,  false, 0.0, 0.0 },
        { "Time 0 to 1 at 22.05 kHz",                      Start::timeChange,    22050.0,  0.0f,  1.0f,  false, 0.0, 0.0 },
        { "Time 1 to 0 at 192 kHz",                        Start::timeChange,    192000.0, 1.0f,  0.0f,  false, 0.0, 0.0 },
        { "Time 0.7 restored while playing, 48 kHz",       Start::restoredState, 48000.0,  0.45f, 0.7f,  false, 0.0, 0.0 },
        { "Time 1 restored while playing, 44.1 kHz",       Start::restoredState, 44100.0,  0.45f, 1.0f,  false, 0.0, 0.0 },
        { "dotted eighth, host at 100 BPM, 96 kHz",        Start::hostTempo,     96000.0,  0.0f,  0.54f, true,  100.0, 0.45 },
        { "dotted eighth, host at 100 BPM, 48 kHz",        Start::hostTempo,     48000.0,  0.0f,  0.54f, true,  100.0, 0.45 },
        { "whole note, host at 40 BPM (2.5 s), 48 kHz",    Start::hostTempo,     48000.0,  0.0f,  1.0f,  true,  40.0,  2.5 },
        { "sixteenth triplet, host at 173 BPM, 88.2 kHz",  Start::hostTempo,     88200.0,  0.0f,  0.08f, true,  173.0, 60.0 / 173.0 / 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // An instance prepared with everything in place: no glide.
        TestPlayHead preparedHead;
        preparedHead.bpm = c.bpm > 0.0 ? std::optional<double> (c.bpm) : std::nullopt;
        EngineRig prepared;
        prepared.processor.setPlayHead (&preparedHead);
        setClean (prepared, c.time, c.sync);
        prepared.prepare (c.rate);
        const float target = prepared.processor.targetDelaySamples();

        if (c.sync)
            EXPECT_NEAR (target, c.noteSeconds * c.rate, 0.01);

        const int length = (int) target + 600;
        const auto preparedOut = prepared.run ({ impulse (length), silence (length) });
        const double expected = repeatPosition (preparedOut[0], 0, target);
        // The line filters hold the repeat's energy back by a little over 0.1 ms.
        EXPECT_GT (expected, target);
        EXPECT_LT (expected, target + 0.00015 * c.rate);

        // The same sound reached after a change while playing, gliding from the delay the
        // preparation started at.
        TestPlayHead head;
        EngineRig rig;
        rig.processor.setPlayHead (&head);
        float from = 0.0f;

        switch (c.start)
        {
            case Start::timeChange:
                setClean (rig, c.fromTime, c.sync);
                rig.prepare (c.rate);
                from = rig.processor.targetDelaySamples();
                letSoundIn (rig);
                rig.set ("time", c.time);
                break;

            case Start::restoredState:
            {
                // The values, saved by another instance, arrive while sound plays.
                EngineRig saved;
                setClean (saved, c.time, c.sync);
                juce::MemoryBlock state;
                saved.processor.getStateInformation (state);

                setClean (rig, c.fromTime, c.sync);
                rig.prepare (c.rate);
                from = rig.processor.targetDelaySamples();
                letSoundIn (rig);
                rig.processor.setStateInformation (state.getData(), (int) state.getSize());
                ASSERT_EQ (raw (rig.processor, "time"), raw (prepared.processor, "time"));
                ASSERT_EQ (raw (rig.processor, "fall"), 0.0f);
                break;
            }

            case Start::hostTempo:
                // The host's tempo is first heard once sound plays (a held 120 BPM until then).
                setClean (rig, c.time, c.sync);
                rig.prepare (c.rate);
                from = rig.processor.targetDelaySamples();
                letSoundIn (rig);
                head.bpm = c.bpm;
                break;
        }

        ASSERT_EQ (rig.processor.targetDelaySamples(), target);
        ASSERT_GT (std::abs (from - target), 1000.0f);

        const int impulseAt = (int) std::ceil (settleSeconds (from - target) * c.rate);
        const int total = impulseAt + length;
        const auto out = rig.run ({ impulse (total, 0.5f, impulseAt), silence (total) });
        EXPECT_NEAR (repeatPosition (out[0], impulseAt, target), expected, 0.05)
            << "glided from " << from << " to " << target << " samples";
    }
}
