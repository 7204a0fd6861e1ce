#include <benchmark/benchmark.h>

#include "editor/PluginEditor.h"
#include "engine/DropwakeProcessor.h"
#include "update/UpdateChecker.h"

#include <cstdlib>

// The editor's cost as a user meets it: opening the editor window of a running plug-in, and one
// full paint of the face at the first window size and at the largest.
namespace
{
    // The benchmark runs in a home of its own, with an update cache that records a check made just
    // now, so that it reads none of the user's files and opens no connection.
    juce::File useOwnHome()
    {
        auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                        .getNonexistentChildFile ("brinefall-bench-home", "", false);
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DOCUMENTS_DIR", home.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);

        juce::XmlElement cache ("UPDATE");
        cache.setAttribute ("latest", "1.3.0");
        cache.setAttribute ("url", "");
        cache.setAttribute ("notes", "");
        cache.setAttribute ("checked", juce::String (juce::Time::currentTimeMillis()));
        UpdateChecker::cacheFile().getParentDirectory().createDirectory();
        cache.writeTo (UpdateChecker::cacheFile());
        return home;
    }

    // Another editor of the process is open, as when a second instance opens its window: the
    // checker and the decoded pictures are already there.
    void editorConstruction (benchmark::State& state)
    {
        DropwakeProcessor processor;
        DropwakeEditor first (processor);

        for (auto _ : state)
        {
            DropwakeEditor editor (processor);
            benchmark::DoNotOptimize (&editor);
        }
    }

    // One paint of everything the editor shows, into a software image of the window's size.
    void fullPaint (benchmark::State& state)
    {
        DropwakeProcessor processor;
        DropwakeEditor editor (processor);
        const auto width = (int) state.range (0);
        editor.setSize (width, juce::roundToInt (width * 1387.0 / 1106.0));

        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
            benchmark::ClobberMemory();
        }

        state.counters["width"] = width;
    }
}

BENCHMARK (editorConstruction)->Unit (benchmark::kMicrosecond);
BENCHMARK (fullPaint)->Arg (553)->Arg (1106)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    const auto home = useOwnHome();

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);

        if (! benchmark::ReportUnrecognizedArguments (argc, argv))
            benchmark::RunSpecifiedBenchmarks();

        benchmark::Shutdown();
    }

    home.deleteRecursively();
    return 0;
}
