#include <gtest/gtest.h>

#include "tests/engine/EngineRig.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/ReferenceVoice.h"

#include <algorithm>
#include <functional>

// The moving half of the delay voice: the wobble, the random wander, the pitch fall with its jitter,
// and the restarts of the fallen read point with their crossfade. The processor's random source is
// seeded, so each render can be worked out again from the stated steps (ReferenceVoice) and
// compared sample for sample; where a behaviour is heard directly (a pitch swing, a late repeat, a
// click), the tests also measure it in the output.

using namespace enginetest;

namespace
{
    struct Sound
    {
        float time = 0.3f, repeats = 0.0f, fall = 0.0f, mix = 1.0f, wobble = 0.0f, drive = 0.0f;
        bool stereo = true;
    };

    struct Render
    {
        Channels processor, reference;
        ReferenceVoice::Events events;
        float targetDelay = 0.0f;
    };

    // The summed input x through a seeded processor with as many inputs as outputs (x on the first
    // input, silence on the second), and through the reference reading with the same seed.
    Render render (const Sound& sound, const Signal& x, double rate, juce::int64 seed,
                   int blockSize = 256, int channels = 2)
    {
        EngineRig rig (channels, channels);
        rig.set ("time", sound.time);
        rig.set ("repeats", sound.repeats);
        rig.set ("fall", sound.fall);
        rig.set ("mix", sound.mix);
        rig.set ("wobble", sound.wobble);
        rig.set ("drive", sound.drive);
        rig.set ("stereo", sound.stereo ? 1.0f : 0.0f);
        rig.processor.setRandomSeed (seed);
        rig.prepare (rate, blockSize);

        Channels input { x };

        if (channels == 2)
            input.push_back (silence ((int) x.size()));

        Render result;
        result.processor = rig.run (input, blockSize);

        // The reference takes the values the engine reads: the parameters as snapped, and the
        // target delay as the delay-time rules give it.
        ReferenceVoice::Settings settings;
        settings.rate = rate;
        settings.repeats = raw (rig.processor, "repeats");
        settings.fall = raw (rig.processor, "fall");
        settings.mix = raw (rig.processor, "mix");
        settings.wobble = raw (rig.processor, "wobble");
        settings.drive = raw (rig.processor, "drive");
        settings.stereo = raw (rig.processor, "stereo") > 0.5f;
        settings.targetDelay = rig.processor.targetDelaySamples();
        settings.outputs = channels;
        result.targetDelay = settings.targetDelay;

        ReferenceVoice reference (settings, seed);
        result.reference = reference.run (x, blockSize);
        result.events = reference.events;
        return result;
    }

    // Every output sample as the stated steps give it, reporting the first that differs.
    void expectSameAsReference (const Render& r)
    {
        ASSERT_EQ (r.processor.size(), r.reference.size());

        for (size_t ch = 0; ch < r.reference.size(); ++ch)
        {
            const auto& got = r.processor[ch];
            const auto& expected = r.reference[ch];
            const auto first = std::mismatch (got.begin(), got.end(), expected.begin());

            if (first.first != got.end())
            {
                const auto at = first.first - got.begin();
                ADD_FAILURE() << "output " << ch << " first differs at sample " << at << ": "
                              << *first.first << " instead of " << *first.second;
            }
        }
    }

    // A tone whose level follows a shape over time (seconds to gain).
    Signal shapedTone (int length, double frequency, double rate, const std::function<double (double)>& gain)
    {
        Signal s ((size_t) length);

        for (int i = 0; i < length; ++i)
            s[(size_t) i] = (float) (gain (i / rate) * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

        return s;
    }

    // Noise bursts: a sharp attack every `spacing` seconds, each decaying with the given time
    // constant.
    Signal plucks (int length, double rate, double spacing, double decay, float height, juce::int64 seed)
    {
        auto s = noise (length, 1.0f, seed);
        const int every = (int) (spacing * rate);

        for (int i = 0; i < length; ++i)
            s[(size_t) i] *= height * (float) std::exp (-(i % every) / (decay * rate));

        return s;
    }

    // Times of the rising zero crossings, interpolated between samples, where the signal is audible.
    std::vector<double> risingCrossings (const Signal& s, int from, int to)
    {
        std::vector<double> times;

        for (int i = from + 1; i < to; ++i)
        {
            const float a = s[(size_t) i - 1], b = s[(size_t) i];

            if (a < 0.0f && b >= 0.0f)
                times.push_back (i - 1 + a / (a - b));
        }

        return times;
    }
}

//==============================================================================
// Depth: 0.0014 x rate samples at full Wobble, times Wobble and the held level to the power 1.5.
// Rate: 4 + 3.5 x shape Hz, moved up to 0.6 Hz either way by the wander. A steady tone's repeat is
// read at delay + (sin + 1) x depth, so its frequency swings by depth x 2 pi x rate / sample rate
// either way, rate times a second. Heard wrong: a repeat that does not warble, warbles too much or
// too little for the knob and the playing level, or warbles at the wrong speed.
TEST (DelayVoiceMotion, WobbleSwingsTheRepeatsPitchByTheStatedDepthAtTheStatedRate)
{
    constexpr double rate = 48000.0;
    constexpr double frequency = 600.0;

    struct Case { float wobble; float amplitude; };
    const Case cases[] = {
        { 1.0f, 0.8f },   // held level 1: the deepest and fastest wobble
        { 0.5f, 0.8f },   // half the depth at the same rate
        { 1.0f, 0.06f },  // a quiet tone: shallower and slower
        { 0.0f, 0.8f },   // no wobble: a steady pitch
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "Wobble " << c.wobble << ", tone at " << c.amplitude);
        Sound sound;
        sound.time = 0.0f;
        sound.wobble = c.wobble;

        const int length = (int) (3.0 * rate);
        const auto tone = sine (length, frequency, rate, c.amplitude);
        const auto r = render (sound, tone, rate, 11);
        expectSameAsReference (r);

        // The held level of a steady tone settles; the reference gives its shape.
        const double shape = r.events.lastShape;

        if (c.amplitude > 0.2f)
            EXPECT_EQ (shape, 1.0); // the level is clamped at 1 from an envelope of 0.2 up
        else
            EXPECT_LT (shape, 0.5);

        const double depth = shape * c.wobble * 0.0014 * rate;
        const double slowest = 4.0 + 3.5 * shape - 0.6, fastest = 4.0 + 3.5 * shape + 0.6;

        // Frequency of each period of the repeat, over two seconds once the depth has settled.
        const auto crossings = risingCrossings (r.processor[0], (int) (1.0 * rate), length);
        ASSERT_GT (crossings.size(), 1000u);
        std::vector<double> deviation;

        for (size_t k = 1; k < crossings.size(); ++k)
            deviation.push_back (rate / (crossings[k] - crossings[k - 1]) / frequency - 1.0);

        double widest = 0.0;

        for (auto d : deviation)
            widest = std::max (widest, std::abs (d));

        const double swing = depth * juce::MathConstants<double>::twoPi / rate;

        if (c.wobble == 0.0f)
        {
            EXPECT_LT (widest, 1.0e-4);
            continue;
        }

        EXPECT_GT (widest, 0.9 * swing * slowest);
        EXPECT_LT (widest, 1.1 * swing * fastest);

        // Swings per second: the times the deviation crosses its mean upwards.
        double mean = 0.0;

        for (auto d : deviation)
            mean += d / (double) deviation.size();

        int cycles = 0;

        for (size_t k = 1; k < deviation.size(); ++k)
            if (deviation[k - 1] < mean && deviation[k] >= mean)
                ++cycles;

        const double seconds = (crossings.back() - crossings.front()) / rate;
        EXPECT_GE (cycles, slowest * seconds - 1.0);
        EXPECT_LE (cycles, fastest * seconds + 1.0);
    }
}

//==============================================================================
// The random source drives only the wander, and the wander moves only the wobble's rate and the
// fall's jitter. Heard wrong: two takes of the same part that sound alike note for note (no
// wander), or a sound that changes from take to take with the wobble and the jitter out of play.
TEST (DelayVoiceMotion, WanderIsTheOnlyRandomPartAndTheSeedRepeatsIt)
{
    constexpr double rate = 48000.0;
    const int length = (int) (2.0 * rate);
    const auto input = plucks (length, rate, 0.5, 0.1, 0.6f, 21);

    struct Case { const char* what; float fall, wobble; bool random; };
    const Case cases[] = {
        { "wobble",             0.0f, 1.0f, true },
        { "fall with jitter",   0.8f, 0.0f, true },
        { "fall up to 0.5",     0.5f, 0.0f, false },
        { "neither",            0.0f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Sound sound;
        sound.repeats = 0.6f;
        sound.fall = c.fall;
        sound.wobble = c.wobble;

        const auto first = render (sound, input, rate, 1);
        const auto again = render (sound, input, rate, 1);
        const auto other = render (sound, input, rate, 2);

        EXPECT_EQ (first.processor, again.processor);
        expectSameAsReference (other);

        double difference = 0.0;

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < (size_t) length; ++i)
                difference = std::max (difference, (double) std::abs (first.processor[ch][i] - other.processor[ch][i]));

        if (c.random)
            EXPECT_GT (difference, 1.0e-3);
        else
            EXPECT_EQ (difference, 0.0);
    }
}

//==============================================================================
// Every stated step of the moving voice, sample for sample, on small renders that each lean on one
// part of it. The reference works each sample out from the stated formulas; `check` makes sure
// the render really takes the path it is there for.
TEST (DelayVoiceMotion, RendersFollowEveryStatedStep)
{
    using Check = std::function<void (const Render&)>;

    struct Case
    {
        const char* what;      // the part, and what a listener hears when it goes wrong
        double rate;
        Sound sound;
        std::function<Signal (int length, double rate)> input;
        double seconds;
        int blockSize, channels;
        Check check;
    };

    const auto loudThenDecaying = [] (int length, double rate)
    {
        return shapedTone (length, 440.0, rate, [] (double t) { return t < 0.8 ? 0.7 : 0.7 * std::exp (-(t - 0.8) / 0.4); });
    };

    const auto noteThenSilence = [] (int length, double rate)
    {
        return shapedTone (length, 330.0, rate, [] (double t) { return t < 0.4 ? 0.6 : 0.0; });
    };

    const auto decayingNote = [] (int length, double rate)
    {
        return shapedTone (length, 300.0, rate, [] (double t) { return 0.5 * std::exp (-t / 0.6); });
    };

    const auto repeatedNotes = [] (int length, double rate) { return plucks (length, rate, 0.35, 0.08, 0.7f, 31); };

    // Attacks 10 ms apart after a fall: the second finds the first one's crossfade running.
    const auto doubleAttacks = [] (int length, double rate)
    {
        return shapedTone (length, 250.0, rate, [] (double t)
        {
            const double inNote = std::fmod (t, 0.6);
            return inNote < 0.01 ? 0.04 : (inNote < 0.2 ? 0.7 : 0.0);
        });
    };

    // Short plucks, each gap 20 ms longer than the one before, so the read point has fallen a
    // little further at each new attack.
    const auto growingGaps = [] (int length, double rate)
    {
        auto s = silence (length);
        juce::Random random (3);
        double gap = 0.04;

        for (double t = 0.0; t < (double) length / rate; t += gap, gap += 0.02)
            for (int i = 0, at = (int) (t * rate); i < 960 && at + i < length; ++i)
                s[(size_t) (at + i)] = 0.7f * (2.0f * random.nextFloat() - 1.0f) * std::exp (-(float) i / 200.0f);

        return s;
    };

    // Slow swells: the high-pass leaves almost nothing of them, and the DC blocker less again, so
    // the level compensation runs into its x16 limit.
    const auto slowSwell = [] (int length, double rate)
    {
        return shapedTone (length, 1.5, rate, [] (double) { return 0.5; });
    };

    const Case cases[] = {
        { "wobble depth and rate follow the level (a warble of the wrong depth or speed)",
          48000.0, { 0.1f, 0.5f, 0.0f, 1.0f, 1.0f, 0.3f }, loudThenDecaying, 2.5, 256, 2,
          [] (const Render& r)
          {
              // The deepest swing of the read point: twice 0.0014 x 48000 samples.
              EXPECT_GT (r.events.deepestMod, 0.98f * 134.4f);
              EXPECT_LE (r.events.deepestMod, 134.4f);
              EXPECT_GT (r.events.fastestRate, 7.5f);
              EXPECT_LT (r.events.slowestRate, 5.0f);
          } },
        { "half wobble on a quiet tone (a warble too deep for a soft passage)",
          44100.0, { 0.4f, 0.3f, 0.0f, 0.7f, 0.5f, 0.0f },
          [] (int length, double rate) { return sine (length, 523.0, rate, 0.08f); }, 2.0, 37, 2,
          [] (const Render& r)
          {
              EXPECT_GT (r.events.lastShape, 0.05f);
              EXPECT_LT (r.events.lastShape, 0.6f);
              EXPECT_GT (r.events.wanderGoals, 8);
          } },
        { "fall at full jitter with drift restarts (a fall too shallow, too steep or never restarting)",
          48000.0, { 0.2f, 0.4f, 1.0f, 1.0f, 0.0f, 0.5f }, decayingNote, 3.0, 512, 2,
          [] (const Render& r)
          {
              EXPECT_GE (r.events.driftRestarts, 3);
              EXPECT_GT (r.events.crossfadeSamples, 3 * 1440);
              // The jitter factor 1 + (0.5 x wander + 0.1) x 1.2 spans 0.52 to 1.72.
              EXPECT_GE (r.events.lowestSemis, 0.52f);
              EXPECT_LE (r.events.highestSemis, 1.72f);
              EXPECT_GT (r.events.highestSemis - r.events.lowestSemis, 0.3f);
          } },
        { "fall after a note stops (repeats that fall by the wrong interval)",
          96000.0, { 0.5f, 0.7f, 0.75f, 1.0f, 0.6f, 0.2f }, noteThenSilence, 2.0, 1024, 2,
          [] (const Render& r)
          {
              EXPECT_GE (r.events.driftRestarts, 1);
              EXPECT_GT (r.events.highestSemis, 1.0f);
          } },
        { "new notes restart the fallen read point (new notes repeated late and pitched down)",
          48000.0, { 0.35f, 0.5f, 0.9f, 0.8f, 0.4f, 0.6f }, repeatedNotes, 2.5, 64, 2,
          [] (const Render& r) { EXPECT_GE (r.events.transientRestarts, 4); } },
        { "a read point fallen by less than 1 ms is left alone (needless restarts, or repeats left late)",
          48000.0, { 0.2f, 0.3f, 0.1f, 1.0f, 0.0f, 0.2f }, growingGaps, 3.0, 256, 2,
          [] (const Render& r)
          {
              // Attacks that found the read point fallen by 0.5 to 1 ms (left alone) and by 1 to
              // 2 ms (restarted).
              const auto found = [&] (float from, float to)
              {
                  return std::any_of (r.events.attackOffsets.begin(), r.events.attackOffsets.end(),
                                      [&] (float offset) { return offset > from && offset < to; });
              };

              EXPECT_TRUE (found (24.0f, 48.0f));
              EXPECT_TRUE (found (48.0f, 96.0f));
          } },
        { "no restart while a crossfade runs (a second attack cutting the fade short with a click)",
          48000.0, { 0.45f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f }, doubleAttacks, 2.5, 128, 2,
          [] (const Render& r)
          {
              EXPECT_GE (r.events.transientRestarts, 2);
              EXPECT_GE (r.events.transientsWhileFading, 2);
          } },
        { "everything at once, stereo off (a mix of both lines that is off)",
          48000.0, { 0.05f, 0.95f, 1.0f, 0.6f, 1.0f, 1.0f, false }, repeatedNotes, 2.0, 1, 2,
          [] (const Render& r) { EXPECT_GE (r.events.transientRestarts + r.events.driftRestarts, 3); } },
        { "one output (a mono mix that is off)",
          44100.0, { 0.25f, 0.8f, 0.85f, 0.5f, 0.8f, 0.7f }, repeatedNotes, 2.0, 4096, 1,
          [] (const Render& r) { EXPECT_GE (r.events.transientRestarts + r.events.driftRestarts, 3); } },
        { "compensation limits (slow swells far too loud or too quiet)",
          48000.0, { 0.2f, 0.9f, 0.0f, 1.0f, 0.0f, 0.4f }, slowSwell, 2.0, 256, 2,
          [] (const Render& r) { EXPECT_GT (r.events.highestComp, 16.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto x = c.input ((int) (c.seconds * c.rate), c.rate);
        const auto r = render (c.sound, x, c.rate, 7, c.blockSize, c.channels);
        expectSameAsReference (r);
        c.check (r);
    }
}

//==============================================================================
// A new note whose level jumps by more than 0.12 at once sends a fallen read point back to the
// unfallen delay, so the new note's repeat comes exactly one delay later. Heard wrong: after a
// falling tail, the next note's repeat arrives late (up to 60 ms plus a quarter of the delay) and
// low.
TEST (DelayVoiceMotion, ANewAttackBringsTheRepeatBackToTheDelay)
{
    constexpr double rate = 48000.0;
    const int length = (int) (2.0 * rate);
    const int secondNote = (int) (1.2 * rate);

    // A note, a second of silence in which the read point falls, and a held note.
    const auto input = shapedTone (length, 400.0, rate, [] (double t) { return t < 0.25 || t >= 1.2 ? 0.6 : 0.0; });

    Sound sound;
    sound.time = 0.5f;
    sound.fall = 0.5f;

    const auto r = render (sound, input, rate, 3);
    expectSameAsReference (r);

    // The attack restarted the read point within a few milliseconds (the level climbs 0.12 above
    // its 50 ms average), when it had fallen behind by more than 40 ms.
    const auto restart = std::find_if (r.events.restartSamples.begin(), r.events.restartSamples.end(),
                                       [&] (int at) { return at >= secondNote; });
    ASSERT_NE (restart, r.events.restartSamples.end());
    EXPECT_LT (*restart, secondNote + (int) (0.005 * rate));
    EXPECT_GT (r.events.restartOffsets[(size_t) (restart - r.events.restartSamples.begin())], 0.04 * rate);

    int onset = -1;

    for (int i = secondNote + (int) r.targetDelay / 2; i < length && onset < 0; ++i)
        if (std::abs (r.processor[0][(size_t) i]) > 0.02f)
            onset = i;

    // One delay after the attack; the tail measure still eases off for a while after the attack,
    // so the read point falls by a few more milliseconds before the repeat comes.
    const int expected = secondNote + (int) r.targetDelay;
    EXPECT_GE (onset, expected - 4);
    EXPECT_LE (onset, expected + (int) (0.006 * rate));
}

//==============================================================================
// Each restart fades from the old read point to the new one over 30 ms with equal power. Heard
// wrong: a click at every restart, a jump in the tail's pitch and phase.
TEST (DelayVoiceMotion, RestartsFadeOverWithoutAClick)
{
    constexpr double rate = 48000.0;
    const int length = (int) (3.0 * rate);
    const auto input = shapedTone (length, 300.0, rate, [] (double t) { return 0.5 * std::exp (-t / 0.6); });

    Sound sound;
    sound.time = 0.3f;
    sound.fall = 1.0f;

    const auto r = render (sound, input, rate, 5);
    expectSameAsReference (r);

    const auto& out = r.processor[0];
    const int window = 400;

    // The largest step from one sample to the next, against the level around it. A sine of
    // frequency f moves at most 2 pi f / rate of its peak per sample (0.04 here, and less as it
    // falls); an equal-power crossfade of two such sines stays near that.
    const auto largestStep = [&] (int from, int to)
    {
        double worst = 0.0;

        for (int i = juce::jmax (window, from); i < juce::jmin (length - window, to); ++i)
        {
            const float local = peakAbs (out, i - window, i + window);

            if (local > 1.0e-3f)
                worst = std::max (worst, (double) std::abs (out[(size_t) i] - out[(size_t) i - 1]) / local);
        }

        return worst;
    };

    int audibleRestarts = 0;

    for (const int at : r.events.restartSamples)
    {
        if (at < window || at >= length - window || peakAbs (out, at - window, at + window) < 1.0e-3f)
            continue;

        ++audibleRestarts;
        EXPECT_LT (largestStep (at, at + (int) (0.03 * rate)), 0.08) << "restart at sample " << at;
    }

    EXPECT_GE (audibleRestarts, 3);
}

//==============================================================================
// Turning Time glides the delay to its new length with a 250 ms time constant, which bends the
// pitch of what is being read: lengthening it by D samples first lowers the pitch by the factor
// 1 - D k (k the glide's factor per sample), easing off as (1 - k)^n. Heard wrong: a jump instead
// of a bend, or a bend too deep, too short or too long.
TEST (DelayVoiceMotion, ATimeChangeGlidesAndBendsThePitch)
{
    constexpr double rate = 48000.0;
    constexpr double frequency = 500.0;
    const int half = (int) rate;
    const auto tone = sine (2 * half, frequency, rate, 0.5f);
    const auto first = Signal (tone.begin(), tone.begin() + half);
    const auto second = Signal (tone.begin() + half, tone.end());

    EngineRig rig;
    rig.setSteady (0.0f, 0.0f, 1.0f);
    rig.processor.setRandomSeed (13);
    rig.prepare (rate);

    ReferenceVoice::Settings settings;
    settings.rate = rate;
    settings.mix = raw (rig.processor, "mix");
    settings.drive = raw (rig.processor, "drive");
    settings.targetDelay = rig.processor.targetDelaySamples();
    ReferenceVoice reference (settings, 13);

    const auto before = rig.run ({ first, silence (half) });
    const auto expectedBefore = reference.run (first, 256);

    rig.set ("time", 0.3f);
    const float shorter = settings.targetDelay, longer = rig.processor.targetDelaySamples();
    reference.retarget (longer);

    const auto after = rig.run ({ second, silence (half) });
    const auto expectedAfter = reference.run (second, 256);

    EXPECT_EQ (before[0], expectedBefore[0]);
    EXPECT_EQ (after[0], expectedAfter[0]);
    EXPECT_EQ (after[1], expectedAfter[1]);

    // The pitch of each period against the bend the glide gives at its middle.
    const double k = 1.0 - std::exp (-1.0 / (0.25 * rate));
    const double depth = (longer - shorter) * k;
    ASSERT_GT (depth, 0.2);

    const auto crossings = risingCrossings (after[0], 0, half);
    int checked = 0;

    for (size_t i = 1; i < crossings.size(); ++i)
    {
        const double middle = 0.5 * (crossings[i] + crossings[i - 1]);

        if (middle < 0.02 * rate)
            continue;

        const double measured = rate / (crossings[i] - crossings[i - 1]) / frequency;
        const double expected = 1.0 - depth * std::pow (1.0 - k, middle);
        EXPECT_NEAR (measured, expected, 0.003) << "at sample " << middle;
        ++checked;
    }

    EXPECT_GT (checked, 400);
}
