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
