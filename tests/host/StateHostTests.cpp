#include <gtest/gtest.h>

#include "tests/host/PluginHost.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TestEnvironment.h"

// The saved state and learned controllers as a host sees them: through the built VST3 bundle, the
// framework's VST3 hosting and the framework's plug-in client.
namespace
{
    constexpr int numParameters = 9;
    const char* const learnIds[] = { "time", "repeats", "mix", "fall", "wobble", "drive" };

    using pluginhost::componentBlock;
    using pluginhost::hostState;
    using pluginhost::hostStateWithComponentBlock;

    // The plug-in's own document inside a component block (its length field ends it, so the client's
    // trailer after it does not matter).
    std::unique_ptr<juce::XmlElement> pluginXml (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    std::vector<float> parameterValues (juce::AudioPluginInstance& plugin)
    {
        std::vector<float> values;

        for (int i = 0; i < numParameters; ++i)
            values.push_back (plugin.getParameters()[i]->getValue());

        return values;
    }

    // Gives the hosted instance a state with non-default values, bindings and a user preset.
    void restoreDistinctState (juce::AudioPluginInstance& plugin)
    {
        auto xml = pluginXml (componentBlock (hostState (plugin)));
        ASSERT_NE (xml, nullptr);

        const std::map<juce::String, const char*> values {
            { "time", "0.83" }, { "repeats", "0.12" }, { "fall", "0.67" }, { "mix", "0.29" }, { "wobble", "0.04" },
            { "drive", "0.91" }, { "stereo", "0.0" }, { "sync", "1.0" }, { "bypass", "1.0" },
        };

        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            param->setAttribute ("value", values.at (param->getStringAttribute ("id")));

        xml->setAttribute ("presetName", "Harbour Fog");
        xml->setAttribute ("presetIsUser", "1");

        auto* learn = xml->getChildByName ("MIDI_LEARN");
        ASSERT_NE (learn, nullptr);
        const int bindings[] = { 21, -1, 7, 7, 127, 0 };

        for (int slot = 0; slot < 6; ++slot)
            learn->setAttribute (learnIds[slot], bindings[slot]);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        const auto state = hostStateWithComponentBlock (block);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    }

    class HostedState : public ::testing::Test
    {
    protected:
        void SetUp() override    { clean(); }
        void TearDown() override { clean(); }

        // The plug-in finds its presets in the temporary home's documents, as this program does.
        static juce::File presetFolder()
        {
            return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                       .getChildFile ("Korvane Audio/Brinefall/Presets");
        }

        static void clean()
        {
            ASSERT_TRUE (presetFolder().isAChildOf (testsupport::temporaryHome()));
            presetFolder().getParentDirectory().getParentDirectory().deleteRecursively();
        }
    };
}

TEST_F (HostedState, ASavedInstanceRestoresIntoAnotherWithEverythingAndSavesTheSameBytes)
{
    presetFolder().createDirectory();
    ASSERT_TRUE (presetFolder().getChildFile ("Harbour Fog.brfp")
                     .replaceWithText ("<BRINEFALL_PRESET time=\"0.5\" mix=\"0.5\"/>"));

    auto first = pluginhost::load();
    ASSERT_NE (first, nullptr);
    restoreDistinctState (*first);

    const auto saved = hostState (*first);
    const auto block = componentBlock (saved);

    // The plug-in's block, then the client's own trailer.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);
    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    EXPECT_GT (block.getSize(), (size_t) length + 9);
    const juce::String trailerEnd ("JUCEPrivateData");
    const auto trailerLength = (size_t) trailerEnd.length();
    ASSERT_GT (block.getSize(), (size_t) length + 9 + trailerLength);
    EXPECT_EQ (std::memcmp (juce::addBytesToPointer (block.getData(), block.getSize() - trailerLength),
                            trailerEnd.toRawUTF8(), trailerLength), 0);

    const auto xml = pluginXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), juce::String ("Harbour Fog"));
    EXPECT_EQ (xml->getStringAttribute ("presetIsUser"), juce::String ("1"));

    auto second = pluginhost::load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    const std::vector<float> expected { 0.83f, 0.12f, 0.67f, 0.29f, 0.04f, 0.91f, 0.0f, 1.0f, 1.0f };
    const auto firstValues = parameterValues (*first);
    const auto secondValues = parameterValues (*second);

    for (int i = 0; i < numParameters; ++i)
    {
        SCOPED_TRACE (first->getParameters()[i]->getName (100));
        EXPECT_NEAR (firstValues[(size_t) i], expected[(size_t) i], 1.0e-6f);
        EXPECT_NEAR (secondValues[(size_t) i], expected[(size_t) i], 1.0e-6f);
    }

    const auto again = hostState (*second);
    EXPECT_EQ (again, saved);

    const auto secondXml = pluginXml (componentBlock (again));
    ASSERT_NE (secondXml, nullptr);
    EXPECT_EQ (secondXml->getStringAttribute ("presetName"), juce::String ("Harbour Fog"));
    EXPECT_TRUE (secondXml->getBoolAttribute ("presetIsUser"));

    auto* learn = secondXml->getChildByName ("MIDI_LEARN");
    ASSERT_NE (learn, nullptr);
    const int bindings[] = { 21, -1, 7, 7, 127, 0 };

    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ (learn->getIntAttribute (learnIds[slot], -99), bindings[slot]) << learnIds[slot];
}

TEST_F (HostedState, ARestoredBindingMovesItsParameterWhenTheHostSendsTheController)
{
    auto plugin = pluginhost::load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    restoreDistinctState (*plugin);

    auto* time = plugin->getParameters()[0];
    auto* mix = plugin->getParameters()[3];
    auto* fall = plugin->getParameters()[2];
    ASSERT_NEAR (time->getValue(), 0.83f, 1.0e-6f);

    plugin->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> audio (2, 256);
    audio.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 127), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (5, 7, 0), 10);   // bound to both mix and fall
    plugin->processBlock (audio, midi);

    // The plug-in's timer applies the learned values on its next ticks; generous, as only a fault
    // reaches the limit.
    const auto end = juce::Time::getMillisecondCounter() + 10000;

    while (juce::Time::getMillisecondCounter() < end
           && (std::abs (time->getValue() - 1.0f) > 1.0e-6f || mix->getValue() > 1.0e-6f || fall->getValue() > 1.0e-6f))
    {
        testsupport::pumpMessages (10);
        audio.clear();
        juce::MidiBuffer none;
        plugin->processBlock (audio, none);
    }

    EXPECT_NEAR (time->getValue(), 1.0f, 1.0e-6f);
    EXPECT_NEAR (mix->getValue(), 0.0f, 1.0e-6f);
    EXPECT_NEAR (fall->getValue(), 0.0f, 1.0e-6f);
    EXPECT_NEAR (plugin->getParameters()[1]->getValue(), 0.12f, 1.0e-6f);

    // The plug-in's own saved block agrees with what the host shows.
    const auto xml = pluginXml (componentBlock (hostState (*plugin)));
    ASSERT_NE (xml, nullptr);

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "time")
            EXPECT_NEAR (param->getDoubleAttribute ("value"), 1.0, 1.0e-6);

    plugin->releaseResources();
}

TEST_F (HostedState, DeeplyNestedStatesAndPresetsNeitherCrashTheHostNorChangeTheInstance)
{
    // A user preset whose levels overflow the host's stack, named by a state that is fine itself.
    presetFolder().createDirectory();
    ASSERT_TRUE (presetFolder().getChildFile ("Gulf.brfp").replaceWithText (hostile::nestedXml (100000, "BRINEFALL_PRESET")));

    auto plugin = pluginhost::load();
    ASSERT_NE (plugin, nullptr);
    restoreDistinctState (*plugin);
    const auto saved = hostState (*plugin);
    const auto values = parameterValues (*plugin);
    const auto xml = pluginXml (componentBlock (saved));
    ASSERT_NE (xml, nullptr);

    // The instance's own document with a chain of elements inside its root, written as text: the
    // framework's writer would itself recurse once a level.
    const auto nested = [&] (int levels)
    {
        auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());
        const auto at = text.indexOf ("<PARAM ");
        return hostile::wrappedState (text.substring (0, at) + hostile::nestedXml (levels - 1, "a") + text.substring (at));
    };

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "nested 9,000 deep within 64 KiB", nested (9000) },
        { "nested 100,000 deep",             nested (100000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto state = hostStateWithComponentBlock (c.block);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (parameterValues (*plugin), values);
        EXPECT_EQ (hostState (*plugin), saved);
    }

    // The state naming the preset restores its own values under that name.
    auto naming = juce::XmlElement (*xml);
    naming.setAttribute ("presetName", "Gulf");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (naming, block);
    const auto state = hostStateWithComponentBlock (block);
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (parameterValues (*plugin), values);
    const auto after = pluginXml (componentBlock (hostState (*plugin)));
    ASSERT_NE (after, nullptr);
    EXPECT_EQ (after->getStringAttribute ("presetName"), juce::String ("Gulf"));
    EXPECT_TRUE (after->getBoolAttribute ("presetIsUser"));
}

TEST_F (HostedState, StatesOnWhichTheParsersSearchesFindNothingAreRefusedAtTheirBound)
{
    // Texts of the state's whole 64 KiB on which the framework's parser searched the rest of the
    // text again from one place after another, for seconds at each restore. They are refused
    // before it sees them, and the instance keeps what it had. Each root carries a preset's
    // identity first, so a parser that took the text would give the instance its defaults.
    constexpr size_t bound = 64 * 1024;

    auto plugin = pluginhost::load();
    ASSERT_NE (plugin, nullptr);

    for (const auto& form : hostile::searchesThatFindNothing ("PARAMS", "presetName=\"Low Tide\" presetIsUser=\"0\"", bound))
    {
        SCOPED_TRACE (form.what);
        ASSERT_LE ((size_t) form.text.getNumBytesAsUTF8(), bound);
        restoreDistinctState (*plugin);
        const auto saved = hostState (*plugin);
        const auto values = parameterValues (*plugin);

        const auto state = hostStateWithComponentBlock (hostile::wrappedState (form.text));
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (parameterValues (*plugin), values);
        EXPECT_EQ (hostState (*plugin), saved);
    }

    // As long a text whose searches find what they look for is read: a fresh instance's own
    // document with comments that close filling it to the bound.
    auto fresh = pluginhost::load();
    ASSERT_NE (fresh, nullptr);
    const auto freshXml = pluginXml (componentBlock (hostState (*fresh)));
    ASSERT_NE (freshXml, nullptr);
    const auto text = freshXml->toString (juce::XmlElement::TextFormat().singleLine());
    const auto at = text.indexOf ("<PARAM ");
    const auto room = bound - (size_t) text.getNumBytesAsUTF8();
    const auto commented = text.substring (0, at) + hostile::repeatedUpTo (room, {}, "<!-- a & b -->", {}) + text.substring (at);

    restoreDistinctState (*plugin);
    const auto values = parameterValues (*plugin);
    const auto state = hostStateWithComponentBlock (hostile::wrappedState (commented));
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (parameterValues (*plugin), parameterValues (*fresh));
    EXPECT_NE (parameterValues (*plugin), values);
}
