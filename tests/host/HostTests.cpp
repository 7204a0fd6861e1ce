#include <gtest/gtest.h>

#include "tests/host/PluginHost.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

TEST (HostedPlugin, DescribesItselfAsTheDelayEffect)
{
    const auto d = pluginhost::describe();

    EXPECT_EQ (d.pluginFormatName, juce::String ("VST3"));
    EXPECT_EQ (d.name, juce::String ("Brinefall"));
    EXPECT_EQ (d.manufacturerName, juce::String ("Korvane Audio"));
    EXPECT_EQ (d.version, juce::String ("1.3.0"));
    EXPECT_EQ (d.category, juce::String ("Fx|Delay|Stereo"));
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (HostedPlugin, ShowsTheNineParametersInOrderWithTheirDefaults)
{
    auto plugin = pluginhost::load();
    ASSERT_NE (plugin, nullptr);

    struct Expected { const char* name; float defaultValue; };
    const Expected expected[] = {
        { "Time", 0.45f }, { "Repeats", 0.40f }, { "Fall", 0.30f }, { "Mix", 0.50f },
        { "Wobble", 0.30f }, { "Drive", 0.50f }, { "Stereo", 1.0f }, { "Sync", 0.0f }, { "Bypass", 0.0f },
    };

    const auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (params[i]->getName (100), juce::String (expected[i].name));
        EXPECT_NEAR (params[i]->getDefaultValue(), expected[i].defaultValue, 1.0e-6);
        EXPECT_NEAR (params[i]->getValue(), expected[i].defaultValue, 1.0e-6);
        EXPECT_TRUE (params[i]->isAutomatable());
    }

    // The switches are two-state to the host; the knobs are continuous.
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (params[i]->isDiscrete()) << expected[i].name;

    for (int i = 6; i < 9; ++i)
        EXPECT_EQ (params[i]->getNumSteps(), 2) << expected[i].name;

    // Anything beyond the nine is the framework's own controller plumbing, never shown to users.
    for (int i = 9; i < params.size(); ++i)
        EXPECT_FALSE (params[i]->isAutomatable()) << params[i]->getName (100);
}

TEST (HostedPlugin, OffersBypassAsTheHostsBypassSwitch)
{
    auto plugin = pluginhost::load();
    ASSERT_NE (plugin, nullptr);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), juce::String ("Bypass"));
    EXPECT_EQ (bypass, plugin->getParameters()[8]);
}

TEST (HostedPlugin, HasOneUnnamedProgramAFiveSecondTailAndMidiInOnly)
{
    auto plugin = pluginhost::load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // A host reads the program list through the VST3 unit interface: one list, "Factory Presets",
    // with one unnamed program. With a single program there is no program-change parameter, so the
    // framework's own host wrapper reports no programs at all.
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;

    plugin->getExtensions (finder);
    auto* component = finder.component;
    ASSERT_NE (component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units), Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    EXPECT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) list.name)), juce::String ("Factory Presets"));
    EXPECT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    name[0] = 'x';
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (name[0], 0);
    units->release();

    EXPECT_EQ (plugin->getNumPrograms(), 0);

    plugin->prepareToPlay (48000.0, 512);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 5.0, 1.0e-3);
    plugin->releaseResources();

    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

TEST (HostedPlugin, AcceptsOnlyMatchingMonoOrStereoBuses)
{
    using Set = juce::AudioChannelSet;
    auto plugin = pluginhost::load();
    ASSERT_NE (plugin, nullptr);

    struct Case { const char* what; Set in, out; bool accepted; };
    const Case cases[] = {
        { "mono/mono",     Set::mono(),          Set::mono(),          true  },
        { "stereo/stereo", Set::stereo(),        Set::stereo(),        true  },
        { "mono/stereo",   Set::mono(),          Set::stereo(),        false },
        { "stereo/mono",   Set::stereo(),        Set::mono(),          false },
        { "5.1/5.1",       Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}
