#include <gtest/gtest.h>

#include "tests/engine/EngineTestSupport.h"

#include <thread>

using namespace enginetest;

namespace
{
    // User preset names share nothing with the factory names, so every identity that the code can
    // produce pairs a name with exactly one user flag; a torn read would show another pairing.
    const juce::StringArray userNames { "Harbour Fog", "Sea Glass", "Lost Buoy" };

    bool isConsistent (const juce::String& name, bool isUser)
    {
        return isUser == userNames.contains (name);
    }

    juce::MemoryBlock stateNaming (DropwakeProcessor& p, const juce::String& name, bool isUser)
    {
        p.presets.makeCurrent (p.presets.capture (name), isUser);
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }
}

// A host may restore on a thread of its own while the message thread steps through presets and
// shows the current one, and the audio thread keeps delivering controllers. Built with
// -DBRINEFALL_SANITIZERS=thread this runs under ThreadSanitizer.
TEST (StateConcurrency, ARestoreOnAnotherThreadHandsOverTheIdentityWhole)
{
    const auto folder = PresetManager::userFolder();
    folder.deleteRecursively();

    {
        PresetManager::Preset values;
        values.time = 0.2f;
        ASSERT_TRUE (PresetManager::writeFile (folder.getChildFile ("Harbour Fog.brfp"), values));
        values.mix = 0.9f;
        ASSERT_TRUE (PresetManager::writeFile (folder.getChildFile ("Sea Glass.brfp"), values));
    }

    std::vector<juce::MemoryBlock> blocks;

    {
        DropwakeProcessor source;
        source.midiCC[0].store (1);
        blocks.push_back (stateNaming (source, "Harbour Fog", true));
        source.midiCC[0].store (2);
        blocks.push_back (stateNaming (source, "Riptide", false));
        blocks.push_back (stateNaming (source, "Lost Buoy", true));   // its file does not exist
        blocks.push_back (stateNaming (source, "", false));
    }

    DropwakeProcessor processor;
    processor.prepareToPlay (48000.0, 128);

    std::atomic<bool> restoring { true }, inconsistentSave { false };
    std::atomic<int> steps { 0 };

    std::thread host ([&]
    {
        // Goes on until both sides have done a fair share of work while the other one ran, within
        // a bound of its own.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        for (int i = 0; (i < 200 || steps.load() < 200) && juce::Time::getMillisecondCounter() < deadline; ++i)
        {
            const auto& block = blocks[(size_t) i % blocks.size()];
            processor.setStateInformation (block.getData(), (int) block.getSize());

            juce::MemoryBlock saved;
            processor.getStateInformation (saved);

            if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
                if (! isConsistent (xml->getStringAttribute ("presetName"), xml->getBoolAttribute ("presetIsUser")))
                    inconsistentSave = true;
        }

        restoring = false;
    });

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        int value = 0;

        while (restoring)
        {
            buffer.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1 + value % 2, value % 128), 0);
            processor.processBlock (buffer, midi);
            ++value;
            std::this_thread::yield();
        }
    });

    int inconsistentReads = 0;

    while (restoring)
    {
        processor.presets.step (steps % 3 == 2 ? -1 : 1);
        ++steps;

        const auto now = processor.presets.currentSnapshot();

        if (! isConsistent (now.preset.name, now.isUser))
            ++inconsistentReads;

        {
            // How an editor reads the members directly.
            const juce::ScopedLock sl (processor.presets.lock);

            if (! isConsistent (processor.presets.current.name, processor.presets.currentIsUser))
                ++inconsistentReads;
        }

        processor.presets.isModified();

        // What the framework's own timer does on this thread at any moment: it writes the
        // parameters' latest values into the tree, under the framework's lock only. A run of
        // them, so that some fall inside a restore.
        for (int i = 0; i < 16; ++i)
        {
            processor.parameters.copyState();
            std::this_thread::yield();
        }

        if (steps % 7 == 0)
            processor.presets.loadUser ("Sea Glass");

        if (steps % 4 == 0)
            testsupport::pumpMessages (1);
    }

    host.join();
    audio.join();

    EXPECT_GE (steps.load(), 200);
    EXPECT_EQ (inconsistentReads, 0);
    EXPECT_FALSE (inconsistentSave);

    // Once both sides are done, the tree mirrors the identity that won.
    const auto now = processor.presets.currentSnapshot();
    EXPECT_TRUE (isConsistent (now.preset.name, now.isUser));
    EXPECT_EQ (processor.parameters.state.getProperty ("presetName").toString(), now.preset.name);
    EXPECT_EQ ((bool) processor.parameters.state.getProperty ("presetIsUser"), now.isUser);

    folder.deleteRecursively();
}

// The learn fields between their three parties: the audio thread completes learns and queues
// controller values in every block, the processor's timer hands the values to the parameters on the
// message thread, and the editor's operations (arm, cancel, forget: single stores) run on the
// message thread too, as the knob menus make them. Built with -DBRINEFALL_SANITIZERS=thread this
// runs under ThreadSanitizer.
TEST (StateConcurrency, LearningAndLearnedControllersRunAgainstTheTimerAndTheEditorsOperations)
{
    DropwakeProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random rng (7);

        while (running)
        {
            buffer.clear();

            for (int i = 0, n = rng.nextInt (48); i < n; ++i)
                midi.addEvent (juce::MidiMessage::controllerEvent (1 + rng.nextInt (16), rng.nextInt (8), rng.nextInt (128)), i);

            processor.processBlock (buffer, midi);
            ++blocks;
            std::this_thread::yield();
        }
    });

    // The editor's side, on the message thread, with the timer's ticks in between.
    juce::Random rng (11);
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    int operations = 0;

    while ((operations < 3000 || blocks.load() < 2000) && juce::Time::getMillisecondCounter() < deadline)
    {
        const int slot = rng.nextInt (DropwakeProcessor::numLearnSlots);

        switch (rng.nextInt (4))
        {
            case 0:  processor.learnSlot.store (slot); break;
            case 1:  processor.learnSlot.store (-1); break;
            case 2:  processor.midiCC[(size_t) slot].store (-1); break;
            default: break;
        }

        // What the editor's 30 Hz timer and menus read.
        const int armed = processor.learnSlot.load();
        EXPECT_TRUE (armed >= -1 && armed < DropwakeProcessor::numLearnSlots);

        for (auto& cc : processor.midiCC)
        {
            const int bound = cc.load();
            EXPECT_TRUE (bound >= -1 && bound < 8);
        }

        if (++operations % 16 == 0)
            testsupport::pumpMessages (2);
    }

    running = false;
    audio.join();
    testsupport::pumpMessages (50);

    EXPECT_GE (operations, 3000);
    EXPECT_GE (blocks.load(), 2000);

    // Only learns store numbers, and a learn takes its number from every other slot, so no number
    // is bound twice; every learned parameter holds a controller value the timer applied.
    for (int a = 0; a < DropwakeProcessor::numLearnSlots; ++a)
        for (int b = a + 1; b < DropwakeProcessor::numLearnSlots; ++b)
            if (processor.midiCC[(size_t) a].load() >= 0)
                EXPECT_NE (processor.midiCC[(size_t) a].load(), processor.midiCC[(size_t) b].load());

    EXPECT_TRUE (nothingPending (processor));

    for (auto* id : DropwakeProcessor::learnIds)
    {
        const auto value = processor.parameters.getRawParameterValue (id)->load();
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << id;
    }
}
