/*
 * Loads the built VST3 bundle through pluginhost and checks what a host sees of it: its
 * description, its nine parameters and their defaults, the bypass switch, the program list, tail
 * length and MIDI flags, the bus layouts it accepts, and the timing of an impulse's repeats
 * rendered through processBlock. Each test loads an instance of its own.
 */
#include <gtest/gtest.h>

#include "tests/host/PluginHost.h"

#include <cmath>

// Only the SDK's interface declarations are wanted, for IComponent and IUnitInfo below.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

TEST (HostedPlugin, DescribesItselfAsTheDelayEffect)
{
    const auto d = pluginhost::describe();

    EXPECT_EQ (d.pluginFormatName, juce::String ("VST3"));
    EXPECT_EQ (d.fileOrIdentifier, pluginhost::bundle().getFullPathName());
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
    // At least nine, because the framework may append parameters of its own after them.
    ASSERT_GE (params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (params[i]->getName (100), juce::String (expected[i].name));
        EXPECT_NEAR (params[i]->getDefaultValue(), expected[i].defaultValue, 1.0e-6);
        // A fresh instance holds its defaults as its current values.
        EXPECT_NEAR (params[i]->getValue(), expected[i].defaultValue, 1.0e-6);
        EXPECT_TRUE (params[i]->isAutomatable());
    }

    // The switches are two-state to the host; the knobs are continuous.
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE (params[i]->isDiscrete()) << expected[i].name;

    // Indices 6 to 8 are Stereo, Sync and Bypass.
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
    // The host's bypass switch is the ninth parameter itself, not a separate one.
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
        // Keeps the raw component pointer the visitor is handed; it is used only while plugin
        // lives.
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;

    plugin->getExtensions (finder);
    auto* component = finder.component;
    ASSERT_NE (component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    // queryInterface adds a reference to units, which is released after the checks.
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units), Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    EXPECT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    // The list name is a zero-terminated UTF-16 String128.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) list.name)), juce::String ("Factory Presets"));
    EXPECT_EQ (list.programCount, 1);

    Steinberg::Vst::String128 name {};
    // A non-zero first character shows that getProgramName really wrote an empty name.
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

// A short render, as a host plays a track: with Fall and Wobble off and Mix fully wet, set through
// the host's parameters, an impulse on the left input comes back first on the left at the default
// delay (Time 0.45: 162.4 ms, 7795 samples at 48 kHz) and one delay later on the right.
TEST (HostedPlugin, RendersTheRepeatsOfAnImpulseAtTheDefaultDelay)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto plugin = pluginhost::load (rate, block);
    ASSERT_NE (plugin, nullptr);

    // Parameters are found by name, so their order does not matter here.
    for (auto* p : plugin->getParameters())
    {
        const auto name = p->getName (100);
        if (name == "Fall" || name == "Wobble")
            p->setValueNotifyingHost (0.0f);
        else if (name == "Mix")
            p->setValueNotifyingHost (1.0f);
    }

    plugin->prepareToPlay (rate, block);

    // Time 0.45 gives 40 ms times 22.5 to the power 0.45, about 162.4 ms, which is 7795 samples at
    // 48 kHz; d is its whole-sample part.
    const double delay = 0.040 * std::pow (22.5, 0.45) * rate;
    const int d = (int) delay;
    const int settle = 8 * block;            // the settings reach the plug-in with its first block
    // Two and a half delays: 7795 gives 19487 samples, which is room for the right channel's
    // repeat near 15590.
    const int length = 2 * d + d / 2;
    std::vector<float> left, right;
    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;

    // Eight silent blocks come first; at starts at -4096, so it reaches 0 exactly, and the impulse
    // is sample 0 of the kept audio.
    for (int at = -settle; at < length; at += block)
    {
        audio.clear();
        if (at == 0)
            audio.setSample (0, 0, 1.0f);

        plugin->processBlock (audio, midi);

        if (at >= 0)
        {
            left.insert (left.end(), audio.getReadPointer (0), audio.getReadPointer (0) + block);
            right.insert (right.end(), audio.getReadPointer (1), audio.getReadPointer (1) + block);
        }
    }

    plugin->releaseResources();

    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "sample " << i;

    const auto loudestIn = [] (const std::vector<float>& s, int from, int to)
    {
        int best = from;
        for (int i = from; i < to; ++i)
            if (std::abs (s[(size_t) i]) > std::abs (s[(size_t) best]))
                best = i;
        return best;
    };

    // The first repeat is sought on the left between half a delay and one and a half delays,
    // samples 3897 to 11692.
    const int first = loudestIn (left, d / 2, d + d / 2);
    // The peak may land a few samples off the nominal delay, with more room allowed late than
    // early.
    EXPECT_GE (first, delay - 2.0);
    EXPECT_LE (first, delay + 6.0);
    EXPECT_GT (std::abs (left[(size_t) first]), 0.02f);
    // Up to one and a half delays, the right stays below 1% of that peak, so the first repeat is
    // on the left only.
    EXPECT_LT (std::abs (right[(size_t) loudestIn (right, 0, d + d / 2)]), 0.01f * std::abs (left[(size_t) first]));

    // The second repeat is sought on the right from one and a half delays to the end, and should
    // fall near twice the delay.
    const int second = loudestIn (right, d + d / 2, length);
    EXPECT_GE (second, 2.0 * delay - 4.0);
    EXPECT_LE (second, 2.0 * delay + 12.0);
    EXPECT_GT (std::abs (right[(size_t) second]), 0.01f);
}
