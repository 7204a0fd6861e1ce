#pragma once

#include "engine/DropwakeProcessor.h"
#include "tests/support/TestEnvironment.h"

#include <functional>
#include <vector>

// Small helpers shared by the engine tests: blocks with MIDI, the message loop, host notifications.
namespace enginetest
{
    inline juce::MidiMessage controller (int channel, int number, int value)
    {
        return juce::MidiMessage::controllerEvent (channel, number, value);
    }

    // Runs one block through the processor with the given MIDI messages and returns what is left in
    // the MIDI buffer afterwards.
    inline juce::MidiBuffer processWithMidi (DropwakeProcessor& processor,
                                             const std::vector<juce::MidiMessage>& messages,
                                             int numChannels = 2,
                                             int numSamples = 64)
    {
        juce::AudioBuffer<float> audio (numChannels, numSamples);
        audio.clear();

        juce::MidiBuffer midi;
        int position = 0;

        for (const auto& m : messages)
            midi.addEvent (m, position++);

        processor.processBlock (audio, midi);
        return midi;
    }

    // Runs the message loop until the condition holds or the time is up; true when it held.
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
    {
        return testsupport::pumpUntil (condition, timeoutMs);
    }

    // True once the processor's timer has taken every waiting controller value.
    inline bool nothingPending (const DropwakeProcessor& processor)
    {
        for (const auto& p : processor.pendingCC)
            if (p.load() >= 0.0f)
                return false;

        return true;
    }

    inline float raw (const DropwakeProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    // What a host hears of parameter changes and change gestures, by parameter index.
    struct HostRecorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            changed.push_back (index);
            values.push_back (value);
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }

        std::vector<int> changed, begun, ended;
        std::vector<float> values;
    };

    // Parameter indices in layout order.
    enum ParameterIndex { timeIndex, repeatsIndex, fallIndex, mixIndex, wobbleIndex, driveIndex, stereoIndex, syncIndex, bypassIndex };
}
