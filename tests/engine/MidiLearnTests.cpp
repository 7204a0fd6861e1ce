/*
 * Tests the MIDI-learn step of DropwakeProcessor, covering arming through learnSlot, the six slot
 * bindings in midiCC, and the pendingCC values that a processed block leaves behind. Most tests
 * set these atomics directly and run one block through processWithMidi. They then pump messages
 * until nothing is pending and read the raw parameter value. In all three arrays, -1 marks an
 * unarmed learn, an unbound slot or nothing waiting. The cases cover value scaling,
 * last-value-wins within a block, taking a number from another slot, non-controller messages, and
 * buffers with no channels or no preparation.
 */
#include <gtest/gtest.h>

#include "tests/engine/EngineTestSupport.h"

using namespace enginetest;

namespace
{
    // Index of "mix" in DropwakeProcessor::learnIds, which lists time, repeats, mix, fall, wobble,
    // drive.
    constexpr int mixSlot = 2;

    // Checks all six midiCC bindings at once, so a stray binding in any other slot also fails the
    // test; -1 means unbound.
    void expectBindings (const DropwakeProcessor& p, const std::array<int, 6>& expected)
    {
        for (size_t slot = 0; slot < expected.size(); ++slot)
            EXPECT_EQ (p.midiCC[slot].load(), expected[slot]) << "slot " << slot;
    }
}

TEST (MidiLearn, ArmedSlotLearnsTheNextControllerAndTheTimerMovesItsParameterInOneGesture)
{
    DropwakeProcessor processor;
    processor.learnSlot.store (mixSlot);

    const auto left = processWithMidi (processor, { controller (10, 74, 127) });

    // The returned MIDI buffer must come back empty: the controller is consumed, not passed on.
    EXPECT_TRUE (left.isEmpty());
    EXPECT_EQ (processor.learnSlot.load(), -1);
    expectBindings (processor, { -1, -1, 74, -1, -1, -1 });
    // Value 127 maps to 127/127 = 1.0 and waits in pendingCC until the message thread applies it.
    EXPECT_EQ (processor.pendingCC[mixSlot].load(), 1.0f);

    HostRecorder host;
    processor.addListener (&host);
    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    processor.removeListener (&host);

    EXPECT_FLOAT_EQ (raw (processor, "mix"), 1.0f);
    // Begin, change and end each arrive once for the mix parameter, so the host records one
    // undoable gesture.
    EXPECT_EQ (host.begun, std::vector<int> { mixIndex });
    EXPECT_EQ (host.changed, std::vector<int> { mixIndex });
    EXPECT_EQ (host.ended, std::vector<int> { mixIndex });

    // The binding stays: a later value on another channel moves the parameter again.
    processWithMidi (processor, { controller (1, 74, 0) });
    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.0f);
}

TEST (MidiLearn, LearningANumberTakesItFromTheSlotThatHadIt)
{
    DropwakeProcessor processor;
    // Slot 0 (time) already owns CC 74, and slot 4 (wobble) owns CC 20 as a bystander that must
    // survive.
    processor.midiCC[0].store (74);
    processor.midiCC[4].store (20);
    processor.learnSlot.store (1);

    processWithMidi (processor, { controller (1, 74, 100) });

    expectBindings (processor, { -1, 74, -1, -1, 20, -1 });
    // Slot 0 loses number 74 without receiving a value, so time stays at its default 0.45.
    EXPECT_EQ (processor.pendingCC[0].load(), -1.0f);
    EXPECT_GE (processor.pendingCC[1].load(), 0.0f);

    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.45f);
    // 100/127 ≈ 0.787 snaps to the nearest hundredth, 0.79, on repeats (slot 1).
    EXPECT_FLOAT_EQ (raw (processor, "repeats"), 0.79f);
}

TEST (MidiLearn, ControllerValuesMapOntoTheParameterRange)
{
    // pending is the raw value/127; parameter is that value after snapping to hundredths, e.g.
    // 1/127 ≈ 0.0079 becomes 0.01.
    struct Case { int value; float pending; float parameter; };
    const Case cases[] = {
        { 0,   0.0f,            0.00f },
        { 1,   1.0f / 127.0f,   0.01f },
        { 64,  64.0f / 127.0f,  0.50f },
        { 127, 1.0f,            1.00f },
    };

    DropwakeProcessor processor;
    // Slot 5 is drive; controller 11 on channel 3 shows that the binding ignores the channel.
    processor.midiCC[5].store (11);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        processWithMidi (processor, { controller (3, 11, c.value) });
        EXPECT_EQ (processor.pendingCC[5].load(), c.pending);

        ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
        EXPECT_NEAR (raw (processor, "drive"), c.parameter, 1.0e-6f);
    }

    // Records why 64 lands on 0.50: 64/127 ≈ 0.50394 rounds down, not up to 0.51.
    EXPECT_NEAR (64.0f / 127.0f, 0.50394f, 1.0e-5f);
}

TEST (MidiLearn, OfTwoValuesInOneBlockOnlyTheSecondReachesTheParameter)
{
    DropwakeProcessor processor;
    processor.midiCC[3].store (30);

    // Both messages hit CC 30 in one block; only the later value, 25, is kept in pendingCC.
    processWithMidi (processor, { controller (1, 30, 127), controller (2, 30, 25) });
    EXPECT_EQ (processor.pendingCC[3].load(), 25.0f / 127.0f);

    HostRecorder host;
    processor.addListener (&host);
    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    processor.removeListener (&host);

    // Only one change notification for fall proves that the overwritten 127 never reached the
    // parameter.
    EXPECT_EQ (host.changed, std::vector<int> { fallIndex });
    // 25/127 ≈ 0.197 snaps to 0.20.
    EXPECT_NEAR (raw (processor, "fall"), 0.20f, 1.0e-6f);
}

TEST (MidiLearn, MessagesOtherThanControllersNeitherLearnNorMove)
{
    // Each message reuses number 74 where it has a data byte, so matching only the data byte, and
    // not the status, would wrongly bind or move slot 0.
    const std::vector<juce::MidiMessage> others {
        juce::MidiMessage::noteOn (1, 74, (juce::uint8) 100),
        juce::MidiMessage::noteOff (1, 74),
        juce::MidiMessage::aftertouchChange (1, 74, 100),      // status 0xA0, one below controllers
        juce::MidiMessage::programChange (1, 74),
        juce::MidiMessage::channelPressureChange (1, 74),
        juce::MidiMessage::pitchWheel (1, 9000),
        juce::MidiMessage::createSysExMessage ("\xb0\x4a\x7f", 3), // controller bytes inside system exclusive
        juce::MidiMessage::midiClock(),
    };

    DropwakeProcessor processor;
    processor.learnSlot.store (4);
    processor.midiCC[0].store (74);

    const auto left = processWithMidi (processor, others);

    EXPECT_TRUE (left.isEmpty());
    // The armed slot stays armed because no controller arrived to complete it.
    EXPECT_EQ (processor.learnSlot.load(), 4);
    expectBindings (processor, { 74, -1, -1, -1, -1, -1 });
    EXPECT_TRUE (nothingPending (processor));

    // A fixed pump instead of pumpUntil, since nothing is pending; this gives any stray update
    // time to show up.
    testsupport::pumpMessages (50);
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.45f);
    EXPECT_FLOAT_EQ (raw (processor, "wobble"), 0.30f);
}

TEST (MidiLearn, AnyControllerNumberCanBeLearnedIncludingChannelModeOnes)
{
    // Covers the edges 0 and 127 and the channel-mode range 120–127, all learned on channel 16.
    for (int number : { 0, 1, 64, 119, 120, 121, 123, 127 })
    {
        SCOPED_TRACE (number);
        DropwakeProcessor processor;
        processor.learnSlot.store (0);

        processWithMidi (processor, { controller (16, number, 127) });

        EXPECT_EQ (processor.learnSlot.load(), -1);
        EXPECT_EQ (processor.midiCC[0].load(), number);
    }
}

TEST (MidiLearn, AForgottenBindingNoLongerMovesItsParameterAndAnArmedSlotStaysArmed)
{
    DropwakeProcessor processor;
    processor.midiCC[1].store (21);
    processor.learnSlot.store (3);

    // Forget (editor, message thread) while another slot is armed.
    processor.midiCC[1].store (-1);
    EXPECT_EQ (processor.learnSlot.load(), 3);

    // The next controller completes the armed learn instead, and "repeats" stays where it was.
    processWithMidi (processor, { controller (1, 21, 127) });
    expectBindings (processor, { -1, -1, -1, 21, -1, -1 });
    EXPECT_EQ (processor.pendingCC[1].load(), -1.0f);

    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    EXPECT_FLOAT_EQ (raw (processor, "repeats"), 0.40f);
    EXPECT_FLOAT_EQ (raw (processor, "fall"), 1.0f);
}

TEST (MidiLearn, TheBufferIsEmptiedEvenBeforePreparationOrWithoutInputsAndLearningStillWorks)
{
    // channels is the buffer's channel count; with 0 channels the block length passed is also 0.
    struct Case { const char* what; int channels; bool prepare; };
    const Case cases[] = {
        { "before preparation",      2, false },
        { "without any channel",     0, false },
        { "prepared, no channel",    0, true  },
        { "prepared, mono",          1, true  },
        { "prepared, stereo",        2, true  },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DropwakeProcessor processor;

        if (c.prepare)
            processor.prepareToPlay (48000.0, 256);

        processor.learnSlot.store (5);

        auto left = processWithMidi (processor, { controller (1, 7, 64), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1) },
                                     c.channels, c.channels > 0 ? 64 : 0);
        EXPECT_TRUE (left.isEmpty());
        EXPECT_EQ (processor.midiCC[5].load(), 7);
        // The controller is still learned and scaled even when no audio is processed: 64/127 waits
        // for drive.
        EXPECT_EQ (processor.pendingCC[5].load(), 64.0f / 127.0f);

        // A block without any MIDI leaves it empty too.
        left = processWithMidi (processor, {}, c.channels, c.channels > 0 ? 64 : 0);
        EXPECT_TRUE (left.isEmpty());
    }
}

TEST (MidiLearn, ABlockWithManyControllerMessagesKeepsOnlyTheBindingsAndLatestValues)
{
    // One block carrying a controller stream for three bound slots and one unbound number.
    DropwakeProcessor processor;
    // Slots 2 (mix) and 5 (drive) share CC 2, which direct stores allow; both must receive every
    // value.
    processor.midiCC[0].store (1);
    processor.midiCC[2].store (2);
    processor.midiCC[5].store (2);

    std::vector<juce::MidiMessage> stream;

    for (int value = 0; value < 128; ++value)
    {
        // CC 1 rises 0..127 across all 16 channels, CC 2 falls 127..0, and unbound CC 99 is noise;
        // 384 messages in one block.
        stream.push_back (controller (1 + value % 16, 1, value));
        stream.push_back (controller (1, 2, 127 - value));
        stream.push_back (controller (1, 99, value));
    }

    processWithMidi (processor, stream, 2, 512);

    // The last CC 1 value is 127 → 1.0; the last CC 2 value is 0 → 0.0 for both of its slots.
    EXPECT_EQ (processor.pendingCC[0].load(), 1.0f);
    EXPECT_EQ (processor.pendingCC[2].load(), 0.0f);
    EXPECT_EQ (processor.pendingCC[5].load(), 0.0f);
    // Slot 1 is unbound, so CC 99 and everything else leave it with nothing pending.
    EXPECT_EQ (processor.pendingCC[1].load(), -1.0f);
    expectBindings (processor, { 1, -1, 2, -1, -1, 2 });

    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    EXPECT_FLOAT_EQ (raw (processor, "time"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.0f);
    EXPECT_FLOAT_EQ (raw (processor, "drive"), 0.0f);
}
