#include "tests/fuzz/FuzzSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/TestEnvironment.h"

namespace fuzzsupport
{
    namespace
    {
        // Assertions of the framework's debug builds that its own parsers trip on harmless input:
        // the XML parser takes names (such as ".a") that its element and attribute classes then
        // call invalid, and the JSON parser makes an identifier of an empty key, which is legal
        // JSON. Release builds have no assertions, and in neither build does anything go wrong.
        const char* const harmlessAssertions[] = {
            "juce_XmlElement.cpp:66",
            "juce_XmlElement.cpp:72",
            "juce_XmlElement.cpp:103",
            "juce_Identifier.cpp:49",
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

        struct Framework
        {
            Framework()  { juce::Logger::setCurrentLogger (&logger); }

            ~Framework()
            {
                juce.reset();
                juce::Logger::setCurrentLogger (nullptr);
                testsupport::temporaryHome().deleteRecursively();
            }

            FailingLogger logger;
            std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce { std::make_unique<juce::ScopedJuceInitialiser_GUI>() };
        };
    }

    void initialise()
    {
        testsupport::useTemporaryHome();
        static Framework framework;
    }

    juce::File scratchFolder()
    {
        auto folder = testsupport::temporaryHome().getChildFile ("fuzz");
        folder.createDirectory();
        return folder;
    }
}
