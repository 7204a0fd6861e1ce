// The readers of files and states from outside at their bounds: how long a restore, a preset read,
// a cache read and a feed read can take, on ordinary texts of that size and on the costliest texts
// of each form, taken or refused. The counter "taken" tells which the reader took. The XML check
// on its own is timed too ("check/...").

#include <benchmark/benchmark.h>

#include "engine/DropwakeProcessor.h"
#include "presets/XmlText.h"
#include "update/UpdateChecker.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TestEnvironment.h"

#include <vector>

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
        const auto room = stateBound - (size_t) text.getNumBytesAsUTF8();
        const auto inside = piece.isEmpty() ? before + after : hostile::repeatedUpTo (room, before, piece, after);
        return hostile::wrappedState (text.substring (0, at) + inside + text.substring (at));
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

        // None of the texts below but the instance's own holds the parameter, which a restore
        // that takes them sets back to its default.
        p.parameters.getParameter ("time")->setValueNotifyingHost (0.8f);
        const auto before = p.parameters.getRawParameterValue ("time")->load();
        p.setStateInformation (block.getData(), (int) block.getSize());
        state.counters["taken"] = p.parameters.getRawParameterValue ("time")->load() != before ? 1 : 0;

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
        state.counters["taken"] = reader (file) ? 1 : 0;

        for (auto _ : state)
            benchmark::DoNotOptimize (reader (file));

        state.counters["bytes"] = (double) file.getSize();
    }

    juce::File writeFile (const juce::String& name, const juce::String& text)
    {
        const auto file = testsupport::temporaryHome().getChildFile (name);
        file.replaceWithText (text, false, false, nullptr);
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
        static const auto file = writeFile ("attributes.brfp", hostile::repeatedUpTo (PresetManager::maxFileBytes, "<BRINEFALL_PRESET", " x=\"0\"", " time=\"0.5\"/>"));
        readFile (state, file, readPreset);
    }

    void presetOfElementsToTheBound (benchmark::State& state)
    {
        static const auto file = writeFile ("elements.brfp", hostile::repeatedUpTo (PresetManager::maxFileBytes, "<BRINEFALL_PRESET time=\"0.5\">", "<a/>", "</BRINEFALL_PRESET>"));
        readFile (state, file, readPreset);
    }

    void cacheOfEscapesToTheBound (benchmark::State& state)
    {
        static const auto file = writeFile ("Brinefall.update", hostile::repeatedUpTo (UpdateChecker::maxCacheBytes, "<UPDATE latest=\"1.4.0\" notes=\"", "&amp;", "\"/>"));
        readFile (state, file, readCache);
    }

    // Texts of each form, a piece repeated in the reader's root up to its bound ("R" stands for the
    // root). The first four are ordinary texts of the size; the rest cost more for each byte, and
    // hold the searches of hostile::searchesThatFindNothing where they do find what they look for.
    struct Form
    {
        const char* name;
        const char* start;
        const char* piece;
        const char* end;
    };

    const Form forms[] = {
        { "longValue",           "<R v=\"", "abcdefgh ",                                                  "\"/>" },
        { "longText",            "<R>",     "abcdefgh ",                                                  "</R>" },
        { "valueWithLineBreaks", "<R v=\"", "abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz&#10;", "\"/>" },
        { "elementsWithValues",  "<R>",     "<PARAM id=\"a\" value=\"0.5\"/>",                            "</R>" },
        { "escapesInAValue",     "<R v=\"", "&amp;",                                                      "\"/>" },
        { "escapesInText",       "<R>",     "&amp;",                                                      "</R>" },
        { "closedComments",      "<R>",     "<!---->",                                                    "</R>" },
        { "closedCommentsInTheTag", "<R ",  "<!---->",                                                    "/>" },
        { "closedInstructions",  "<R>",     "<?a?>",                                                      "</R>" },
        { "namesParsedAsMarkup", "<R>",     "&<a/>;",                                                     "</R>" },
        { "emptyElements",       "<R>",     "<a/>",                                                       "</R>" },
    };

    // Distinct attribute names, as short as they can be, up to the bound.
    juce::String distinctNames (const juce::String& root, size_t bound)
    {
        juce::MemoryOutputStream text;
        text << "<" << root;

        for (int i = 0; text.getDataSize() + 16 < bound; ++i)
            text << " a" << juce::String::toHexString (i) << "=\"\"";

        text << "/>";
        return text.toString();
    }

    // Feeds of each form at the feed's bound.
    const Form feedForms[] = {
        { "longNotes",      "{\"latest\":\"1.4.0\",\"notes\":\"", "abcdefgh ",  "\"}" },
        { "escapesInNotes", "{\"latest\":\"1.4.0\",\"notes\":\"", "\\u00e9\\n", "\"}" },
        { "longArray",      "{\"latest\":\"1.4.0\",\"list\":[0",  ",0",         "]}" },
        { "emptyObjects",   "{\"latest\":\"1.4.0\",\"list\":[{}", ",{}",        "]}" },
        { "repeatedKey",    "{\"latest\":\"1.4.0\"",              ",\"a\":0",   "}" },
    };

    juce::MemoryBlock distinctKeys()
    {
        juce::MemoryOutputStream text;
        text << "{\"latest\":\"1.4.0\"";

        for (int i = 0; text.getDataSize() + 16 < (size_t) UpdateChecker::maxFeedBytes; ++i)
            text << ",\"" << juce::String::toHexString (i) << "\":0";

        text << "}";
        return text.getMemoryBlock();
    }

    void readFeed (benchmark::State& state, const juce::MemoryBlock& body)
    {
        UpdateChecker::Record record;
        state.counters["taken"] = UpdateChecker::readFeed (body, record) ? 1 : 0;

        for (auto _ : state)
        {
            UpdateChecker::Record r;
            benchmark::DoNotOptimize (UpdateChecker::readFeed (body, r));
        }

        state.counters["bytes"] = (double) body.getSize();
    }

    void registerForms()
    {
        struct Reader { const char* name; const char* root; size_t bound; };
        const Reader readers[] = {
            { "state",  "PARAMS",           stateBound },
            { "preset", "BRINEFALL_PRESET", PresetManager::maxFileBytes },
            { "cache",  "UPDATE",           UpdateChecker::maxCacheBytes },
        };

        for (const auto& r : readers)
        {
            const juce::String root (r.root);
            std::vector<std::pair<juce::String, juce::String>> texts;

            for (const auto& f : forms)
                texts.emplace_back (f.name, hostile::repeatedUpTo (r.bound, juce::String (f.start).replace ("<R", "<" + root),
                                                                   f.piece, juce::String (f.end).replace ("</R", "</" + root)));

            texts.emplace_back ("distinctAttributeNames", distinctNames (root, r.bound));

            for (const auto& form : hostile::searchesThatFindNothing (root, "v=\"\"", r.bound))
                texts.emplace_back (form.what, form.text);

            for (const auto& [name, text] : texts)
            {
                const juce::String title = juce::String (r.name) + "/" + name;

                benchmark::RegisterBenchmark (("check/" + title).toRawUTF8(), [text = text] (benchmark::State& state)
                {
                    for (auto _ : state)
                        benchmark::DoNotOptimize (xmltext::parserCanRead (text));
                })->Unit (benchmark::kMillisecond);

                const juce::String reader (r.name);

                benchmark::RegisterBenchmark (title.toRawUTF8(), [reader, text = text] (benchmark::State& state)
                {
                    if (reader == "state")
                        restore (state, hostile::wrappedState (text));
                    else if (reader == "preset")
                        readFile (state, writeFile ("form.brfp", text), readPreset);
                    else
                        readFile (state, writeFile ("Brinefall.update", text), readCache);
                })->Unit (benchmark::kMillisecond);
            }
        }

        for (const auto& f : feedForms)
        {
            // The registration outlives the framework's count of live objects, so it holds the
            // body as a string rather than as a block, which the count would report as leaked.
            const auto body = hostile::repeatedUpTo ((size_t) UpdateChecker::maxFeedBytes, f.start, f.piece, f.end).toStdString();
            benchmark::RegisterBenchmark ((juce::String ("feed/") + f.name).toRawUTF8(), [body] (benchmark::State& state)
            {
                readFeed (state, juce::MemoryBlock (body.data(), body.size()));
            })->Unit (benchmark::kMillisecond);
        }

        benchmark::RegisterBenchmark ("feed/distinctKeys", [] (benchmark::State& state) { readFeed (state, distinctKeys()); })
            ->Unit (benchmark::kMillisecond);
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
        registerForms();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    testsupport::temporaryHome().deleteRecursively();
    return 0;
}
