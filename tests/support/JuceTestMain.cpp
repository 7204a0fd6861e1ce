/*
 * Runs every test with the GUI framework initialised once for the whole run, after pointing the
 * home directory at a temporary one that is deleted once the tests end.
 */
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

namespace
{
    // One framework initialisation for the whole run, as a plug-in host would have.
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            // Installed before the initialiser, so it is in place when the GUI framework starts.
            testsupport::installTolerantXErrorHandler();
            juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        }

        void TearDown() override
        {
            // Shuts the framework down inside the test run, before main deletes the temporary
            // home.
            juce.reset();
        }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    testsupport::useTemporaryHome();
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const auto result = RUN_ALL_TESTS();
    testsupport::temporaryHome().deleteRecursively();
    return result;
}
