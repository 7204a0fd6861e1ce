#include "tests/presets/PresetTestSupport.h"

#include "presets/XmlText.h"
#include "tests/support/HostileFiles.h"

#include <clocale>
#include <csignal>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using Preset = PresetManager::Preset;

namespace
{
    Preset read (const juce::File& file, bool* ok = nullptr)
    {
        auto preset = sentinelPreset();
        const auto result = PresetManager::readFile (file, preset);

        if (ok != nullptr)
            *ok = result;

        return preset;
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    // Lowers the limit on the size of files this process writes, so a write fails part-way even for
    // root. The signal that the limit raises is ignored while it is in place.
    class FileSizeLimit
    {
    public:
        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &saved);
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            auto lowered = saved;
            lowered.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &lowered);
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &saved);
            std::signal (SIGXFSZ, previousHandler);
        }

    private:
        rlimit saved {};
        void (*previousHandler) (int) = nullptr;
    };

    // Every name that is created in a folder, or moved into it, while it is watched: what another
    // program listing the folder at the right moment could see.
    class FolderWatch
    {
    public:
        explicit FolderWatch (const juce::File& folder)
            : descriptor (inotify_init1 (IN_NONBLOCK)),
              watch (inotify_add_watch (descriptor, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO))
        {
        }

        ~FolderWatch() { close (descriptor); }

        bool isWatching() const { return descriptor >= 0 && watch >= 0; }

        juce::StringArray appeared()
        {
            juce::StringArray names;
            alignas (inotify_event) char buffer[8192];

            for (;;)
            {
                const auto got = ::read (descriptor, buffer, sizeof buffer);

                if (got <= 0)
                    return names;

                for (auto* p = buffer; p < buffer + got;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (p);

                    if (event->len > 0)
                        names.add (juce::String::fromUTF8 (event->name));

                    p += sizeof (inotify_event) + event->len;
                }
            }
        }

    private:
        int descriptor, watch;
    };
}

using PresetFiles = PresetFolderTest;

TEST_F (PresetFiles, TheFolderIsInTheUsersDocumentsAndLookingAtItCreatesNothing)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    EXPECT_EQ (documents, testsupport::temporaryHome().getChildFile ("Documents"));
    EXPECT_EQ (PresetManager::userFolder(), documents.getChildFile ("Korvane Audio/Brinefall/Presets"));

    DropwakeProcessor processor;
    EXPECT_EQ (processor.presets.fileFor ("Harbour Fog"), PresetManager::userFolder().getChildFile ("Harbour Fog.brfp"));
    EXPECT_TRUE (processor.presets.userPresetNames().isEmpty());
    EXPECT_FALSE (makersFolder().exists());
}

TEST_F (PresetFiles, AFileNameAlwaysLiesDirectlyInsideThePresetFolder)
{
    struct Case { const char* name; const char* fileName; };
    const Case cases[] = {
        { "Plain",        "Plain.brfp" },
        { "a/b",          "ab.brfp" },
        { "..\\..\\up",   "....up.brfp" },
        { "C:evil",       "Cevil.brfp" },
        { "/etc/passwd",  "etcpasswd.brfp" },
        { "../../x",      "....x.brfp" },
        { "..",           "...brfp" },
        { "~",            "~.brfp" },
        { "~root",        "~root.brfp" },
        { "",             ".brfp" },
        { "v1.2",         "v1.2.brfp" },
    };

    DropwakeProcessor processor;
    const auto folder = PresetManager::userFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = processor.presets.fileFor (c.name);
        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_EQ (file.getFileName(), juce::String (c.fileName));
    }
}

TEST_F (PresetFiles, CleaningTrimsRemovesIllegalCharactersAndKeeps48CodePoints)
{
    const juce::String sixty = juce::String::repeatedString ("abcdefghij", 6);
    const auto umlauts = juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xc3\xa4")), 60);

    struct Case { juce::String typed, cleaned; };
    const Case cases[] = {
        { "Harbour Fog",                        "Harbour Fog" },
        { "  Harbour Fog \t\n",                 "Harbour Fog" },
        { sixty,                                sixty.substring (0, 48) },
        { umlauts,                              umlauts.substring (0, 48) },
        { "\"#@,;:<>*^|?\\/",                   "" },
        { "  \"#@  ,;  ",                       "" },
        { "",                                   "" },
        { "Dub: \"Echo\" #2 <live>?",           "Dub Echo 2 live" },
        { "a/b\\c",                             "abc" },
        { "Tape & Spring (old) ~1 v1.2",        "Tape & Spring (old) ~1 v1.2" },
        // The cut leaves a blank at the end, and a removed character a blank at the start.
        { juce::String::repeatedString ("x", 47) + " yz", juce::String::repeatedString ("x", 47) },
        { "# Leading",                          "Leading" },
        { "   " + sixty,                        sixty.substring (0, 48) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        EXPECT_EQ (PresetManager::cleanName (c.typed), c.cleaned);
    }
}

TEST_F (PresetFiles, WritingCreatesTheFoldersAndTheFileInTheFrameworksDefaultTextForm)
{
    DropwakeProcessor processor;
    const auto file = processor.presets.fileFor ("Low Tide");
    ASSERT_FALSE (makersFolder().exists());

    ASSERT_TRUE (PresetManager::writeFile (file, PresetManager::factory()[0]));

    const char* expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<BRINEFALL_PRESET version=\"1\" name=\"Low Tide\" time=\"0.449999988079071\" repeats=\"0.4000000059604645\"\r\n"
        "                  mix=\"0.5\" fall=\"0.300000011920929\" wobble=\"0.300000011920929\"\r\n"
        "                  drive=\"0.5\" stereo=\"1\" sync=\"0\"/>\r\n";

    EXPECT_EQ (bytesOf (file), juce::MemoryBlock (expected, std::strlen (expected)));

    // Special characters in the name are escaped the framework's way; switches are 1 and 0.
    auto bottle = PresetManager::factory()[7];
    bottle.name = "A & \"B\" <c>";
    ASSERT_TRUE (PresetManager::writeFile (file, bottle));

    const char* escaped =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<BRINEFALL_PRESET version=\"1\" name=\"A &amp; &quot;B&quot; &lt;c&gt;\" time=\"0.7400000095367432\"\r\n"
        "                  repeats=\"0.4199999868869781\" mix=\"0.4199999868869781\" fall=\"0.1500000059604645\"\r\n"
        "                  wobble=\"0.8500000238418579\" drive=\"0.449999988079071\" stereo=\"0\"\r\n"
        "                  sync=\"0\"/>\r\n";

    EXPECT_EQ (bytesOf (file), juce::MemoryBlock (escaped, std::strlen (escaped)));

    // Only the file itself is left in the folder: no temporary file stays behind.
    EXPECT_EQ (PresetManager::userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PresetFiles, EveryFactoryPresetAndTheRangeEndsRoundTripExactly)
{
    DropwakeProcessor processor;
    std::vector<Preset> presets (PresetManager::factory().begin(), PresetManager::factory().end());

    Preset ends;
    ends.time = 0.0f; ends.repeats = 1.0f; ends.mix = 0.01f; ends.fall = 0.99f; ends.wobble = 1.0e-7f; ends.drive = 0.333333f;
    ends.stereo = false; ends.sync = true;
    presets.push_back (ends);

    for (size_t i = 0; i < presets.size(); ++i)
    {
        auto preset = presets[i];
        preset.name = "Copy " + juce::String ((int) i);
        SCOPED_TRACE (preset.name);

        const auto file = processor.presets.fileFor (preset.name);
        ASSERT_TRUE (PresetManager::writeFile (file, preset));

        bool ok = false;
        EXPECT_TRUE (samePreset (read (file, &ok), preset));
        EXPECT_TRUE (ok);
    }
}

TEST_F (PresetFiles, ReadingClampsValuesAndTakesDefaultsForWhatIsMissingOrNotANumber)
{
    struct Case { const char* what; const char* attributes; Preset expected; };

    const auto make = [] (std::initializer_list<float> values, bool stereo = true, bool sync = false)
    {
        Preset p;
        p.name = "Case";
        auto it = values.begin();
        p.time = *it++; p.repeats = *it++; p.mix = *it++; p.fall = *it++; p.wobble = *it++; p.drive = *it++;
        p.stereo = stereo;
        p.sync = sync;
        return p;
    };

    const auto defaults = make ({ 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f });

    const Case cases[] = {
        { "no attributes",          "",                                                    defaults },
        { "negative and above one", "time=\"-0.5\" repeats=\"7\" mix=\"1.0000001\"",      make ({ 0.0f, 1.0f, 1.0f, 0.30f, 0.30f, 0.50f }) },
        { "text without a number",  "time=\"abc\" repeats=\"\" mix=\" x1\"",               make ({ 0.0f, 0.0f, 0.0f, 0.30f, 0.30f, 0.50f }) },
        { "number then text",       "time=\"0.25kg\" repeats=\" 0.75\"",                   make ({ 0.25f, 0.75f, 0.50f, 0.30f, 0.30f, 0.50f }) },
        { "not a number",           "time=\"nan\" repeats=\"NaN\" mix=\"-nan\" fall=\" nan\"", defaults },
        { "infinities",             "wobble=\"inf\" drive=\"-inf\"",                        make ({ 0.45f, 0.40f, 0.50f, 0.30f, 1.0f, 0.0f }) },
        { "exponent form",          "time=\"5e-1\" repeats=\"1e3\"",                        make ({ 0.5f, 1.0f, 0.50f, 0.30f, 0.30f, 0.50f }) },
        { "names match exactly",    "TIME=\"0.9\" Mix=\"0.1\"",                             defaults },
        { "other attributes",       "version=\"99\" name=\"Elsewhere\" colour=\"red\"",    defaults },
        { "switches as words",      "stereo=\"false\" sync=\"true\"",                       make ({ 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f }, false, true) },
        { "switches y and Y",       "stereo=\"  Yes\" sync=\"y\"",                          make ({ 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f }, true, true) },
        { "switches T and 1",       "stereo=\"True\" sync=\"1\"",                           make ({ 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f }, true, true) },
        { "switches 0 and empty",   "stereo=\"0\" sync=\"\"",                               make ({ 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f }, false, false) },
        { "switches other words",   "stereo=\"on\" sync=\"2\"",                             make ({ 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f }, false, false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool ok = false;
        const auto preset = read (writeText ("Case.brfp", presetXml (c.attributes)), &ok);
        EXPECT_TRUE (ok);
        EXPECT_TRUE (samePreset (preset, c.expected));
        EXPECT_FALSE (std::isnan (preset.time) || std::isnan (preset.repeats) || std::isnan (preset.mix) || std::isnan (preset.fall));
    }
}

TEST_F (PresetFiles, ARootTagDifferingOnlyInCaseReadsAndTheNameComesFromTheFile)
{
    bool ok = false;
    auto preset = read (writeText ("Sea Glass.brfp", presetXml ("name=\"Something Else\" time=\"0.8\"", "Brinefall_Preset")), &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (preset.name, juce::String ("Sea Glass"));
    EXPECT_FLOAT_EQ (preset.time, 0.8f);

    preset = read (writeText ("Low.Tide 2.brfp", presetXml ("")), &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (preset.name, juce::String ("Low.Tide 2"));

    preset = read (writeText (".hidden.brfp", presetXml ("")), &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (preset.name, juce::String (".hidden"));

    // Child elements and text are ignored.
    preset = read (writeText ("Kids.brfp", "<BRINEFALL_PRESET mix=\"0.2\"><BRINEFALL_PRESET mix=\"0.9\"/>text</BRINEFALL_PRESET>"), &ok);
    EXPECT_TRUE (ok);
    EXPECT_FLOAT_EQ (preset.mix, 0.2f);
}

TEST_F (PresetFiles, AFileThatIsNoPresetIsRefusedAndTheRecordStaysWhole)
{
    struct Case { const char* what; juce::String text; };
    const Case cases[] = {
        { "empty",               "" },
        { "only blanks",         "  \r\n " },
        { "not XML",             "time=0.5 repeats=0.4" },
        { "cut after a value",   "<BRINEFALL_PRESET time=\"0.5\"" },
        { "cut after a name",    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRINEFALL_PRESET time=\"0.5\" mix=" },
        { "cut after the tag",   "<BRINEFALL_PRESET\r\n" },
        { "cut inside a value",  "<BRINEFALL_PRESET time=\"0.5" },
        { "unclosed element",    "<BRINEFALL_PRESET time=\"0.5\">" },
        { "another root",        presetXml ("time=\"0.5\"", "PARAMS") },
        { "a longer root",       presetXml ("time=\"0.5\"", "BRINEFALL_PRESETS") },
        { "only a declaration",  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" },

        // The framework's parser would go round for ever on an instruction followed by text, take
        // minutes and gigabytes over the entities of a few lines of declarations, or read past the
        // end of a text cut inside a character reference.
        { "instruction inside",  "<BRINEFALL_PRESET time=\"0.5\"><?pi?>text</BRINEFALL_PRESET>" },
        { "declared entities",   "<!DOCTYPE x [<!ENTITY a \"0.FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF a N;&#65;&x]4]"
                                 "FFFFFFFFFFFFFFFFFFFFFF25\">]RI><BRINEFALL_PRESET time=\"&a;\" &#xe=\"&lt;&#65;&#x42;\"/>" },
        { "a simple declaration", "<!DOCTYPE BRINEFALL_PRESET><BRINEFALL_PRESET time=\"0.5\"/>" },
        { "cut in a reference",  "<BRINEFALL_PRESET time=\"0.5\"/>&#x4" },
        { "markup as an entity", "<BRINEFALL_PRESET time=\"0.5\">&<a>&#x4;</BRINEFALL_PRESET>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool ok = true;
        const auto preset = read (writeText ("Bad.brfp", c.text), &ok);
        EXPECT_FALSE (ok);
        EXPECT_TRUE (samePreset (preset, sentinelPreset()));
    }

    bool ok = true;
    EXPECT_TRUE (samePreset (read (PresetManager::userFolder().getChildFile ("Missing.brfp"), &ok), sentinelPreset()));
    EXPECT_FALSE (ok);

    // A folder where the file should be.
    PresetManager::userFolder().getChildFile ("Folder.brfp").createDirectory();
    EXPECT_TRUE (samePreset (read (PresetManager::userFolder().getChildFile ("Folder.brfp"), &ok), sentinelPreset()));
    EXPECT_FALSE (ok);
}

TEST_F (PresetFiles, WellFormedFilesFromOtherProgramsAreRead)
{
    struct Case { const char* what; const char* text; };
    const Case cases[] = {
        { "a bare & in a comment before the root", "<!-- Tom & Jerry --><BRINEFALL_PRESET time=\"0.8\"/>" },
        { "an instruction after the root",         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BRINEFALL_PRESET time=\"0.8\"/>\r\n"
                                                   "<?other-app saved=\"2024\"?>\r\n" },
        { "instructions and comments around it",   "<?xml version=\"1.0\"?><?a x?><!-- & --><BRINEFALL_PRESET time=\"0.8\"/><!-- end -->\n<?c?>" },
        { "an instruction inside before markup",   "<BRINEFALL_PRESET time=\"0.8\"><?a x?> <extra/><?b?></BRINEFALL_PRESET>" },
        { "& and < in a comment inside",           "<BRINEFALL_PRESET time=\"0.8\"><!-- a & b < c --></BRINEFALL_PRESET>" },
        { "& and < in character data",             "<BRINEFALL_PRESET time=\"0.8\"><![CDATA[a & b <c> &#x4]]></BRINEFALL_PRESET>" },
        { "references in attributes and text",     "<BRINEFALL_PRESET note=\"Tom &amp; &quot;Jerry&quot; &lt;3 &#x41;&#66;\" time=\"0.8\">&amp; &#x43;</BRINEFALL_PRESET>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool ok = false;
        const auto preset = read (writeText ("Elsewhere.brfp", c.text), &ok);
        EXPECT_TRUE (ok);
        EXPECT_EQ (preset.name, juce::String ("Elsewhere"));
        EXPECT_FLOAT_EQ (preset.time, 0.8f);
        EXPECT_FLOAT_EQ (preset.repeats, 0.40f);
    }
}

TEST (XmlTextCheck, RefusesOnlyWhatTheParserMishandles)
{
    // Shared by the preset files, the saved state and the update cache. Each taken text is parsed
    // here too, to show that the parser reads it whole.
    const char* const taken[] = {
        "<!-- Tom & Jerry --><PARAMS time=\"0.8\"/>",
        "<PARAMS time=\"0.8\"/>\n<?app x?>\n",
        "<PARAMS time=\"0.8\"/><?app x?>",
        "<?xml version=\"1.0\"?>\n<?app x?><!-- & < --><PARAMS time=\"0.8\"/>",
        "<PARAMS time=\"0.8\"><?app x?><MIDI_LEARN/><?app y?>\n</PARAMS>",
        "<PARAMS time=\"0.8\"><![CDATA[&<b>]]></PARAMS>",
        "<PARAMS time=\"0.8\" a=\"&x<y;\">&#x41;&#65;&amp;</PARAMS>",
        "<PARAMS time=\"0.8\">&<a/>;</PARAMS>",
        "<PARAMS time=\"0.8\"/>&#x41;",
        "<PARAMS time=\"0.8\"/>&#12",
        "<PARAMS time=\"0.8\" note=\"R&B; soul\"/>",           // an '&' whose ';' comes later
        "<PARAMS time=\"0.8\" <!-- a -->><!-- b --></PARAMS>",
    };

    for (auto* text : taken)
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (xmltext::parserCanRead (text));

        juce::XmlDocument document (text);
        const auto xml = document.getDocumentElement();
        ASSERT_NE (xml, nullptr) << document.getLastParseError();
        EXPECT_EQ (xml->getTagName(), juce::String ("PARAMS"));
        EXPECT_EQ (xml->getDoubleAttribute ("time"), 0.8);
    }

    // Never handed to the parser: it would loop, blow up or read past the text's end on these.
    const char* const refused[] = {
        // An instruction inside an element followed by text, however it is reached.
        "<PARAMS><?pi?>text</PARAMS>",
        "<PARAMS><?pi?> \r\n <!-- c --><?pi2?>text</PARAMS>",
        "<PARAMS><a b=x'<?pi?>t'/></PARAMS>",            // an unquoted value ends the tag there
        "<PARAMS a=\"<!--\"><?pi?>t --></PARAMS>",       // no comment to the parser
        "<PARAMS>&<a><?pi?>t;</PARAMS>",                 // inside a name parsed as markup
        "<PARAMS><?a?>>?>t</PARAMS>",
        // A document type declaration.
        "<!DOCTYPE PARAMS><PARAMS/>",
        "<!doctype PARAMS [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]><PARAMS time=\"&b;\"/>",
        // A hexadecimal reference cut off by the end of the text, or of a name parsed as markup.
        "<PARAMS/>&#x",
        "<PARAMS/>&#X4f",
        "<PARAMS>&<a>&#x4;</PARAMS>",
        "<PARAMS>&<a b='&#x41;'/></PARAMS>",
        "<PARAMS>&<a/>&<b>&#X;</PARAMS>",
        // A search ahead that finds nothing, after which the parser moves on from its start and
        // may search the rest of the text again at every such place. It takes some of these as
        // documents (an attribute value that ends in its '&', a start tag or a document cut off
        // where the search failed).
        "<PARAMS time=\"0.8\">a & b</PARAMS>",
        "<PARAMS time=\"0.8\" v=\"&\"/>",
        "<PARAMS time=\"0.8\">&<a>&</a>;</PARAMS>",            // no ';' inside a name parsed as markup
        "<PARAMS time=\"0.8\" <!--a='/>",
        "<PARAMS time=\"0.8\" <?a='/>",
        "<PARAMS time=\"0.8\">x<!-- </PARAMS>",
        "<PARAMS time=\"0.8\"><a/><!-- </PARAMS>",
        "<!-- <PARAMS time=\"0.8\"/>",
        "<?xml version=\"1.0\"<PARAMS time=\"0.8\"/>",
        "<PARAMS time=\"0.8\"><a></a",
    };

    for (auto* text : refused)
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (xmltext::parserCanRead (text));
    }
}

namespace
{
    int treeDepth (const juce::XmlElement& element)
    {
        int below = 0;

        for (const auto* child : element.getChildIterator())
            if (! child->isTextElement())
                below = juce::jmax (below, treeDepth (*child));

        return below + 1;
    }

    int walkedDepth (const juce::String& text) { return xmltext::nestingDepth (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
}

TEST (XmlTextCheck, CountsNestingAsTheParserDoesHoweverTheTextIsWritten)
{
    // Ways of opening and closing one level, each written to fool a count that reads the text
    // more plainly than the parser does.
    struct Form { const char* what; const char* open; const char* close; };
    const Form forms[] = {
        { "plain",                                "<a>",                       "</a>" },
        { "'/>' in a value",                      "<a x=\"/>\">",              "</a>" },
        { "quotes and '>' in values",             "<a x='\">' y=\"'/>\">",     "</a>" },
        { "a comment inside the tag",             "<a <!-- /> -->>",           "</a>" },
        { "a close tag in a comment",             "<a><!-- </a> -->",          "</a>" },
        { "a close tag in character data",        "<a><![CDATA[</a>]]>",       "</a>" },
        { "a reference that takes the quote",     "<a x=\"&#x\"/>\" >",        "</a>" },
        { "a name that runs to the next ';'",     "<a x=\"&b\"/>;\" >",        "</a>" },
        { "a space after '<'",                    "< a\t>",                    "</a >" },
    };

    const auto nested = [] (const Form& f, int levels)
    {
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\"?>\n";

        for (int i = 0; i < levels; ++i)
            text << f.open;

        for (int i = 0; i < levels; ++i)
            text << f.close;

        return text.toString();
    };

    for (const auto& f : forms)
    {
        SCOPED_TRACE (f.what);

        const auto atTheBound = nested (f, xmltext::maxDepth);
        EXPECT_TRUE (xmltext::parserCanRead (atTheBound));
        EXPECT_EQ (walkedDepth (atTheBound), xmltext::maxDepth);

        const auto xml = juce::XmlDocument::parse (atTheBound);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (treeDepth (*xml), xmltext::maxDepth);

        EXPECT_FALSE (xmltext::parserCanRead (nested (f, xmltext::maxDepth + 1)));
        EXPECT_FALSE (xmltext::parserCanRead (nested (f, 30000)));
    }

    // Markup in an entity name is parsed as elements of their own, inside the element around it.
    const auto inAName = [] (int levels) { return "<r>&" + hostile::nestedXml (levels - 1, "a") + ";</r>"; };
    EXPECT_TRUE (xmltext::parserCanRead (inAName (xmltext::maxDepth)));
    ASSERT_NE (juce::XmlDocument::parse (inAName (xmltext::maxDepth)), nullptr);
    EXPECT_EQ (treeDepth (*juce::XmlDocument::parse (inAName (xmltext::maxDepth))), xmltext::maxDepth);
    EXPECT_FALSE (xmltext::parserCanRead (inAName (xmltext::maxDepth + 1)));

    // Elements side by side count once, however they end.
    struct Siblings { const char* what; const char* one; };
    const Siblings siblings[] = {
        { "empty elements",                    "<a/>" },
        { "elements closed at once",           "<a x=\"1\"></a>" },
        { "an unquoted value ends the tag",    "<a x=1>" },
        { "comments and instructions between", "<!-- <a> --><?p <a>?><a/>" },
    };

    for (const auto& s : siblings)
    {
        SCOPED_TRACE (s.what);
        juce::MemoryOutputStream stream;
        stream << "<r>";

        for (int i = 0; i < 5000; ++i)
            stream << s.one;

        stream << "</r>";
        const auto text = stream.toString();
        EXPECT_TRUE (xmltext::parserCanRead (text));
        EXPECT_EQ (walkedDepth (text), 2);
        const auto xml = juce::XmlDocument::parse (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (treeDepth (*xml), 2);
    }
}

TEST (XmlTextCheck, CharactersOutsideAsciiAreTakenOnlyWhereNoLocaleChangesTheParse)
{
    // The parser asks the C library whether such a character is white space or a letter, and the
    // answer follows the locale; inside a tag it decides where names and the tag end.
    const char* const taken[] = {
        "<PARAMS time=\"0.8\" note=\"caf\xc3\xa9 \xe3\x80\x80\">caf\xc3\xa9<!-- \xe2\x80\xa8 --></PARAMS>",
        "<PARAMS time=\"0.8\"><![CDATA[\xf0\x9f\x8c\x8a]]>\xe3\x80\x80</PARAMS>",
    };

    for (auto* text : taken)
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (xmltext::parserCanRead (juce::String::fromUTF8 (text)));
        ASSERT_NE (juce::XmlDocument::parse (juce::String::fromUTF8 (text)), nullptr);
    }

    const char* const refused[] = {
        "<PARAMS\xc3\xa9 time=\"0.8\"/>",            // a letter to some locales, in the name
        "<PARAMS\xe3\x80\x80time=\"0.8\"/>",         // white space to some locales, before a name
        "<PARAMS time\xc2\xa0=\"0.8\"/>",
        "<PARAMS time=\"0.8\"\x1c/>",
    };

    for (auto* text : refused)
    {
        SCOPED_TRACE (text);
        EXPECT_FALSE (xmltext::parserCanRead (juce::String::fromUTF8 (text)));
    }

    // Between the elements of a name parsed as markup, the parser's skip of white space decides by
    // the locale whether they go on, so the count asks as it does: it is the parser's depth in
    // every locale, whether the skip stops at the character or passes over it. (The no-break space
    // in the "C" locale is the text that showed a count deeper than the parser's.)
    struct Between { const char* what; const char* character; };
    const Between between[] = {
        { "a no-break space",      "\xc2\xa0" },
        { "an ideographic space",  "\xe3\x80\x80" },
        { "a line separator",      "\xe2\x80\xa8" },
        { "a next-line control",   "\xc2\x85" },
        { "an ASCII control",      "\x1c" },
        { "a letter",              "\xc3\xa9" },
    };

    const juce::String before (setlocale (LC_ALL, nullptr));

    for (auto* locale : { "C", "C.UTF-8" })
    {
        if (setlocale (LC_ALL, locale) == nullptr)
            continue;

        for (const auto& b : between)
        {
            SCOPED_TRACE (juce::String (locale) + ", " + b.what);
            const auto text = "<BRINEFALL_PRESET>&<b/>" + juce::String::fromUTF8 (b.character) + "<c><d/></c>;</BRINEFALL_PRESET>";
            const auto xml = juce::XmlDocument::parse (text);
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (walkedDepth (text), treeDepth (*xml));
        }
    }

    setlocale (LC_ALL, before.toRawUTF8());
}

TEST (XmlTextCheck, ASavedStateWithACommentAndAnInstructionRestores)
{
    DropwakeProcessor saved;
    saved.parameters.getParameter ("time")->setValueNotifyingHost (0.8f);
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    // The same state as another program might have rewritten it: the framework's wrapping (a magic
    // number, the text's length, the text and a closing zero) around the text with a comment before
    // the root and an instruction after it.
    auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8);
    const auto root = text.indexOf ("<PARAMS");
    ASSERT_GT (root, 0);
    text = text.substring (0, root) + "<!-- Tom & Jerry -->" + text.substring (root) + "\n<?host saved?>";

    juce::MemoryOutputStream rewritten;
    rewritten.writeInt (0x21324356);
    rewritten.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    rewritten << text;
    rewritten.writeByte (0);

    DropwakeProcessor restored;
    restored.setStateInformation (rewritten.getData(), (int) rewritten.getDataSize());
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("time")->load(), 0.8f);
}

TEST_F (PresetFiles, AFolderThatCannotBeMadeFailsTheWriteAndCreatesNothing)
{
    // A regular file where "Korvane Audio" should be: even root cannot make a folder inside it.
    makersFolder().getParentDirectory().createDirectory();
    ASSERT_TRUE (makersFolder().replaceWithText ("not a folder"));

    DropwakeProcessor processor;
    EXPECT_FALSE (PresetManager::writeFile (processor.presets.fileFor ("Harbour Fog"), PresetManager::factory()[1]));
    EXPECT_TRUE (makersFolder().existsAsFile());
    EXPECT_EQ (makersFolder().loadFileAsString(), juce::String ("not a folder"));
    EXPECT_TRUE (processor.presets.userPresetNames().isEmpty());
}

TEST_F (PresetFiles, AWriteThatFailsPartWayLeavesTheOldFileAsItWas)
{
    DropwakeProcessor processor;
    const auto file = processor.presets.fileFor ("Harbour Fog");
    ASSERT_TRUE (PresetManager::writeFile (file, PresetManager::factory()[3]));
    const auto before = bytesOf (file);

    auto changed = PresetManager::factory()[4];
    changed.name = "Harbour Fog";

    struct Case { const char* what; rlim_t limit; };
    const Case cases[] = {
        { "nothing can be written", 0 },
        { "the text is cut short",  100 },   // the stream reports no error for this one
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool written = true;

        {
            const FileSizeLimit limit (c.limit);
            written = PresetManager::writeFile (file, changed);
        }

        EXPECT_FALSE (written);
        EXPECT_EQ (bytesOf (file), before);
        EXPECT_EQ (PresetManager::userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }

    // With the limit gone the same write succeeds.
    EXPECT_TRUE (PresetManager::writeFile (file, changed));
    EXPECT_TRUE (samePreset (read (file), changed));
}

TEST_F (PresetFiles, AWriteOntoAFolderFailsAndLeavesTheFolder)
{
    DropwakeProcessor processor;
    const auto file = processor.presets.fileFor ("Taken");
    file.getChildFile ("inside.txt").create();

    EXPECT_FALSE (PresetManager::writeFile (file, PresetManager::factory()[0]));
    EXPECT_TRUE (file.isDirectory());
    EXPECT_TRUE (file.getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (PresetManager::userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (PresetFiles, NoFileOfASaveLooksLikeAPresetWhileItWritesOrAfterItDies)
{
    DropwakeProcessor processor;
    const auto folder = PresetManager::userFolder();
    const auto file = processor.presets.fileFor ("Harbour Fog");
    auto changed = PresetManager::factory()[4];
    changed.name = "Harbour Fog";

    struct Case { const char* what; bool fileThere; };
    const Case cases[] = { { "a new preset", false }, { "over an existing preset", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        if (c.fileThere)
            ASSERT_TRUE (PresetManager::writeFile (file, PresetManager::factory()[3]));

        FolderWatch watch (folder);
        ASSERT_TRUE (watch.isWatching());
        ASSERT_TRUE (PresetManager::writeFile (file, changed));
        const auto appeared = watch.appeared();

        // The new text passes through one other file before it becomes the preset.
        ASSERT_EQ (appeared.size(), 2) << appeared.joinIntoString (", ").toStdString();
        EXPECT_EQ (appeared[1], file.getFileName());
        const auto temporary = folder.getChildFile (appeared[0]);
        EXPECT_NE (temporary, file);
        EXPECT_FALSE (temporary.exists()) << "nothing of the save stays behind";
        EXPECT_FALSE (temporary.getFileName().endsWithIgnoreCase (PresetManager::fileExtension)) << temporary.getFileName();

        // Listing the folder while that file exists, or after a save that died between writing it
        // and moving it, which leaves it holding the whole new text: it is no preset.
        ASSERT_TRUE (file.copyFileTo (temporary));
        EXPECT_EQ (processor.presets.userPresetNames().joinIntoString ("|"), juce::String ("Harbour Fog"));

        processor.presets.loadUser ("Harbour Fog");
        processor.presets.step (1);
        EXPECT_EQ (processor.presets.currentSnapshot().preset.name, juce::String ("Low Tide"));
        processor.presets.step (-1);
        EXPECT_EQ (processor.presets.currentSnapshot().preset.name, juce::String ("Harbour Fog"));
    }
}

TEST_F (PresetFiles, UserPresetNamesListOnlyPresetFilesInNaturalOrder)
{
    DropwakeProcessor processor;
    EXPECT_TRUE (processor.presets.userPresetNames().isEmpty());
    EXPECT_FALSE (makersFolder().exists());

    for (auto* name : { "Take 10", "take 2", "Take 1", "Alpha", "beta", "v1.2", ".hidden" })
        writeText (juce::String (name) + ".brfp", presetXml (""));

    writeText ("notes.txt", "not a preset");
    writeText ("Other.brfpx", presetXml (""));
    // File names are case-sensitive on this system, and may hold a colon: neither name would lead
    // back to its file.
    writeText ("Upper.BRFP", presetXml (""));
    writeText ("Half:Time.brfp", presetXml (""));
    PresetManager::userFolder().getChildFile ("Folder.brfp").createDirectory();
    PresetManager::userFolder().getChildFile ("Sub").getChildFile ("Deep.brfp").create();

    const juce::StringArray expected { ".hidden", "Alpha", "beta", "Take 1", "take 2", "Take 10", "v1.2" };
    EXPECT_EQ (processor.presets.userPresetNames().joinIntoString ("|"), expected.joinIntoString ("|"));

    // Nothing is cached: a file removed outside shows at once.
    processor.presets.fileFor ("Alpha").deleteFile();
    EXPECT_FALSE (processor.presets.userPresetNames().contains ("Alpha"));
}

TEST_F (PresetFiles, AFileThatIsNotStrictUtf8IsRefused)
{
    // The framework's text reader decodes such bytes its own way (a stray continuation byte can
    // come out as '<'), and its parser trusts every lead byte to be followed by its continuations.
    struct Case { const char* what; std::vector<juce::uint8> bytes; };
    const auto withValue = [] (std::initializer_list<juce::uint8> value)
    {
        const juce::String before ("<BRINEFALL_PRESET time=\"0.8\" note=\""), after ("\"/>");
        std::vector<juce::uint8> bytes (before.toRawUTF8(), before.toRawUTF8() + before.getNumBytesAsUTF8());
        bytes.insert (bytes.end(), value);
        bytes.insert (bytes.end(), after.toRawUTF8(), after.toRawUTF8() + after.getNumBytesAsUTF8());
        return bytes;
    };

    // A fuzzer's find: an overlong form at the start made the check read past the end of its table.
    const juce::uint8 overread[] = {
        0x68, 0xc1, 0xb0, 0x22, 0x73, 0x34, 0x32, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37,
        0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37,
        0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x31, 0x37,
        0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x37, 0x30, 0x3e, 0x3c, 0x3f,
        0x78, 0x6d, 0x6c, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x3d, 0x22, 0x31, 0x2e, 0x30,
        0x22, 0x20, 0x65, 0x6e, 0x63, 0x6f, 0x64, 0x69, 0x6e, 0x67, 0x3d, 0x22, 0x55, 0x54, 0x46, 0x2d,
        0x38, 0x22, 0x3f, 0x3e,
    };

    const Case cases[] = {
        { "the fuzzer's find",              std::vector<juce::uint8> (std::begin (overread), std::end (overread)) },
        { "a Latin-1 letter",               withValue ({ 'c', 'a', 'f', 0xe9 }) },
        { "a stray continuation byte",      withValue ({ 0xbc, 'a' }) },
        { "an overlong form",               withValue ({ 0xc1, 0x8c }) },
        { "a surrogate",                    withValue ({ 0xed, 0xa0, 0x80 }) },
        { "above U+10FFFF",                 withValue ({ 0xf4, 0x90, 0x80, 0x80 }) },
        { "a character cut off",            withValue ({ 0xe3, 0x80 }) },
        { "UTF-16",                         { 0xff, 0xfe, '<', 0, 'B', 0, 'R', 0, 'I', 0, 'N', 0, 'E', 0, 'F', 0, 'A', 0, 'L', 0, 'L', 0,
                                              '_', 0, 'P', 0, 'R', 0, 'E', 0, 'S', 0, 'E', 0, 'T', 0, '/', 0, '>', 0 } },
    };

    const auto file = PresetManager::userFolder().getChildFile ("Elsewhere.brfp");
    ASSERT_TRUE (PresetManager::userFolder().createDirectory());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        bool ok = true;
        EXPECT_TRUE (samePreset (read (file, &ok), sentinelPreset()));
        EXPECT_FALSE (ok);
    }

    // Strict UTF-8 is read, after a byte-order mark too.
    const auto good = withValue ({ 'c', 'a', 'f', 0xc3, 0xa9, ' ', 0xf0, 0x9f, 0x8c, 0x8a });
    ASSERT_TRUE (file.replaceWithData (good.data(), good.size()));
    bool ok = false;
    EXPECT_FLOAT_EQ (read (file, &ok).time, 0.8f);
    EXPECT_TRUE (ok);

    auto marked = good;
    marked.insert (marked.begin(), { 0xef, 0xbb, 0xbf });
    ASSERT_TRUE (file.replaceWithData (marked.data(), marked.size()));
    EXPECT_FLOAT_EQ (read (file, &ok).time, 0.8f);
    EXPECT_TRUE (ok);
}

TEST_F (PresetFiles, ASaveOverALinkWritesTheFileItLeadsToAndTheLinkStays)
{
    DropwakeProcessor processor;
    const auto shared = testsupport::temporaryHome().getChildFile ("Shared Presets");
    ASSERT_TRUE (shared.createDirectory());
    ASSERT_TRUE (PresetManager::userFolder().createDirectory());

    const auto target = shared.getChildFile ("Harbour Fog.brfp");
    ASSERT_TRUE (PresetManager::writeFile (target, PresetManager::factory()[3]));

    // A link to the shared file, a link to that link, and a link whose file is still to be made.
    const auto direct = processor.presets.fileFor ("Harbour Fog");
    const auto chained = processor.presets.fileFor ("Second Name");
    const auto dangling = processor.presets.fileFor ("Not Yet");
    const auto later = shared.getChildFile ("Not Yet.brfp");
    ASSERT_TRUE (target.createSymbolicLink (direct, false));
    ASSERT_TRUE (direct.createSymbolicLink (chained, false));
    ASSERT_TRUE (later.createSymbolicLink (dangling, false));

    struct Case { const char* what; juce::File link; juce::File written; int preset; };
    const Case cases[] = {
        { "a link",               direct,   target, 5 },
        { "a link to a link",     chained,  target, 7 },
        { "a link to no file yet", dangling, later,  8 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto& values = PresetManager::factory()[(size_t) c.preset];
        ASSERT_TRUE (PresetManager::writeFile (c.link, values));

        EXPECT_TRUE (c.link.isSymbolicLink());
        EXPECT_TRUE (c.written.existsAsFile());
        EXPECT_FALSE (c.written.isSymbolicLink());

        Preset back;
        ASSERT_TRUE (PresetManager::readFile (c.written, back));
        EXPECT_FLOAT_EQ (back.time, values.time);
        EXPECT_FLOAT_EQ (back.drive, values.drive);
        ASSERT_TRUE (PresetManager::readFile (c.link, back));
        EXPECT_FLOAT_EQ (back.time, values.time);
    }

    // Nothing of the saves stays behind in either folder.
    EXPECT_EQ (PresetManager::userFolder().getNumberOfChildFiles (juce::File::findFiles), 3);
    EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (PresetFiles, ASaveRemovesTheTemporaryFilesOfSavesThatDiedOverAMinuteAgo)
{
    DropwakeProcessor processor;
    const auto folder = PresetManager::userFolder();
    ASSERT_TRUE (folder.createDirectory());

    const auto now = juce::Time::getCurrentTime();
    struct Case { const char* name; int secondsOld; bool removed; };
    const Case cases[] = {
        { ".save-1a2b3c4d.tmp",  120,  true },
        { ".save-7f00ee02.tmp",  61,   true },
        { ".save-0badf00d2.tmp", 3600, true },    // a name made when the first choice was taken
        { ".save-5eed5eed.tmp",  10,   false },   // perhaps a save still under way elsewhere
        { ".save-1a2b3c4d.txt",  3600, false },
        { "old.tmp",             3600, false },
        { "Old Preset.brfp",     3600, false },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithText (presetXml ("time=\"0.1\"")));
        ASSERT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::seconds (c.secondsOld)));
    }

    ASSERT_TRUE (PresetManager::writeFile (processor.presets.fileFor ("Harbour Fog"), PresetManager::factory()[2]));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (folder.getChildFile (c.name).exists(), ! c.removed);
    }

    EXPECT_TRUE (processor.presets.fileFor ("Harbour Fog").existsAsFile());
}
