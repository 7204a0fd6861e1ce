#include <gtest/gtest.h>

#include "tests/host/PluginHost.h"

#include <cmath>
#include <functional>
#include <map>

// The start of playback as a DAW drives it: the host prepares the plug-in and only then hands it
// the project's values (a restored state, the parameters of the first block) and, through VST3,
// its tempo, which comes with the first block; sound enters at once. What is set before the first
// sound must be in place when it enters: the repeats of an impulse come where an instance prepared
// at those values puts them, and the levels are those values' from the first sample. Once sound has
// entered, a change glides as it always has. Heard wrong: a reopened project or a fresh render whose
// first repeats come early and bent in pitch while the delay glides to the set length, a dry signal
// that fades out, or a bypassed project that leaks a repeat.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr double hostBpm = 100.0;

    using Values = std::map<juce::String, float>;
    using Channels = std::vector<std::vector<float>>;

    // Values a host may set; those left out keep what the instance has.
    Values with (Values values, const Values& more)
    {
        for (const auto& [id, value] : more)
            values[id] = value;

        return values;
    }

    // Nothing random is heard with Fall and Wobble at 0, so two instances at the same values render
    // the same sound.
    const Values clean { { "mix", 1.0f }, { "fall", 0.0f }, { "wobble", 0.0f }, { "stereo", 0.0f } };

    double freeDelay (float time) { return 0.040 * std::pow (22.5, (double) time) * rate; }

    struct HostClock : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples (0);
            info.setBpm (hostBpm);
            return info;
        }
    };

    // The host's state for the instance with the given values in place of its own.
    juce::MemoryBlock stateWith (juce::AudioPluginInstance& plugin, const Values& values)
    {
        auto document = pluginhost::pluginDocument (pluginhost::hostState (plugin));

        if (document == nullptr)
        {
            ADD_FAILURE() << "the instance saved no state";
            return {};
        }

        for (auto* param : document->getChildWithTagNameIterator ("PARAM"))
        {
            const auto found = values.find (param->getStringAttribute ("id"));

            if (found != values.end())
                param->setAttribute ("value", found->second);
        }

        return pluginhost::wrapForHost (*document);
    }

    void restore (juce::AudioPluginInstance& plugin, const Values& values)
    {
        const auto state = stateWith (plugin, values);
        plugin.setStateInformation (state.getData(), (int) state.getSize());
    }

    // Host parameters reach the plug-in with the next block.
    void setParameters (juce::AudioPluginInstance& plugin, const Values& values)
    {
        // The host shows each parameter under its identifier capitalised.
        for (auto* p : plugin.getParameters())
        {
            const auto found = values.find (p->getName (100).toLowerCase());

            if (found != values.end())
                p->setValueNotifyingHost (found->second);
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> loadWithClock (juce::AudioPlayHead& clock)
    {
        auto plugin = pluginhost::load (rate, block);

        if (plugin != nullptr)
            plugin->setPlayHead (&clock);

        return plugin;
    }

    void playSilence (juce::AudioPluginInstance& plugin, int blocks)
    {
        juce::AudioBuffer<float> audio (2, block);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            audio.clear();
            plugin.processBlock (audio, midi);
        }
    }

    // Plays at least `length` samples from an impulse of 0.5 at the first sample of the first block,
    // calling `afterBlock` with each block's number once that block has been played.
    Channels playImpulse (juce::AudioPluginInstance& plugin, int length,
                          const std::function<void (int)>& afterBlock = {})
    {
        Channels out (2);
        juce::AudioBuffer<float> audio (2, block);
        juce::MidiBuffer midi;

        for (int b = 0; b * block < length; ++b)
        {
            audio.clear();

            if (b == 0)
                audio.setSample (0, 0, 0.5f);

            plugin.processBlock (audio, midi);

            for (int ch = 0; ch < 2; ++ch)
                out[(size_t) ch].insert (out[(size_t) ch].end(), audio.getReadPointer (ch), audio.getReadPointer (ch) + block);

            if (afterBlock)
                afterBlock (b);
        }

        return out;
    }

    // Where the energy of the k-th repeat lies, in samples after the impulse: the centroid of the
    // squared output within half a delay either side of k delays. It resolves a fraction of a
    // sample; -1 when there is nothing there.
    double repeatPosition (const std::vector<float>& s, double delay, int k)
    {
        const int from = (int) ((k - 0.5) * delay), to = juce::jmin ((int) s.size(), (int) ((k + 0.5) * delay));
        double sum = 0.0, weighted = 0.0;

        for (int i = from; i < to; ++i)
        {
            const double e = (double) s[(size_t) i] * s[(size_t) i];
            sum += e;
            weighted += e * i;
        }

        return sum > 0.0 ? weighted / sum : -1.0;
    }

    // An instance prepared with every value in place, the tempo included: a VST3 host tells the
    // tempo only with a block, so it plays one, and the new preparation keeps the tempo it heard.
    Channels preparedRender (const Values& values, int length)
    {
        HostClock clock;
        auto plugin = loadWithClock (clock);

        if (plugin == nullptr)
            return {};

        restore (*plugin, values);
        plugin->prepareToPlay (rate, block);
        playSilence (*plugin, 1);
        plugin->releaseResources();
        plugin->prepareToPlay (rate, block);

        auto out = playImpulse (*plugin, length);
        plugin->releaseResources();
        return out;
    }
}

TEST (HostedStart, WhatTheHostSetsBeforeTheFirstSoundIsInPlaceWhenItEntersAndLaterChangesGlide)
{
    enum class Arrival
    {
        restoredState,          // restored after the preparation
        parameters,             // set as host parameters, so they come with the first block
        silenceThenState,       // silent blocks, then restored
        hostTempo,              // nothing but the tempo, which comes with the first block
        parametersAfterSound,   // set as host parameters once the impulse's block has been played
    };

    struct Case
    {
        const char* what;
        Values prepared;   // in place when the host prepares; none: a new instance's defaults
        Values set;        // the values the host sets afterwards (a restored state: all of them)
        Arrival arrival;
        double delay;      // samples, at the values set
    };

    const auto dottedEighth = 0.75 * 60.0 / hostBpm * rate;

    const Case cases[] = {
        { "a project's state restored after the preparation",
          {}, with (clean, { { "time", 0.7f } }), Arrival::restoredState, freeDelay (0.7f) },
        { "Time set by the host at the first block",
          with (clean, { { "time", 0.45f } }), { { "time", 0.7f } }, Arrival::parameters, freeDelay (0.7f) },
        { "silent blocks, then a restored state",
          {}, with (clean, { { "time", 0.7f } }), Arrival::silenceThenState, freeDelay (0.7f) },
        { "a synced dotted eighth at the host's 100 BPM, heard with the first block",
          with (clean, { { "sync", 1.0f }, { "time", 0.54f } }), {}, Arrival::hostTempo, dottedEighth },
        { "the shortest delay, part wet and in mono, restored (the wet level and the width count)",
          {}, with (clean, { { "time", 0.0f }, { "mix", 0.25f } }), Arrival::restoredState, freeDelay (0.0f) },
        { "a bypassed project restored (no repeat may leak into it)",
          {}, with (clean, { { "time", 0.7f }, { "bypass", 1.0f } }), Arrival::restoredState, freeDelay (0.7f) },
        { "Time set once sound has entered: it glides",
          with (clean, { { "time", 0.45f } }), { { "time", 0.7f } }, Arrival::parametersAfterSound, freeDelay (0.7f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto values = with (c.prepared, c.set);
        const int length = (int) (3.5 * c.delay) + block;

        const auto expected = preparedRender (values, length);
        ASSERT_EQ (expected.size(), 2u);

        // The prepared instance puts the first repeat at the delay the values give, the synced one
        // at the host's tempo; the line filters hold its energy back by a little over 0.1 ms.
        const bool bypassed = values.count ("bypass") > 0 && values.at ("bypass") > 0.5f;

        if (! bypassed)
        {
            EXPECT_GT (repeatPosition (expected[0], c.delay, 1), c.delay);
            EXPECT_LT (repeatPosition (expected[0], c.delay, 1), c.delay + 0.00015 * rate);
        }

        HostClock clock;
        auto plugin = loadWithClock (clock);
        ASSERT_NE (plugin, nullptr);

        if (! c.prepared.empty())
            restore (*plugin, c.prepared);

        plugin->prepareToPlay (rate, block);

        switch (c.arrival)
        {
            case Arrival::restoredState:        restore (*plugin, values); break;
            case Arrival::parameters:           setParameters (*plugin, c.set); break;
            case Arrival::silenceThenState:     playSilence (*plugin, 40); restore (*plugin, values); break;
            case Arrival::hostTempo:            break;
            case Arrival::parametersAfterSound: break;
        }

        const auto out = playImpulse (*plugin, length, [&] (int b)
        {
            if (b == 0 && c.arrival == Arrival::parametersAfterSound)
                setParameters (*plugin, c.set);
        });

        for (int k = 1; k <= 3; ++k)
        {
            const double want = repeatPosition (expected[0], c.delay, k);
            const double got = repeatPosition (out[0], c.delay, k);

            if (c.arrival == Arrival::parametersAfterSound)
            {
                // Gliding from the impulse's delay toward the new one: each repeat comes thousands
                // of samples before the prepared instance's, yet later than the old delay put it.
                EXPECT_LT (got, want - 1000.0) << "repeat " << k;
                EXPECT_GT (got, k * freeDelay (0.45f) + 100.0) << "repeat " << k;
            }
            else if (bypassed)
            {
                EXPECT_EQ (want, -1.0) << "repeat " << k;
                EXPECT_EQ (got, -1.0) << "repeat " << k;
            }
            else
            {
                ASSERT_GT (want, 0.0) << "repeat " << k;
                EXPECT_NEAR (got, want, 0.05) << "repeat " << k;
            }
        }

        if (c.arrival != Arrival::parametersAfterSound)
        {
            // Everything else as prepared too: the dry and wet levels, the width and the enable.
            // After silent blocks the read positions may round a little differently, hence the
            // margin.
            float peak = 0.0f, deviation = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < out[(size_t) ch].size(); ++i)
                {
                    peak = juce::jmax (peak, std::abs (expected[(size_t) ch][i]));
                    deviation = juce::jmax (deviation, std::abs (out[(size_t) ch][i] - expected[(size_t) ch][i]));
                }

            EXPECT_LE (deviation, 1.0e-6f * peak);
        }
        else
        {
            // The glide arrives: an impulse once it has run its course comes where the prepared
            // instance puts it. From 7795 to 16975 samples the glide comes within 0.001 samples in
            // 0.25 s x ln (9180 / 0.001), 4.0 s.
            playSilence (*plugin, (int) std::ceil (4.1 * rate / block));
            const auto settled = playImpulse (*plugin, length);

            for (int k = 1; k <= 3; ++k)
                EXPECT_NEAR (repeatPosition (settled[0], c.delay, k), repeatPosition (expected[0], c.delay, k), 0.05)
                    << "after the glide, repeat " << k;
        }

        plugin->releaseResources();
    }
}
