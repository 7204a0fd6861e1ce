// The readers of files and states from outside, on the largest and the most costly texts they
// still take: how long a restore, a preset read and a cache read can take at their bounds.

#include <benchmark/benchmark.h>

#include "engine/DropwakeProcessor.h"
#include "presets/XmlText.h"
#include "update/UpdateChecker.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TestEnvironment.h"

namespace
{
    constexpr size_t stateBound = 64 * 1024;

    juce::String savedText()
    {
        DropwakeProcessor p;
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8);
    }

    // The saved state with more inside its root, filled up to the state's bound with the given
    // piece (and nothing where the piece is empty).
    juce::MemoryBlock stateFilledWith (const juce::String& before, const juce::String& piece, const juce::String& after)
    {
        const auto text = savedText();
        const auto at = text.indexOf ("<PARAM ");
        juce::MemoryOutputStream inside;
        inside << before;

        const auto room = stateBound - text.getNumBytesAsUTF8() - before.getNumBytesAsUTF8() - after.getNumBytesAsUTF8();

        for (size_t used = 0; piece.isNotEmpty() && used + piece.getNumBytesAsUTF8() <= room; used += piece.getNumBytesAsUTF8())
            inside << piece;

        inside << after;
        return hostile::wrappedState (text.substring (0, at) + inside.toString() + text.substring (at));
    }

    juce::MemoryBlock manyAttributes()
    {
        juce::MemoryOutputStream attributes;

        for (int i = 0; attributes.getDataSize() + 16 < stateBound - 800; ++i)
            attributes << " a" << i << "=\"\"";

        auto text = savedText();
        text = text.replaceFirstOccurrenceOf ("<PARAMS ", "<PARAMS" + attributes.toString() + " ");
        return hostile::wrappedState (text);
    }

    void restore (benchmark::State& state, const juce::MemoryBlock& block)
    {
        DropwakeProcessor p;

        for (auto _ : state)
            p.setStateInformation (block.getData(), (int) block.getSize());

        state.counters["bytes"] = (double) block.getSize();
    }

    void ordinaryState (benchmark::State& state)       { restore (state, stateFilledWith ({}, {}, {})); }
    void siblingsToTheBound (benchmark::State& state)  { restore (state, stateFilledWith ({}, "<a/>", {})); }
    void nestedToTheBound (benchmark::State& state)
    {
        restore (state, stateFilledWith ("<a><a><a><a><a><a><a><a><a><a><a><a><a><a>", "<b/>",
                                          "</a></a></a></a></a></a></a></a></a></a></a></a></a></a>"));
    }
    void attributesToTheBound (benchmark::State& state) { restore (state, manyAttributes()); }
    void deeperThanTheBound (benchmark::State& state)  { restore (state, stateFilledWith ({}, "<a>", {})); }

    void readFile (benchmark::State& state, const juce::File& file, bool (*reader) (const juce::File&))
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (reader (file));

        state.counters["bytes"] = (double) file.getSize();
    }

    juce::File fileWith (const char* name, const juce::String& start, const juce::String& piece, size_t bound, const juce::String& end)
    {
        juce::MemoryOutputStream text;
        text << start;

        while (text.getDataSize() + piece.getNumBytesAsUTF8() + end.getNumBytesAsUTF8() <= bound)
            text << piece;

        text << end;
        const auto file = testsupport::temporaryHome().getChildFile (name);
        file.replaceWithData (text.getData(), text.getDataSize());
        return file;
    }

    bool readPreset (const juce::File& file)
    {
        PresetManager::Preset p;
        return PresetManager::readFile (file, p);
    }

    bool readCache (const juce::File& file)
    {
        UpdateChecker::Record r;
        return UpdateChecker::loadCache (file, r);
    }

    void presetOfAttributesToTheBound (benchmark::State& state)
    {
        static const auto file = fileWith ("attributes.brfp", "<BRINEFALL_PRESET", " x=\"0\"", PresetManager::maxFileBytes, " time=\"0.5\"/>");
        readFile (state, file, readPreset);
    }

    void presetOfElementsToTheBound (benchmark::State& state)
    {
        static const auto file = fileWith ("elements.brfp", "<BRINEFALL_PRESET time=\"0.5\">", "<a/>", PresetManager::maxFileBytes, "</BRINEFALL_PRESET>");
        readFile (state, file, readPreset);
    }

    void cacheOfEscapesToTheBound (benchmark::State& state)
    {
        static const auto file = fileWith ("Brinefall.update", "<UPDATE latest=\"1.4.0\" notes=\"", "&amp;", UpdateChecker::maxCacheBytes, "\"/>");
        readFile (state, file, readCache);
    }
}

BENCHMARK (ordinaryState)->Unit (benchmark::kMillisecond);
BENCHMARK (siblingsToTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (nestedToTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (attributesToTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (deeperThanTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (presetOfAttributesToTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (presetOfElementsToTheBound)->Unit (benchmark::kMillisecond);
BENCHMARK (cacheOfEscapesToTheBound)->Unit (benchmark::kMillisecond);

// The framework lives for the whole run and goes before the program's static objects, so that its
// leak detector sees every object gone.
int main (int argc, char** argv)
{
    testsupport::useTemporaryHome();

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    testsupport::temporaryHome().deleteRecursively();
    return 0;
}
