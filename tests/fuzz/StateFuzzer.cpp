// Feeds arbitrary bytes to the processor's state restore. The processor starts each input in one
// known state away from every default (values, bindings, an armed learn, a waiting controller value
// and a user preset as the current preset). A block that the restore refuses must leave all of it
// exactly as it was; one that it takes must be a parameter document, must leave every value, binding
// and identity within its range and consistent with the tree, and must save to a block that restores
// to itself.

#include "engine/DropwakeProcessor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

using fuzzsupport::require;

namespace
{
    const char* const parameterIds[] = { "time", "repeats", "fall", "mix", "wobble", "drive", "stereo", "sync", "bypass" };
    constexpr int numFloatParameters = 6;

    struct Observed
    {
        juce::MemoryBlock block;
        std::vector<float> parameters;
        std::vector<int> bindings;
        std::vector<float> pending;
        int learnSlot = -1;
        PresetManager::Snapshot identity;
        juce::var treeName, treeIsUser;

        static bool same (const PresetManager::Preset& a, const PresetManager::Preset& b)
        {
            return a.name == b.name && a.time == b.time && a.repeats == b.repeats && a.mix == b.mix
                && a.fall == b.fall && a.wobble == b.wobble && a.drive == b.drive
                && a.stereo == b.stereo && a.sync == b.sync;
        }

        bool operator== (const Observed& o) const
        {
            return block == o.block && parameters == o.parameters && bindings == o.bindings && pending == o.pending
                && learnSlot == o.learnSlot && same (identity.preset, o.identity.preset)
                && identity.isUser == o.identity.isUser && treeName == o.treeName && treeIsUser == o.treeIsUser;
        }
    };

    juce::MemoryBlock save (DropwakeProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (DropwakeProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    Observed observe (DropwakeProcessor& p)
    {
        Observed o;
        o.block = save (p);

        for (auto* id : parameterIds)
            o.parameters.push_back (p.parameters.getRawParameterValue (id)->load());

        for (auto& cc : p.midiCC)
            o.bindings.push_back (cc.load());

        for (auto& v : p.pendingCC)
            o.pending.push_back (v.load());

        o.learnSlot = p.learnSlot.load();
        o.identity = p.presets.currentSnapshot();
        o.treeName = p.parameters.state.getProperty ("presetName");
        o.treeIsUser = p.parameters.state.getProperty ("presetIsUser");
        return o;
    }

    struct Rig
    {
        Rig()
        {
            // Two user presets, one of them the current preset, so that restores naming user
            // presets read real files.
            PresetManager::Preset values;
            values.time = 0.2f;
            values.stereo = false;
            require (PresetManager::writeFile (processor.presets.fileFor ("Harbour Fog"), values), "user preset written");
            values.mix = 0.9f;
            require (PresetManager::writeFile (processor.presets.fileFor ("Sea Glass"), values), "user preset written");

            processor.presets.loadUser ("Harbour Fog");
            processor.parameters.getParameter ("drive")->setValueNotifyingHost (0.07f);
            processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);

            const int bindings[] = { 7, -1, 0, 127, 64, 7 };

            for (size_t slot = 0; slot < 6; ++slot)
                processor.midiCC[slot].store (bindings[slot]);

            baseline = save (processor);

            // Neither is part of the saved state, and a restore never touches them.
            processor.learnSlot.store (3);
            processor.pendingCC[2].store (0.5f);

            expected = observe (processor);
        }

        DropwakeProcessor processor;
        juce::MemoryBlock baseline;
        Observed expected;
    };

    std::unique_ptr<Rig> theRig;

    Rig& rig() { return *theRig; }

    void checkTaken (DropwakeProcessor& p, const Observed& after, const uint8_t* data, size_t size)
    {
        const auto length = (size_t) juce::jmin ((juce::uint32) (size - 8), juce::ByteOrder::littleEndianInt (data + 4));
        const auto xml = fuzzsupport::parseWithinDepth (juce::String::fromUTF8 (reinterpret_cast<const char*> (data) + 8, (int) length));
        require (xml->getTagName().equalsIgnoreCase ("PARAMS"), "only a parameter document changes the state");

        for (int i = 0; i < (int) std::size (parameterIds); ++i)
        {
            const auto v = after.parameters[(size_t) i];
            require (std::isfinite (v) && v >= 0.0f && v <= 1.0f, "every parameter within 0..1");

            if (i >= numFloatParameters)
                require (v == 0.0f || v == 1.0f, "every switch on or off");
        }

        for (auto cc : after.bindings)
            require (cc >= -1 && cc <= 127, "every binding within -1..127");

        require (after.learnSlot == rig().expected.learnSlot, "an armed learn stays armed");
        require (after.pending == rig().expected.pending, "waiting controller values stay");

        require (p.parameters.state.getChildWithName ("MIDI_LEARN").isValid() == false
                     && ! p.parameters.state.getChildWithName ("midi_learn").isValid(),
                 "the bindings element never joins the tree");
        require (after.treeName.toString() == after.identity.preset.name
                     && (bool) after.treeIsUser == after.identity.isUser,
                 "the tree mirrors the chosen identity");
        require (after.identity.preset.name.isNotEmpty(), "the identity has a name");

        // What was taken saves to a block that restores to itself.
        restore (p, after.block);
        const auto again = save (p);

        if (again != after.block)
            std::fprintf (stderr, "saved:\n%s\nsaved after restoring that:\n%s\n",
                          (const char*) juce::addBytesToPointer (after.block.getData(), 8),
                          (const char*) juce::addBytesToPointer (again.getData(), 8));

        require (again == after.block, "a restored state saves to the same block");
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::initialise();
    theRig = std::make_unique<Rig>();
    fuzzsupport::shutDownAtExit ([] { theRig.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& r = rig();
    auto& p = r.processor;

    p.setStateInformation (data, (int) size);
    const auto after = observe (p);

    if (after == r.expected)
        return 0;

    checkTaken (p, after, data, size);

    // Back to the known state for the next input.
    restore (p, r.baseline);
    require (observe (p) == r.expected, "the known state comes back");
    return 0;
}
