#include <gtest/gtest.h>

#include "tests/engine/EngineRig.h"

#include <limits>

using namespace enginetest;

namespace
{
    constexpr float leftIn = 0.25f, rightIn = 0.5f, otherIn = 0.7f;

    // A steady input: 0.25 on channel 0, 0.5 on channel 1 and 0.7 on any further channel.
    Channels steadyInput (int inputs, int length)
    {
        Channels input;

        for (int ch = 0; ch < inputs; ++ch)
            input.emplace_back ((size_t) length, ch == 0 ? leftIn : (ch == 1 ? rightIn : otherIn));

        return input;
    }

    juce::MidiBuffer controllerMessages()
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (3, 21, 5), 0);
        return midi;
    }
}

TEST (BlockFrame, ChannelConfigurationsAtMixZero)
{
    // Mix 0 leaves the dry sum on the mixed outputs. Channels that start without an input are
    // filled with -1 before each block, so clearing and copying show.
    constexpr float sum = leftIn + rightIn;

    struct Case
    {
        const char* what;
        int inputs, outputs;
        bool prepared;
        std::vector<float> expected; // per buffer channel
    };

    const Case cases[] = {
        { "1 in, 1 out",                  1, 1, true,  { leftIn } },
        { "2 in, 2 out",                  2, 2, true,  { sum, sum } },
        { "1 in, 2 out",                  1, 2, true,  { leftIn, leftIn } },
        { "2 in, 1 out keeps the right",  2, 1, true,  { sum, rightIn } },
        { "2 in, 4 out copies the first", 2, 4, true,  { sum, sum, sum, sum } },
        { "3 in, 3 out sums all three",   3, 3, true,  { sum + otherIn, sum + otherIn, sum + otherIn } },
        { "no input clears everything",   0, 2, true,  { 0.0f, 0.0f } },
        { "unprepared passes through",    2, 2, false, { leftIn, rightIn } },
        { "unprepared clears extras",     1, 2, false, { leftIn, 0.0f } },
        { "unprepared mono",              1, 1, false, { leftIn } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineRig rig (c.inputs, c.outputs);
        ASSERT_EQ (rig.processor.getTotalNumInputChannels(), c.inputs);
        ASSERT_EQ (rig.processor.getTotalNumOutputChannels(), c.outputs);
        rig.setSteady (0.0f, 0.8f, 0.0f);

        if (c.prepared)
            rig.prepare (48000.0);

        const int length = 4000; // past the first repeats
        const auto out = rig.run (steadyInput (c.inputs, length), 256, -1.0f, length);
        ASSERT_EQ (out.size(), c.expected.size());

        for (size_t ch = 0; ch < out.size(); ++ch)
            for (int i = 0; i < length; i += 50)
                ASSERT_FLOAT_EQ (out[ch][(size_t) i], c.expected[ch]) << "channel " << ch << ", sample " << i;
    }
}

TEST (BlockFrame, OneInputFeedsFullPingPongOnTwoOutputs)
{
    EngineRig rig (1, 2);
    rig.setSteady (0.2f, 0.6f, 1.0f);
    rig.prepare (48000.0);

    const int delay = (int) rig.processor.targetDelaySamples();
    const int length = 3 * delay;
    const auto out = rig.run ({ impulse (length) }, 256, -1.0f);

    EXPECT_GT (peakAbs (out[0], delay - 8, delay + delay / 2), 0.05f);
    EXPECT_EQ (peakAbs (out[1], 0, 2 * delay - 4), 0.0f);
    EXPECT_GT (peakAbs (out[1], 2 * delay - 4, 2 * delay + delay / 2), 0.01f);
}

TEST (BlockFrame, EveryWayThroughEmptiesTheMidiBuffer)
{
    struct Case { const char* what; int inputs; bool prepared; int samples; };
    const Case cases[] = {
        { "unprepared",        2, false, 64 },
        { "no input channel",  0, true,  64 },
        { "zero-length block", 2, true,  0 },
        { "normal block",      2, true,  64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineRig rig (c.inputs, 2);

        if (c.prepared)
            rig.prepare (44100.0, 64);

        juce::AudioBuffer<float> buffer (2, c.samples);
        buffer.clear();
        auto midi = controllerMessages();
        ASSERT_FALSE (midi.isEmpty());

        rig.processor.processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());
    }
}

TEST (BlockFrame, ZeroLengthBlocksLeaveTheDelayStateAlone)
{
    EngineRig plain, interrupted;

    for (auto* rig : { &plain, &interrupted })
    {
        rig->setSteady (0.1f, 0.7f, 0.5f);
        rig->prepare (48000.0);
    }

    const int length = plain.samples (0.5);
    const Channels input { noise (length, 0.5f, 7), noise (length, 0.5f, 8) };
    const auto expected = plain.run (input, 128);

    Channels got (2);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += 128)
    {
        const int n = juce::jmin (128, length - start);
        interrupted.processor.processBlock (empty, midi);
        const auto part = interrupted.run ({ Signal (input[0].begin() + start, input[0].begin() + start + n),
                                             Signal (input[1].begin() + start, input[1].begin() + start + n) }, 128);

        for (int ch = 0; ch < 2; ++ch)
            got[(size_t) ch].insert (got[(size_t) ch].end(), part[(size_t) ch].begin(), part[(size_t) ch].end());
    }

    EXPECT_EQ (got, expected);
}

TEST (BlockFrame, PreparationClearsTheLinesAndStartsAtTheTargetWithTheCurrentGains)
{
    EngineRig rig;
    rig.set ("time", 1.0f);
    rig.set ("mix", 0.25f);
    rig.set ("stereo", 0.0f);
    rig.set ("repeats", 0.6f);
    rig.set ("fall", 0.0f);
    rig.set ("wobble", 0.0f);
    rig.prepare (48000.0);

    // A repeat is on its way when the second preparation comes.
    const int delay = (int) rig.processor.targetDelaySamples();
    ASSERT_NEAR (delay, 43200, 1);
    rig.run ({ impulse (delay / 2), silence (delay / 2) });

    rig.processor.releaseResources();
    rig.prepare (48000.0);

    const int length = 2 * delay + 100;
    const auto afterReset = rig.run ({ silence (length), silence (length) });
    EXPECT_EQ (peakAbs (afterReset[0], 0, length), 0.0f);
    EXPECT_EQ (peakAbs (afterReset[1], 0, length), 0.0f);

    // Fresh again: dry 1 at once, the repeat at the full target delay (no glide from zero), the
    // wet level 0.5 and Stereo off from the first sample, so both sides are the same.
    rig.prepare (48000.0);
    const auto out = rig.run ({ impulse (length), silence (length) });
    EXPECT_FLOAT_EQ (out[0][0], 0.5f);
    EXPECT_EQ (out[0], out[1]);
    EXPECT_EQ (peakAbs (out[0], 1, delay - 4), 0.0f);
    EXPECT_GT (peakAbs (out[0], delay - 4, delay + 100), 0.02f);

    // The same with Mix 0.5 (wet 1) doubles the repeat.
    EngineRig fullWet;
    fullWet.set ("time", 1.0f);
    fullWet.set ("repeats", 0.6f);
    fullWet.set ("stereo", 0.0f);
    fullWet.set ("fall", 0.0f);
    fullWet.set ("wobble", 0.0f);
    fullWet.prepare (48000.0);
    const auto reference = fullWet.run ({ impulse (length), silence (length) });
    EXPECT_NEAR (peakAbs (out[0], delay - 4, delay + 100), 0.5f * peakAbs (reference[0], delay - 4, delay + 100), 1.0e-6f);
}

// From a preparation until sound first enters, each block starts the delay and the levels at their
// targets, as the preparation does; from the block in which sound enters on, they glide and fade.
// Sound is what the voice hears: the sum of the inputs, not zero, with NaN and infinity as silence.
// A sound heard while bypassed counts, since its dry signal is heard. Seen through the dry level:
// after the block under test Mix goes from 0 to 1 (and bypass off), and an impulse in the next block
// comes out at the new dry level 0 at once while the hold lasts, or fades from 1 once it has ended.
// Heard wrong: a jump in level when the effect is switched in or Mix turned with sound playing, or a
// glide where the host set the values before any sound.
TEST (BlockFrame, TargetsAreTakenAtOnceUntilSoundEntersAfterAPreparation)
{
    constexpr int blockSize = 64;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto at = [] (Signal s, int i, float v) { s[(size_t) i] = v; return s; };
    const auto notes = noise (blockSize, 0.4f, 5);
    auto cancelling = notes;

    for (auto& v : cancelling)
        v = -v;

    struct Case
    {
        const char* what;
        Signal left, right;
        bool bypassed;       // bypassed during the block under test
        bool prepareAgain;   // released and prepared again after it
        bool ends;           // whether the block ends the hold
    };

    const Case cases[] = {
        { "silence",                               silence (blockSize), silence (blockSize), false, false, false },
        { "NaN and infinities only",               at (at (at (silence (blockSize), 0, nan), 9, inf), 63, -inf),
                                                   at (silence (blockSize), 30, nan), false, false, false },
        { "channels that cancel in the sum",       notes, cancelling, false, false, false },
        { "one faint sample at the block's end",   at (silence (blockSize), blockSize - 1, 1.0e-30f), silence (blockSize), false, false, true },
        { "sound on the second channel only",      silence (blockSize), notes, false, false, true },
        { "sound among NaNs",                      at (notes, 3, nan), silence (blockSize), false, false, true },
        { "sound while bypassed",                  notes, notes, true, false, true },
        { "sound, then a new preparation",         notes, notes, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineRig rig;
        rig.setSteady (0.3f, 0.0f, 0.0f);
        rig.set ("bypass", c.bypassed ? 1.0f : 0.0f);
        rig.prepare (48000.0, blockSize);

        rig.run ({ c.left, c.right }, blockSize);

        if (c.prepareAgain)
        {
            rig.processor.releaseResources();
            rig.prepare (48000.0, blockSize);
        }

        rig.set ("mix", 1.0f);
        rig.set ("bypass", 0.0f);
        const auto out = rig.run ({ impulse (blockSize), silence (blockSize) }, blockSize);

        // The lines are read a delay later, so the first sample is the dry part alone.
        if (c.ends)
            EXPECT_GT (out[0][0], 0.49f);
        else
            EXPECT_EQ (out[0][0], 0.0f);
    }
}
