/*
 * Tests the factory preset table and the PresetManager calls that apply, load, capture and compare
 * presets on a DropwakeProcessor. The table is checked against values typed in separately. A
 * default-constructed Preset is checked against the first entry and against the parameter
 * defaults. The loading tests listen both as a host, through AudioProcessorListener, and on the
 * parameter state tree, to show what each call announces. The modified-check test edits the stored
 * current preset and then the parameters, to fix where isModified turns true.
 */
#include <gtest/gtest.h>

#include "engine/DropwakeProcessor.h"

namespace
{
    using Preset = PresetManager::Preset;

    // Counts what a host would hear: parameter changes and change gestures.
    struct HostRecorder : juce::AudioProcessorListener
    {
        // Records each parameter index in call order, so a test can compare the whole sequence and
        // not only a count.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        // Required by the listener interface; changes to the whole processor are not recorded.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }

        // Filled in the order the processor calls the listener; tests compare them with exact
        // index lists.
        std::vector<int> changed, begun, ended;
    };

    // Records the name of every property set on the parameter state tree, so a test can show that
    // a call wrote nothing there.
    struct PropertyRecorder : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override { properties.add (property.toString()); }
        juce::StringArray properties;
    };

    // Reads the parameter's current value from its atomic, in the parameter's own range rather
    // than the normalised one a host sees.
    float raw (DropwakeProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    // Checks all eight preset fields against the processor's parameters; bypass is not one of
    // them.
    void expectParametersHold (DropwakeProcessor& p, const Preset& preset)
    {
        // A tolerance of 1e-6 leaves room only for float rounding, far below the hundredths the
        // parameters snap to.
        EXPECT_NEAR (raw (p, "time"), preset.time, 1.0e-6f);
        EXPECT_NEAR (raw (p, "repeats"), preset.repeats, 1.0e-6f);
        EXPECT_NEAR (raw (p, "mix"), preset.mix, 1.0e-6f);
        EXPECT_NEAR (raw (p, "fall"), preset.fall, 1.0e-6f);
        EXPECT_NEAR (raw (p, "wobble"), preset.wobble, 1.0e-6f);
        EXPECT_NEAR (raw (p, "drive"), preset.drive, 1.0e-6f);
        // Switch parameters count as on above 0.5, so 1.0 matches true and 0.0 matches false.
        EXPECT_EQ (raw (p, "stereo") > 0.5f, preset.stereo);
        EXPECT_EQ (raw (p, "sync") > 0.5f, preset.sync);
    }
}

TEST (FactoryPresets, AreTheTenShippedPresetsInOrderWithTheirValues)
{
    const auto& list = PresetManager::factory();
    // Equal addresses show that factory returns one shared list on every call, not a fresh copy.
    EXPECT_EQ (&list, &PresetManager::factory());
    // A fatal assertion here stops the test before the loop indexes the ten-row shipped table by
    // list.size().
    ASSERT_EQ (list.size(), 10u);

    // The shipped table, typed in from the product's description rather than copied from the code,
    // so that a slip in either shows. Each value is the float nearest to the decimal.
    struct Row { const char* name; float time, repeats, mix, fall, wobble, drive; bool stereo, sync; };
    const Row shipped[] = {
        //  name                   time   repeats mix   fall   wobble drive  stereo sync
        { "Low Tide",             0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f, true,  false },
        { "Dockside Slap",        0.22f, 0.12f, 0.38f, 0.05f, 0.10f, 0.55f, false, false },
        { "Undertow",             0.54f, 0.45f, 0.40f, 0.20f, 0.20f, 0.40f, true,  true  },
        { "Shipwreck Radio",      0.68f, 0.50f, 0.45f, 0.45f, 0.70f, 0.90f, false, false },
        { "Fathoms",              0.94f, 0.72f, 0.55f, 0.25f, 0.35f, 0.30f, true,  false },
        { "Riptide",              0.60f, 0.78f, 0.60f, 0.85f, 0.45f, 0.70f, true,  false },
        { "Lighthouse",           0.62f, 0.38f, 0.35f, 0.00f, 0.05f, 0.20f, true,  true  },
        { "Message in a Bottle",  0.74f, 0.42f, 0.42f, 0.15f, 0.85f, 0.45f, false, false },
        { "Siren Song",           0.80f, 0.92f, 0.50f, 0.55f, 0.30f, 0.65f, true,  false },
        { "Doldrums",             0.35f, 0.25f, 0.25f, 0.10f, 0.40f, 0.35f, true,  false },
    };

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& row = shipped[i];
        const auto& p = list[i];
        // Labels any failure inside the loop with the preset's name.
        SCOPED_TRACE (row.name);

        EXPECT_EQ (p.name, juce::String (row.name));
        // Exact equality holds because both sides are the float nearest to the same decimal
        // literal.
        EXPECT_EQ (p.time, row.time);
        EXPECT_EQ (p.repeats, row.repeats);
        EXPECT_EQ (p.mix, row.mix);
        EXPECT_EQ (p.fall, row.fall);
        EXPECT_EQ (p.wobble, row.wobble);
        EXPECT_EQ (p.drive, row.drive);
        EXPECT_EQ (p.stereo, row.stereo);
        EXPECT_EQ (p.sync, row.sync);
    }

    // Lighthouse, at index 6, must have a fall of exactly zero.
    EXPECT_EQ (list[6].fall, 0.0f);
}

TEST (FactoryPresets, OnlyTheStatedPresetsSyncOrRunMono)
{
    juce::StringArray synced, mono;

    for (const auto& p : PresetManager::factory())
    {
        if (p.sync)    synced.add (p.name);
        if (! p.stereo) mono.add (p.name);
    }

    // StringArray equality compares element by element, so the names must also come in factory
    // order.
    EXPECT_EQ (synced, juce::StringArray ({ "Undertow", "Lighthouse" }));
    EXPECT_EQ (mono, juce::StringArray ({ "Dockside Slap", "Shipwreck Radio", "Message in a Bottle" }));
}

TEST (FactoryPresets, AFreshRecordIsLowTideWithoutAName)
{
    // Default construction gives an unnamed record whose values must equal Low Tide's.
    const Preset fresh;
    const auto& lowTide = PresetManager::factory()[0];

    EXPECT_TRUE (fresh.name.isEmpty());
    EXPECT_EQ (fresh.time, lowTide.time);
    EXPECT_EQ (fresh.repeats, lowTide.repeats);
    EXPECT_EQ (fresh.mix, lowTide.mix);
    EXPECT_EQ (fresh.fall, lowTide.fall);
    EXPECT_EQ (fresh.wobble, lowTide.wobble);
    EXPECT_EQ (fresh.drive, lowTide.drive);
    EXPECT_EQ (fresh.stereo, lowTide.stereo);
    EXPECT_EQ (fresh.sync, lowTide.sync);

    // The record's values are also the parameters' defaults.
    DropwakeProcessor processor;
    // A newly built processor must already hold those values, so the parameter defaults and the
    // first factory preset agree.
    expectParametersHold (processor, fresh);
}

TEST (PresetManager, LoadFactoryAppliesTheValuesAndWritesTheIdentity)
{
    DropwakeProcessor processor;
    auto& presets = processor.presets;
    // Bypass is switched on first, so the check after the loop can show that no load switched it
    // off.
    processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);

    for (int index = 0; index < PresetManager::numFactoryPresets; ++index)
    {
        const auto& preset = PresetManager::factory()[(size_t) index];
        SCOPED_TRACE (preset.name);
        presets.loadFactory (index);

        expectParametersHold (processor, preset);
        EXPECT_EQ (presets.current.name, preset.name);
        EXPECT_FALSE (presets.currentIsUser);
        // A load writes the preset's identity into the state tree as presetName and presetIsUser.
        EXPECT_EQ (processor.parameters.state.getProperty ("presetName").toString(), preset.name);
        EXPECT_FALSE ((bool) processor.parameters.state.getProperty ("presetIsUser"));
        // Right after a load the parameters match the current preset, so nothing reads as
        // modified.
        EXPECT_FALSE (presets.isModified());
    }

    // A preset never touches the bypass footswitch.
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);
}

TEST (PresetManager, LoadFactoryOutOfRangeChangesNothing)
{
    DropwakeProcessor processor;
    auto& presets = processor.presets;
    // Index 3 is Shipwreck Radio. Time is then moved off its value, so any stray apply would show.
    presets.loadFactory (3);
    processor.parameters.getParameter ("time")->setValueNotifyingHost (0.1f);

    HostRecorder host;
    PropertyRecorder tree;
    processor.addListener (&host);
    processor.parameters.state.addListener (&tree);

    // One index below the range, one just past it, a far one and the most negative int.
    for (int index : { -1, 10, 1000, std::numeric_limits<int>::min() })
    {
        presets.loadFactory (index);
        EXPECT_EQ (presets.current.name, juce::String ("Shipwreck Radio"));
    }

    processor.parameters.state.removeListener (&tree);
    processor.removeListener (&host);

    // A rejected index may send no host notification or gesture and may write no tree property.
    EXPECT_TRUE (host.changed.empty());
    EXPECT_TRUE (host.begun.empty());
    EXPECT_TRUE (tree.properties.isEmpty());
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.1f);
}

TEST (PresetManager, ApplySendsEightGesturesEvenWhenNothingChanges)
{
    DropwakeProcessor processor;
    HostRecorder host;
    processor.addListener (&host);

    processor.presets.apply (PresetManager::factory()[0]);   // the values the parameters already hold

    processor.removeListener (&host);

    // Preset-field order: time, repeats, mix, fall, wobble, drive, stereo, sync (parameter indices).
    const std::vector<int> expectedOrder { 0, 1, 3, 2, 4, 5, 6, 7 };
    // The list shows that parameter indices differ from field order: mix is index 3 and fall is
    // index 2. Every field gets a begin, a change and an end, even with its value unchanged.
    EXPECT_EQ (host.begun, expectedOrder);
    EXPECT_EQ (host.ended, expectedOrder);
    EXPECT_EQ (host.changed, expectedOrder);

    // Apply leaves the current preset alone.
    EXPECT_EQ (processor.presets.current.name, juce::String ("Low Tide"));
}

TEST (PresetManager, CaptureReadsTheParametersUnderTheGivenName)
{
    DropwakeProcessor processor;
    // Applying index 7 sets the parameters to Message in a Bottle without making it the current
    // preset.
    processor.presets.apply (PresetManager::factory()[7]);

    // capture builds the record from the live parameter values and the given name, not from the
    // current preset.
    const auto captured = processor.presets.capture ("My Dub");
    auto expected = PresetManager::factory()[7];
    expected.name = "My Dub";

    EXPECT_EQ (captured.name, expected.name);
    expectParametersHold (processor, captured);
    // Wobble at 0.85 and both switches off confirm that capture read Message in a Bottle's applied
    // values.
    EXPECT_NEAR (captured.wobble, 0.85f, 1.0e-6f);
    EXPECT_FALSE (captured.stereo);
    EXPECT_FALSE (captured.sync);
}

TEST (PresetManager, ModifiedOnlyFromTheThresholdOnOrWhenASwitchDiffers)
{
    DropwakeProcessor processor;
    auto& presets = processor.presets;
    presets.loadFactory (1);
    ASSERT_FALSE (presets.isModified());

    // The parameters snap to hundredths, so offsets below that are made on the preset side.
    struct Case { float PresetManager::Preset::* field; float offset; bool modified; };
    // Each case moves one field of the stored current preset away from the value its parameter
    // holds. The time and drive pairs place the threshold: offsets of 0.005 and 0.0059 still count
    // as equal, while 0.0061 and 0.007 count as modified, in either direction.
    const Case cases[] = {
        { &Preset::time,    0.005f, false }, { &Preset::time,   -0.005f, false },
        { &Preset::time,    0.007f, true  }, { &Preset::time,   -0.007f, true  },
        { &Preset::drive,   0.0059f, false }, { &Preset::drive,  0.0061f, true  },
        { &Preset::mix,     0.01f,  true  }, { &Preset::fall,    0.5f,   true  },
    };

    const auto loaded = presets.current;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        // Resets the record before each case, so the offsets do not add up.
        presets.current = loaded;
        presets.current.*(c.field) += c.offset;
        EXPECT_EQ (presets.isModified(), c.modified);
    }

    presets.current = loaded;
    // A NaN in the stored preset must read as modified, even though every numeric comparison with
    // it is false.
    presets.current.time = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (presets.isModified());

    presets.current = loaded;
    auto* stereo = processor.parameters.getParameter ("stereo");
    // Dockside Slap is mono and unsynced, so turning either switch on differs, and turning it back
    // off matches again.
    stereo->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (presets.isModified());
    stereo->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (presets.isModified());

    auto* sync = processor.parameters.getParameter ("sync");
    sync->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (presets.isModified());
    sync->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (presets.isModified());

    // A knob moved through the parameter shows as modified; moved back it does not.
    auto* time = processor.parameters.getParameter ("time");
    // Dockside Slap's time is 0.22, so 0.23 is one hundredth away, above the threshold.
    time->setValueNotifyingHost (0.23f);
    EXPECT_TRUE (presets.isModified());
    time->setValueNotifyingHost (0.22f);
    EXPECT_FALSE (presets.isModified());

    // The bypass footswitch is not part of a preset.
    processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    EXPECT_FALSE (presets.isModified());
}
