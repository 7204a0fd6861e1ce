#include "tests/fuzz/FuzzSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "presets/XmlText.h"
#include "tests/support/TestEnvironment.h"

#include <cstring>

namespace fuzzsupport
{
    namespace
    {
        // Assertions of the framework's debug builds that its own parsers trip on harmless input:
        // the XML parser takes names (such as ".a") that its element and attribute classes then
        // call invalid, and the JSON parser makes an identifier of an empty key, which is legal
        // JSON, and reads a lone minus sign as some number; a declaration may name any encoding,
        // while the text is read as it came. Release builds have no assertions, and nothing unsafe
        // follows in either build.
        const char* const harmlessAssertions[] = {
            "juce_XmlElement.cpp:66",   // attribute names
            "juce_XmlElement.cpp:72",
            "juce_XmlElement.cpp:79",   // element names
            "juce_XmlElement.cpp:85",
            "juce_XmlElement.cpp:91",
            "juce_XmlElement.cpp:97",
            "juce_XmlElement.cpp:103",
            "juce_Identifier.cpp:49",   // an empty JSON key
            "juce_JSON.cpp:194",        // a minus sign without digits, read as a wrong number
            "juce_XmlDocument.cpp:254", // a declaration naming an encoding other than UTF
        };

        bool isHarmless (const juce::String& message)
        {
            for (auto* location : harmlessAssertions)
                if (message.endsWith (location))
                    return true;

            return false;
        }

        // The framework writes its assertion and leak reports through the current logger when
        // assertions are logged; here each of them ends the run, except the harmless ones above.
        struct FailingLogger : juce::Logger
        {
            void logMessage (const juce::String& message) override
            {
                const auto fatal = (message.contains ("JUCE Assertion failure") && ! isHarmless (message))
                                || message.contains ("Leaked objects detected");

                if (fatal)
                {
                    std::fprintf (stderr, "%s\n", message.toRawUTF8());
                    std::abort();
                }
            }
        };

        // Never deleted: leak reports come from static destructors, after every exit handler, and
        // the framework's logger must not be destroyed while it is the current one.
        FailingLogger* const logger = new FailingLogger();
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
        std::function<void()> releaseTargetObjects;

        void shutDown()
        {
            if (releaseTargetObjects)
                releaseTargetObjects();

            framework.reset();
            testsupport::temporaryHome().deleteRecursively();
        }
    }

    void initialise()
    {
        testsupport::useTemporaryHome();
        juce::Logger::setCurrentLogger (logger);
        framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    // Leak counters are statics made when the first object of their class is, so they are destroyed
    // before anything made earlier. An exit handler registered after the target's objects runs
    // before all of them.
    void shutDownAtExit (std::function<void()> releaseObjects)
    {
        releaseTargetObjects = std::move (releaseObjects);
        std::atexit (shutDown);
    }

    namespace
    {
        int depthOf (const juce::XmlElement& element)
        {
            int below = 0;

            for (const auto* child : element.getChildIterator())
                if (! child->isTextElement())
                    below = juce::jmax (below, depthOf (*child));

            return below + 1;
        }
    }

    std::unique_ptr<juce::XmlElement> parseWithinDepth (const juce::String& text)
    {
        auto xml = juce::XmlDocument::parse (text);
        require (xml != nullptr, "a text that a reader took parses");

        const auto walked = xmltext::nestingDepth (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
        require (walked >= 1 && walked <= xmltext::maxDepth, "a taken text nests within the bound");
        require (depthOf (*xml) == walked, "the XML check's nesting is the parser's");
        return xml;
    }

    juce::File scratchFolder()
    {
        auto folder = testsupport::temporaryHome().getChildFile ("fuzz");
        folder.createDirectory();
        return folder;
    }
}
