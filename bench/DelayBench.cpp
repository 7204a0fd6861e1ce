// Block processing speed in nanoseconds per stereo sample frame, next to two references measured
// in the same run: a plain stereo copy (the floor) and a modulated, saturated cross-fed stereo
// delay built from the framework's own delay line and oscillator. Every benchmark copies its input
// block into the work buffer first, so the copy is the part they all share.
//
// Run: build/bench/brinefall_bench [--benchmark_filter=...] [--benchmark_repetitions=N]. The last
// lines compare each configuration with the reference at the same rate and block size, taking the
// fastest repetition of each.

#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "engine/DropwakeProcessor.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 32, 256, 1024 };

    // Plucked notes: decaying noise bursts twice a second, so the envelope, the pitch fall with its
    // restarts and the wobble all do their work.
    class Input
    {
    public:
        explicit Input (double rate)
            : length ((int) (rate * 4.0)), samples (2, length)
        {
            juce::Random random (1234);
            const int spacing = (int) (rate * 0.5);
            const double decay = std::exp (-1.0 / (0.15 * rate));

            for (int ch = 0; ch < 2; ++ch)
            {
                double level = 0.0;

                for (int i = 0; i < length; ++i)
                {
                    level = (i % spacing == 0) ? 0.6 : level * decay;
                    samples.setSample (ch, i, (float) level * (2.0f * random.nextFloat() - 1.0f));
                }
            }
        }

        // Copies the next block of the looping input into the work buffer.
        void next (juce::AudioBuffer<float>& work)
        {
            const int n = work.getNumSamples();

            if (position + n > length)
                position = 0;

            for (int ch = 0; ch < 2; ++ch)
                work.copyFrom (ch, 0, samples, ch, position, n);

            position += n;
        }

    private:
        int length;
        juce::AudioBuffer<float> samples;
        int position = 0;
    };

    // The reference: two cross-fed lines read with third-order Lagrange interpolation at a delay
    // that a sine oscillator modulates, each write soft-limited with tanh.
    class ReferenceDelay
    {
    public:
        explicit ReferenceDelay (double rate, int blockSize)
            : line ((int) (rate * 4.0) + 8)
        {
            line.prepare ({ rate, (juce::uint32) blockSize, 2 });
            lfo.initialise ([] (float x) { return std::sin (x); });
            lfo.prepare ({ rate, (juce::uint32) blockSize, 1 });
            lfo.setFrequency (5.0f, true);
            baseDelay = 0.1624f * (float) rate;
            depth = 0.0014f * (float) rate;
        }

        void process (juce::AudioBuffer<float>& buffer) noexcept
        {
            auto* left = buffer.getWritePointer (0);
            auto* right = buffer.getWritePointer (1);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float x = left[i] + right[i];
                const float delay = baseDelay + depth * (lfo.processSample (0.0f) + 1.0f);
                const float y0 = line.popSample (0, delay);
                const float y1 = line.popSample (1, delay);
                line.pushSample (0, std::tanh ((x + feedback * y1) * 1.2f) / 1.2f);
                line.pushSample (1, std::tanh ((feedback * y0) * 1.2f) / 1.2f);
                left[i] = x + y0;
                right[i] = x + y1;
            }
        }

    private:
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> line;
        juce::dsp::Oscillator<float> lfo;
        float baseDelay = 0.0f, depth = 0.0f, feedback = 0.4f * 0.92f;
    };

    // The processor with its random source seeded, so that the moving configuration does the same
    // work in every run.
    class SeededProcessor : public DropwakeProcessor
    {
    public:
        SeededProcessor() { setRandomSeed (1); }
    };

    void setFrameCounters (benchmark::State& state, int blockSize, double rate)
    {
        const auto frames = (double) state.iterations() * blockSize;
        state.SetItemsProcessed ((int64_t) frames);
        // Seconds per frame, shown with an SI prefix (n for nanoseconds).
        state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["x_realtime"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
    }

    void copyOnly (benchmark::State& state)
    {
        const double rate = (double) state.range (0);
        const int blockSize = (int) state.range (1);
        Input input (rate);
        juce::AudioBuffer<float> work (2, blockSize);

        for (auto _ : state)
        {
            input.next (work);
            benchmark::DoNotOptimize (work.getWritePointer (0));
            benchmark::ClobberMemory();
        }

        setFrameCounters (state, blockSize, rate);
    }

    void reference (benchmark::State& state)
    {
        const double rate = (double) state.range (0);
        const int blockSize = (int) state.range (1);
        Input input (rate);
        juce::AudioBuffer<float> work (2, blockSize);
        ReferenceDelay delay (rate, blockSize);

        for (auto _ : state)
        {
            input.next (work);
            delay.process (work);
            benchmark::DoNotOptimize (work.getWritePointer (0));
            benchmark::ClobberMemory();
        }

        setFrameCounters (state, blockSize, rate);
    }

    void processor (benchmark::State& state)
    {
        const double rate = (double) state.range (0);
        const int blockSize = (int) state.range (1);
        const float motion = (float) state.range (2);

        Input input (rate);
        juce::AudioBuffer<float> work (2, blockSize);
        juce::MidiBuffer midi;

        auto dropwake = std::make_unique<SeededProcessor>();
        dropwake->parameters.getParameter ("wobble")->setValueNotifyingHost (motion);
        dropwake->parameters.getParameter ("fall")->setValueNotifyingHost (motion);
        dropwake->parameters.getParameter ("repeats")->setValueNotifyingHost (0.6f);
        dropwake->setRateAndBufferSizeDetails (rate, blockSize);
        dropwake->prepareToPlay (rate, blockSize);

        for (auto _ : state)
        {
            input.next (work);
            dropwake->processBlock (work, midi);
            benchmark::DoNotOptimize (work.getWritePointer (0));
            benchmark::ClobberMemory();
        }

        setFrameCounters (state, blockSize, rate);
    }

    void allArguments (benchmark::internal::Benchmark* b, bool withMotion)
    {
        for (auto rate : rates)
            for (auto blockSize : blockSizes)
            {
                if (withMotion)
                {
                    b->Args ({ (int64_t) rate, blockSize, 0 });
                    b->Args ({ (int64_t) rate, blockSize, 1 });
                }
                else
                {
                    b->Args ({ (int64_t) rate, blockSize });
                }
            }
    }

    // Collects the nanoseconds per frame of every run, for the comparison at the end.
    class SummaryReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
            {
                if (run.error_occurred || run.run_type != Run::RT_Iteration)
                    continue;

                const auto counter = run.counters.find ("per_frame");

                if (counter == run.counters.end())
                    continue;

                // With repetitions, the fastest one: the least disturbed by other work on the machine.
                const auto name = run.benchmark_name();
                const auto found = nsPerFrame.find (name);

                const double ns = counter->second.value * 1.0e9;

                if (found == nsPerFrame.end() || ns < found->second)
                    nsPerFrame[name] = ns;
            }
        }

        void printSummary() const
        {
            std::printf ("\nns per stereo frame; ratio = processor / reference; real time = audio seconds per CPU second\n");
            std::printf ("%-8s %6s %8s %10s %10s %8s %10s %8s %10s\n",
                         "rate", "block", "copy", "reference", "still", "ratio", "moving", "ratio", "real time");

            for (auto rate : rates)
                for (auto blockSize : blockSizes)
                {
                    const auto key = "/" + std::to_string ((int64_t) rate) + "/" + std::to_string (blockSize);
                    const double copy = find ("copyOnly" + key);
                    const double ref = find ("reference" + key);
                    const double still = find ("processor" + key + "/0");
                    const double moving = find ("processor" + key + "/1");

                    if (ref <= 0.0 || still <= 0.0 || moving <= 0.0)
                        continue;

                    const double slowest = juce::jmax (still, moving);
                    std::printf ("%-8.0f %6d %8.2f %10.2f %10.2f %8.2f %10.2f %8.2f %9.0fx\n",
                                 rate, blockSize, copy, ref, still, still / ref, moving, moving / ref,
                                 1.0e9 / (slowest * rate));
                }
        }

    private:
        double find (const std::string& name) const
        {
            const auto it = nsPerFrame.find (name);
            return it != nsPerFrame.end() ? it->second : 0.0;
        }

        std::map<std::string, double> nsPerFrame;
    };
}

BENCHMARK (copyOnly)->Apply ([] (auto* b) { allArguments (b, false); });
BENCHMARK (reference)->Apply ([] (auto* b) { allArguments (b, false); });
BENCHMARK (processor)->Apply ([] (auto* b) { allArguments (b, true); });

int main (int argc, char** argv)
{
    // The processor's parameter tree and timers expect the framework to be running.
    juce::ScopedJuceInitialiser_GUI framework;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
