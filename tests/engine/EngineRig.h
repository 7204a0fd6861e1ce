#pragma once

#include "engine/DropwakeProcessor.h"

#include <cmath>
#include <optional>
#include <vector>

namespace enginetest
{
    using Signal = std::vector<float>;
    using Channels = std::vector<Signal>;

    // The real processor with the bus rule opened up, so the engine can be driven with channel
    // counts that a host would normally be refused (1 in / 2 out, more outputs, no input).
    class AnyLayoutProcessor : public DropwakeProcessor
    {
    public:
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

        // Tests seed the wander's random source to repeat a render exactly.
        using DropwakeProcessor::setRandomSeed;
    };

    // A play head that reports a fixed tempo, no tempo, or no position at all.
    class TestPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};

            PositionInfo info;

            if (bpm.has_value())
                info.setBpm (*bpm);

            return info;
        }

        std::optional<double> bpm;
        bool hasPosition = true;
    };

    inline juce::AudioChannelSet channelSetFor (int channels)
    {
        switch (channels)
        {
            case 0:  return juce::AudioChannelSet::disabled();
            case 1:  return juce::AudioChannelSet::mono();
            case 2:  return juce::AudioChannelSet::stereo();
            default: return juce::AudioChannelSet::discreteChannels (channels);
        }
    }

    // One processor with a chosen channel layout, driven block by block.
    class EngineRig
    {
    public:
        explicit EngineRig (int inputs = 2, int outputs = 2)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (channelSetFor (inputs));
            layout.outputBuses.add (channelSetFor (outputs));
            processor.setBusesLayout (layout);
        }

        void set (const char* id, float value)
        {
            processor.parameters.getParameter (id)->setValueNotifyingHost (value);
        }

        // A sound with no random part: no wobble and no pitch fall, so every run is the same
        // whatever the processor's random seed.
        void setSteady (float time, float repeats, float mix)
        {
            set ("time", time);
            set ("repeats", repeats);
            set ("mix", mix);
            set ("fall", 0.0f);
            set ("wobble", 0.0f);
        }

        void prepare (double rate, int maxBlock = 512)
        {
            processor.setRateAndBufferSizeDetails (rate, maxBlock);
            processor.prepareToPlay (rate, maxBlock);
        }

        int numChannels() const
        {
            return juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        }

        // Runs the input through the processor in blocks and returns every buffer channel
        // afterwards. Channels beyond the given input start each block filled with `fill`, so
        // clearing and copying show.
        Channels run (const Channels& input, int blockSize = 256, float fill = 0.0f, int lengthWithoutInput = 0)
        {
            const int channels = numChannels();
            const int length = input.empty() ? lengthWithoutInput : (int) input[0].size();
            Channels output ((size_t) channels, Signal ((size_t) length, 0.0f));

            juce::AudioBuffer<float> buffer (juce::jmax (1, channels), blockSize);
            juce::MidiBuffer midi;

            for (int start = 0; start < length; start += blockSize)
            {
                const int n = juce::jmin (blockSize, length - start);
                buffer.setSize (channels, n, false, false, true);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, ch < (int) input.size() ? input[(size_t) ch][(size_t) (start + i)] : fill);

                processor.processBlock (buffer, midi);

                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        output[(size_t) ch][(size_t) (start + i)] = buffer.getSample (ch, i);
            }

            return output;
        }

        int samples (double seconds) const { return (int) std::lround (seconds * processor.getSampleRate()); }

        AnyLayoutProcessor processor;
    };

    inline Signal silence (int length) { return Signal ((size_t) length, 0.0f); }

    inline Signal impulse (int length, float height = 0.5f, int at = 0)
    {
        auto s = silence (length);
        s[(size_t) at] = height;
        return s;
    }

    inline Signal sine (int length, double frequency, double rate, float amplitude, int from = 0, int to = -1)
    {
        auto s = silence (length);
        const int end = to < 0 ? length : to;

        for (int i = from; i < end; ++i)
            s[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (i - from) / rate);

        return s;
    }

    inline Signal noise (int length, float amplitude, juce::int64 seed)
    {
        juce::Random r (seed);
        Signal s ((size_t) length);

        for (auto& v : s)
            v = amplitude * (2.0f * r.nextFloat() - 1.0f);

        return s;
    }

    inline int argMaxAbs (const Signal& s, int from, int to)
    {
        int best = from;

        for (int i = from; i < to; ++i)
            if (std::abs (s[(size_t) i]) > std::abs (s[(size_t) best]))
                best = i;

        return best;
    }

    inline double energy (const Signal& s, int from, int to)
    {
        double sum = 0.0;

        for (int i = juce::jmax (0, from); i < juce::jmin ((int) s.size(), to); ++i)
            sum += (double) s[(size_t) i] * s[(size_t) i];

        return sum;
    }

    inline float peakAbs (const Signal& s, int from, int to)
    {
        float peak = 0.0f;

        for (int i = juce::jmax (0, from); i < juce::jmin ((int) s.size(), to); ++i)
            peak = juce::jmax (peak, std::abs (s[(size_t) i]));

        return peak;
    }
}
