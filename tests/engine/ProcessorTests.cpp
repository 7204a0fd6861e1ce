/*
 * Pins down the fixed face that DropwakeProcessor shows a host. This covers the order, IDs, names,
 * defaults and ranges of its nine parameters, plus which channel layouts it accepts. It also
 * checks the fixed answers about name, tail, MIDI, editor, bypass and buses, and that its single
 * program ignores program changes. Finally it checks the starting state tree, preset and learn
 * arrays, and the order of the learn slots. expectedLayout is the one table that the parameter
 * test walks in step with getParameters().
 */
#include <gtest/gtest.h>

#include "engine/DropwakeProcessor.h"

namespace
{
    // One row per parameter: isSwitch picks an AudioParameterBool check over the float-range
    // checks.
    struct ExpectedParameter
    {
        const char* id;
        const char* name;
        float defaultValue;
        bool isSwitch;
    };

    // Row order must match getParameters() index for index; fall comes before mix here, unlike in
    // learnIds.
    constexpr ExpectedParameter expectedLayout[] = {
        { "time",    "Time",    0.45f, false },
        { "repeats", "Repeats", 0.40f, false },
        { "fall",    "Fall",    0.30f, false },
        { "mix",     "Mix",     0.50f, false },
        { "wobble",  "Wobble",  0.30f, false },
        { "drive",   "Drive",   0.50f, false },
        { "stereo",  "Stereo",  1.0f,  true  },
        { "sync",    "Sync",    0.0f,  true  },
        { "bypass",  "Bypass",  0.0f,  true  },
    };

    // Builds a layout with exactly one main input bus and one main output bus.
    juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }
}

TEST (Processor, ParametersAreInLayoutOrderWithTheirNamesDefaultsAndVersion)
{
    DropwakeProcessor processor;
    const auto& params = processor.getParameters();
    // A count mismatch stops the test before indexing either array out of range.
    ASSERT_EQ (params.size(), (int) std::size (expectedLayout));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedLayout[i];
        SCOPED_TRACE (expected.id);

        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, juce::String (expected.id));
        EXPECT_EQ (withId->getName (100), juce::String (expected.name));
        // Every parameter carries version hint 1.
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (withId->getDefaultValue(), expected.defaultValue);
        // The current value equals the default on a fresh processor.
        EXPECT_FLOAT_EQ (withId->getValue(), expected.defaultValue);

        if (expected.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[i]), nullptr);
        }
        else
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
            ASSERT_NE (f, nullptr);
            // Linear 0..1, so the normalised and raw values are the same number.
            EXPECT_FLOAT_EQ (f->get(), static_cast<juce::AudioProcessorParameter*> (f)->getValue());
            EXPECT_EQ (f->range.start, 0.0f);
            EXPECT_EQ (f->range.end, 1.0f);
            // A 0.01 step is what makes FloatParametersSnapToTheNearestHundredth hold.
            EXPECT_FLOAT_EQ (f->range.interval, 0.01f);
            EXPECT_EQ (f->range.skew, 1.0f);
            EXPECT_TRUE (f->getLabel().isEmpty());
            // Hosts see a continuous parameter although values snap to hundredths.
            EXPECT_FALSE (f->isDiscrete());
        }

        // The raw atomic that the audio code reads agrees with the host-facing value.
        EXPECT_EQ (*processor.parameters.getRawParameterValue (expected.id), withId->getValue());
    }
}

TEST (Processor, FloatParametersSnapToTheNearestHundredth)
{
    struct Case { float set; float expected; };
    // 0.504 rounds down and 0.506 rounds up; 1.2 and -0.3 clamp to the ends; 0.996 rounds up to
    // exactly 1.0.
    const Case cases[] = {
        { 0.504f, 0.50f }, { 0.506f, 0.51f }, { 1.2f, 1.0f }, { -0.3f, 0.0f },
        { 0.0f, 0.0f }, { 1.0f, 1.0f }, { 0.333f, 0.33f }, { 0.996f, 1.0f },
    };

    DropwakeProcessor processor;
    auto* time = processor.parameters.getParameter ("time");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.set);
        time->setValueNotifyingHost (c.set);
        EXPECT_NEAR (processor.parameters.getRawParameterValue ("time")->load(), c.expected, 1.0e-6f);
    }
}

TEST (Processor, AcceptsOnlyEqualMonoOrStereoMainBuses)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* what; juce::AudioProcessor::BusesLayout layout; bool accepted; };

    // Stereo out with no input bus at all, which differs from an input bus that is disabled.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());

    juce::AudioProcessor::BusesLayout noBuses;

    // Only matching mono/mono and stereo/stereo pass; mismatched, disabled, missing and surround
    // layouts are all refused.
    const Case cases[] = {
        { "mono/mono",         layoutOf (Set::mono(), Set::mono()),                 true  },
        { "stereo/stereo",     layoutOf (Set::stereo(), Set::stereo()),             true  },
        { "mono/stereo",       layoutOf (Set::mono(), Set::stereo()),               false },
        { "stereo/mono",       layoutOf (Set::stereo(), Set::mono()),               false },
        { "disabled/stereo",   layoutOf (Set::disabled(), Set::stereo()),           false },
        { "missing input",     noInput,                                             false },
        { "no buses",          noBuses,                                             false },
        { "5.1/5.1",           layoutOf (Set::create5point1(), Set::create5point1()), false },
        { "LCR/LCR",           layoutOf (Set::createLCR(), Set::createLCR()),       false },
        { "stereo/quad",       layoutOf (Set::stereo(), Set::quadraphonic()),       false },
        { "disabled/disabled", layoutOf (Set::disabled(), Set::disabled()),         false },
    };

    DropwakeProcessor processor;

    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (Processor, AnswersTheHostsFixedQuestions)
{
    DropwakeProcessor processor;

    EXPECT_EQ (processor.getName(), juce::String ("Brinefall"));
    // Five seconds of tail, so hosts keep processing after the input stops.
    EXPECT_EQ (processor.getTailLengthSeconds(), 5.0);
    // MIDI input is accepted for controller learning; the processor emits no MIDI and is not a
    // MIDI-only effect.
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    ASSERT_NE (processor.getBypassParameter(), nullptr);
    // The host bypass is the same object as the "bypass" parameter in the tree, not a separate
    // one.
    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("bypass"));

    // A fresh processor defaults to stereo on both main buses.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
}

TEST (Processor, HasOneUnnamedProgramThatNothingChanges)
{
    DropwakeProcessor processor;
    // Setting a value first shows that the later program calls leave parameter values alone.
    processor.parameters.getParameter ("time")->setValueNotifyingHost (0.8f);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    // An index past the single program also gives an empty name instead of failing.
    EXPECT_TRUE (processor.getProgramName (5).isEmpty());

    // Both calls are ignored: the program stays 0 and stays unnamed.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("time")->load(), 0.8f);
    // Program calls leave the preset system's current preset unchanged.
    EXPECT_EQ (processor.presets.current.name, juce::String ("Low Tide"));
}

TEST (Processor, StartsWithLowTideCurrentAndNoLearnState)
{
    DropwakeProcessor processor;
    const auto& state = processor.parameters.state;

    // The tree's root type and its two preset properties are what saved state starts from.
    EXPECT_EQ (state.getType().toString(), juce::String ("PARAMS"));
    ASSERT_TRUE (state.hasProperty ("presetName"));
    ASSERT_TRUE (state.hasProperty ("presetIsUser"));
    EXPECT_EQ (state.getProperty ("presetName").toString(), juce::String ("Low Tide"));
    EXPECT_FALSE ((bool) state.getProperty ("presetIsUser"));
    // The name comes first among the root's properties, then the user flag.
    EXPECT_EQ (state.getPropertyName (0).toString(), juce::String ("presetName"));
    EXPECT_EQ (state.getPropertyName (1).toString(), juce::String ("presetIsUser"));

    EXPECT_EQ (processor.presets.current.name, juce::String ("Low Tide"));
    EXPECT_FALSE (processor.presets.currentIsUser);
    EXPECT_FALSE (processor.presets.isModified());

    // -1 means no slot is armed, and in the arrays below it means unbound and nothing pending.
    EXPECT_EQ (processor.learnSlot.load(), -1);

    for (int slot = 0; slot < DropwakeProcessor::numLearnSlots; ++slot)
    {
        EXPECT_EQ (processor.midiCC[(size_t) slot].load(), -1);
        EXPECT_EQ (processor.pendingCC[(size_t) slot].load(), -1.0f);
    }
}

TEST (Processor, LearnSlotsNameTheKnobsWithMixBeforeFall)
{
    // Learn slots follow knob order, so mix is slot 2 and fall is slot 3, the reverse of the
    // parameter order.
    const std::vector<juce::String> expected { "time", "repeats", "mix", "fall", "wobble", "drive" };

    for (size_t slot = 0; slot < expected.size(); ++slot)
        EXPECT_EQ (juce::String (DropwakeProcessor::learnIds[slot]), expected[slot]);
}
