#include <gtest/gtest.h>

#include "tests/host/AudioThreadCalls.h"
#include "tests/host/PluginHost.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

// The built bundle under a long, hostile session, as a host runs it: the audio thread processes
// blocks of every size with parameters automated on every block, noise, tones and silence, and
// storms of controller messages, while the message thread saves and restores the state (with
// controller bindings and preset identities of every kind) and runs the plug-in's timers; between
// runs the host releases and prepares again at another sample rate.
namespace
{
    using pluginhost::hostState;
    using pluginhost::pluginDocument;
    using pluginhost::wrapForHost;

    // How far an output can be from zero. The dry part is the sum of the inputs (two here, each
    // within -1..1). Each delay line's output, before its level compensation, is the drive curve
    // ((tanh (g h + 0.6) - tanh 0.6) / (1 - tanh (0.6)^2)) / g with g >= 1, which stays within
    // (1 + tanh 0.6) / (1 - tanh (0.6)^2), less its own DC-blocked copy (twice that at most), then
    // low-passed (no gain); the level compensation multiplies it by at most 16, and an output mixes
    // both lines at a wet level of at most 1.
    constexpr double inputLimit = 1.0;
    constexpr double tanhBias = 0.5370495669980353;   // tanh (0.6)
    constexpr double driveLimit = (1.0 + tanhBias) / (1.0 - tanhBias * tanhBias);
    constexpr double lineLimit = 16.0 * 2.0 * driveLimit;
    constexpr double outputBound = 2.0 * inputLimit + 2.0 * lineLimit;   // about 140.3

    constexpr int numParameters = 9;
    const char* const learnIds[] = { "time", "repeats", "mix", "fall", "wobble", "drive" };

    // Controller numbers the storms use; most can be bound by the states below.
    const int stormControllers[] = { 0, 1, 7, 11, 21, 64, 74, 120, 127 };

    double audioSecondsWanted()
    {
        return juce::SystemStats::getEnvironmentVariable ("BRINEFALL_STRESS_SECONDS", "600").getDoubleValue();
    }

    juce::File pluginBinary()
    {
        return pluginhost::bundle().getChildFile ("Contents/x86_64-linux/Brinefall.so");
    }

    juce::Array<juce::File> productFolders()
    {
        const juce::File root (BRINEFALL_SOURCE_DIR);
        return { root.getChildFile ("engine"), root.getChildFile ("presets"), root.getChildFile ("editor"),
                 root.getChildFile ("update"), root.getChildFile ("plugin") };
    }

    // What a state means: the values (switches as on or off: host automation may leave a switch
    // at any value, which a restore then snaps), the bindings and the preset's identity.
    juce::StringArray meaningOf (const juce::XmlElement& document)
    {
        juce::StringArray meaning;
        meaning.add (document.getStringAttribute ("presetName") + "|" + document.getStringAttribute ("presetIsUser"));

        for (auto* param : document.getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            const auto value = param->getDoubleAttribute ("value");
            const bool isSwitch = id == "stereo" || id == "sync" || id == "bypass";
            meaning.add (id + "=" + (isSwitch ? juce::String (value > 0.5 ? "on" : "off") : juce::String (value, 4)));
        }

        if (auto* learn = document.getChildByName ("MIDI_LEARN"))
            for (auto* id : learnIds)
                meaning.add (juce::String (id) + "->" + learn->getStringAttribute (id));

        meaning.sort (false);
        return meaning;
    }

    // States to restore while audio runs: random values, bindings that share numbers with the
    // storms (one number in several slots too), and factory, user, missing and no presets.
    std::vector<juce::MemoryBlock> statesToRestore (const juce::XmlElement& fresh, juce::Random& rng)
    {
        const char* const names[] = { "Riptide", "Harbour Fog", "Lost Buoy", "", "Lighthouse", "riptide" };
        const bool isUser[] = { false, true, true, false, false, false };
        std::vector<juce::MemoryBlock> states;

        for (int i = 0; i < 24; ++i)
        {
            juce::XmlElement xml (fresh);

            for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
                param->setAttribute ("value", rng.nextInt (101) / 100.0);

            const auto which = (size_t) i % std::size (names);

            if (juce::String (names[which]).isEmpty())
                xml.removeAttribute ("presetName");
            else
                xml.setAttribute ("presetName", names[which]);

            xml.setAttribute ("presetIsUser", isUser[which] ? "1" : "0");

            if (auto* learn = xml.getChildByName ("MIDI_LEARN"))
                for (auto* id : learnIds)
                    learn->setAttribute (id, rng.nextInt (3) == 0 ? -1 : stormControllers[rng.nextInt ((int) std::size (stormControllers))]);

            states.push_back (wrapForHost (xml));
        }

        return states;
    }

    struct AudioReport
    {
        juce::int64 samples = 0;
        int blocks = 0, emptyBlocks = 0, fullBlocks = 0, controllerMessages = 0;
        double largestOutput = 0.0;
        juce::String firstBadSample;
    };

    // One run of the audio thread between a prepare and a release.
    void runAudio (juce::AudioPluginInstance& plugin, int preparedBlock, juce::int64 samplesWanted,
                   juce::int64 seed, AudioReport& report)
    {
        juce::Random rng (seed);
        juce::AudioBuffer<float> storage (2, preparedBlock);
        juce::MidiBuffer midi;
        auto& parameters = plugin.getParameters();

        int signalKind = 0;
        float phase = 0.0f, step = 0.01f, level = 0.5f;

        while (report.samples < samplesWanted)
        {
            // Mostly varied sizes, some empty, some at the prepared maximum. Never more: a VST3 host
            // promises the largest block when it prepares, and the framework's VST3 client copies
            // the input into buffers of that size. Longer blocks than prepared reach the processor
            // directly in the engine's own tests.
            const auto pick = rng.nextInt (100);
            const int n = pick < 4 ? 0 : (pick < 14 ? preparedBlock : 1 + rng.nextInt (preparedBlock));
            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, n);

            // Automation on every block: one to three parameters, switches included.
            for (int k = 0, count = 1 + rng.nextInt (3); k < count; ++k)
                parameters[rng.nextInt (numParameters)]->setValue (rng.nextFloat());

            if (rng.nextInt (40) == 0)
            {
                signalKind = rng.nextInt (4);
                step = 0.001f + rng.nextFloat() * 0.3f;
                level = rng.nextFloat();
            }

            for (int i = 0; i < n; ++i)
            {
                float value = 0.0f;

                switch (signalKind)
                {
                    case 0:  value = 0.0f; break;
                    case 1:  value = level * (2.0f * rng.nextFloat() - 1.0f); break;
                    case 2:  value = level * std::sin (phase += step); break;
                    default: value = (i % 97) == 0 ? 1.0f : 0.0f; break;   // clicks at full scale
                }

                block.setSample (0, i, value);
                block.setSample (1, i, signalKind == 2 ? -value : value);
            }

            phase = std::fmod (phase, 6.2831855f);

            // Controller storms now and then, notes and pitch bends among them.
            if (rng.nextInt (5) == 0)
            {
                const int count = 1 + rng.nextInt (96);

                for (int e = 0; e < count; ++e)
                {
                    const int position = n > 0 ? rng.nextInt (n) : 0;
                    const int channel = 1 + rng.nextInt (16);

                    if (e % 17 == 16)
                        midi.addEvent (juce::MidiMessage::noteOn (channel, rng.nextInt (128), (juce::uint8) rng.nextInt (128)), position);
                    else if (e % 23 == 22)
                        midi.addEvent (juce::MidiMessage::pitchWheel (channel, rng.nextInt (16384)), position);
                    else
                        midi.addEvent (juce::MidiMessage::controllerEvent (channel,
                                                                           rng.nextBool() ? stormControllers[rng.nextInt ((int) std::size (stormControllers))]
                                                                                          : rng.nextInt (128),
                                                                           rng.nextInt (128)), position);
                }

                report.controllerMessages += count;
            }

            {
                const audiothreadcalls::Window window;
                plugin.processBlock (block, midi);
            }

            midi.clear();

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const auto y = (double) block.getSample (ch, i);

                    if (! std::isfinite (y) || std::abs (y) > outputBound)
                    {
                        if (report.firstBadSample.isEmpty())
                            report.firstBadSample << "sample " << (report.samples + i) << " of channel " << ch << ": " << y;
                    }
                    else
                    {
                        report.largestOutput = std::max (report.largestOutput, std::abs (y));
                    }
                }

            report.samples += n;
            ++report.blocks;
            report.emptyBlocks += n == 0 ? 1 : 0;
            report.fullBlocks += n == preparedBlock ? 1 : 0;
        }
    }

    class HostedStress : public ::testing::Test
    {
    protected:
        void SetUp() override    { clean(); }
        void TearDown() override { clean(); }

        static juce::File presetFolder()
        {
            return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Korvane Audio/Brinefall/Presets");
        }

        static void clean()
        {
            ASSERT_TRUE (presetFolder().isAChildOf (testsupport::temporaryHome()));
            presetFolder().getParentDirectory().getParentDirectory().deleteRecursively();
        }
    };
}

TEST_F (HostedStress, LongSessionStaysFiniteAndBoundedTakesNoHeapOrLockInTheProductAndRoundTrips)
{
    ASSERT_TRUE (presetFolder().createDirectory());
    ASSERT_TRUE (presetFolder().getChildFile ("Harbour Fog.brfp").replaceWithText ("<BRINEFALL_PRESET time=\"0.9\" repeats=\"1\" fall=\"1\"/>"));

    auto plugin = pluginhost::load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    juce::Random rng (20261216);
    const auto fresh = pluginDocument (hostState (*plugin));
    ASSERT_NE (fresh, nullptr);
    const auto states = statesToRestore (*fresh, rng);

    struct Run { double rate; int preparedBlock; };
    const Run runs[] = {
        { 22050.0, 4096 }, { 44100.0, 512 }, { 48000.0, 64 }, { 88200.0, 1024 }, { 96000.0, 4096 },
        { 176400.0, 256 }, { 192000.0, 2048 }, { 32000.0, 32 }, { 44100.0, 4096 }, { 192000.0, 4096 },
    };

    const auto secondsPerRun = audioSecondsWanted() / (double) std::size (runs);
    double audioSeconds = 0.0;
    int restores = 0, saves = 0;
    AudioReport total;
    std::map<juce::String, int> calls;   // "side heap|lock where" -> count
    int countedCalls = 0, productCalls = 0;

    for (size_t r = 0; r < std::size (runs); ++r)
    {
        const auto& run = runs[r];
        SCOPED_TRACE (testing::Message() << run.rate << " Hz, prepared for " << run.preparedBlock);

        plugin->prepareToPlay (run.rate, run.preparedBlock);

        AudioReport report;
        std::atomic<bool> done { false };
        const auto samplesWanted = (juce::int64) (secondsPerRun * run.rate);

        std::thread audio ([&]
        {
            runAudio (*plugin, run.preparedBlock, samplesWanted, (juce::int64) r * 7919 + 1, report);
            done = true;
        });

        // The message thread meanwhile: saves, restores and the plug-in's timers.
        for (int i = 0; ! done; ++i)
        {
            const auto saved = hostState (*plugin);
            ++saves;
            EXPECT_NE (pluginDocument (saved), nullptr);

            if (i % 3 == 0)
            {
                const auto& state = states[(size_t) rng.nextInt ((int) states.size())];
                plugin->setStateInformation (state.getData(), (int) state.getSize());
                ++restores;
            }
            else if (i % 3 == 1)
            {
                plugin->setStateInformation (saved.getData(), (int) saved.getSize());
                ++restores;
            }

            testsupport::pumpMessages (3);
        }

        audio.join();
        plugin->releaseResources();

        const auto taken = audiothreadcalls::take (pluginBinary(), productFolders());
        countedCalls += taken.total;

        for (const auto& call : taken.calls)
        {
            const auto key = juce::String (call.fromProduct ? "PRODUCT " : "")
                           + (call.side == audiothreadcalls::Side::plugin ? "plug-in client " : call.side == audiothreadcalls::Side::host ? "host " : "other ")
                           + (call.heap ? "heap: " : "lock: ") + call.where;
            calls[key] += call.count;
            productCalls += call.fromProduct ? call.count : 0;
        }

        EXPECT_TRUE (report.firstBadSample.isEmpty()) << report.firstBadSample;

        audioSeconds += (double) report.samples / run.rate;
        total.samples += report.samples;
        total.blocks += report.blocks;
        total.emptyBlocks += report.emptyBlocks;
        total.fullBlocks += report.fullBlocks;
        total.controllerMessages += report.controllerMessages;
        total.largestOutput = std::max (total.largestOutput, report.largestOutput);
    }

    std::cout << "audio: " << audioSeconds << " s in " << total.blocks << " blocks (" << total.emptyBlocks << " empty, "
              << total.fullBlocks << " at the prepared size), " << total.samples << " samples per channel, "
              << total.controllerMessages << " MIDI messages; " << saves << " saves and " << restores
              << " restores; largest output " << total.largestOutput << " (bound " << outputBound << ")" << std::endl;

    EXPECT_GE (audioSeconds, audioSecondsWanted() * 0.999);

    // Of the audio thread's heap and lock calls inside the host's block processing, none may come
    // from the product's own code. The framework's VST3 hosting (this harness) and its VST3 client
    // (inside the bundle) make calls of their own on every block; they are listed by where they
    // are made.
    if (audiothreadcalls::available())
    {
        std::cout << countedCalls << " heap or lock calls on the audio thread inside block processing, "
                  << productCalls << " of them from the product's code" << std::endl;

        for (const auto& [where, count] : calls)
            std::cout << "  " << count << " x " << where << std::endl;

        EXPECT_EQ (productCalls, 0);
    }
    else
    {
        std::cout << "heap and lock calls are not counted in this build" << std::endl;
    }

    // The state the session ended with saves, restores into a fresh instance and saves the same.
    const auto last = hostState (*plugin);
    auto second = pluginhost::load (48000.0, 512);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (last.getData(), (int) last.getSize());

    const auto lastDocument = pluginDocument (last);
    const auto againDocument = pluginDocument (hostState (*second));
    ASSERT_NE (lastDocument, nullptr);
    ASSERT_NE (againDocument, nullptr);
    EXPECT_EQ (meaningOf (*lastDocument), meaningOf (*againDocument))
        << lastDocument->toString().toStdString() << "\n" << againDocument->toString().toStdString();

    // Once restored, a state saves to exactly itself.
    const auto again = hostState (*second);
    auto third = pluginhost::load (48000.0, 512);
    ASSERT_NE (third, nullptr);
    third->setStateInformation (again.getData(), (int) again.getSize());
    const auto thirdDocument = pluginDocument (hostState (*third));
    ASSERT_NE (thirdDocument, nullptr);
    EXPECT_TRUE (againDocument->isEquivalentTo (thirdDocument.get(), false));

}
