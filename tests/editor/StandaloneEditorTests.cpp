#include "tests/editor/EditorFixture.h"
#include "tests/editor/EditorTestSupport.h"

#include "editor/PedalStyle.h"
#include "editor/StandalonePresetBar.h"

using namespace editortest;

namespace
{
    // Processors made while this is the next wrapper type are the standalone program's, as the
    // framework's standalone wrapper makes them.
    struct MadeByTheStandaloneWrapper
    {
        MadeByTheStandaloneWrapper()  { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone); }
    };

    // The editor of a processor that the standalone wrapper made.
    class StandaloneEditor : private MadeByTheStandaloneWrapper, public EditorTest
    {
    protected:
        StandaloneEditor() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }

        StandalonePresetBar& bar()
        {
            auto* b = dynamic_cast<StandalonePresetBar*> (&presetBarOf (*editor));
            EXPECT_NE (b, nullptr);
            return *b;
        }

        // The bar's zones come from its last paint; a window on the desktop paints asynchronously.
        void paintBar()
        {
            Rendering painted (bar());
        }

        juce::Component* pressName()
        {
            bar().mouseDown (mouseAt (bar(), { bar().getWidth() / 2.0f, 45.0f }));
            pumpUntil ([] { return openMenu() != nullptr; });
            return openMenu();
        }

        void closeMenu()
        {
            press (*editor, juce::KeyPress::escapeKey);
            pumpUntil ([] { return openMenu() == nullptr; });
        }
    };
}

TEST_F (StandaloneEditor, EachDeliverableHasItsOwnBarInItsOwnPlace)
{
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    openEditor (false);
    EXPECT_EQ (bar().getBounds(), juce::Rectangle<int> (330, 37, 446, 70));
    EXPECT_EQ (bar().displayText, "LOW TIDE");

    // A processor made by any other wrapper (the plug-in's, or none) keeps the framed bar.
    DropwakeProcessor pluginProcessor;
    DropwakeEditor pluginEditor (pluginProcessor);
    auto& pluginBar = presetBarOf (pluginEditor);
    EXPECT_EQ (dynamic_cast<StandalonePresetBar*> (&pluginBar), nullptr);
    EXPECT_EQ (pluginBar.getBounds(), presetArea);
}

TEST_F (StandaloneEditor, ChevronsStepThePresetsAndTheNameOpensTheSameMenu)
{
    openEditor();
    paintBar();

    bar().mouseDown (mouseAt (bar(), bar().nextArea.getCentre()));
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Dockside Slap"));

    pumpTicks();
    EXPECT_EQ (bar().displayText, "DOCKSIDE SLAP");
    paintBar();

    bar().mouseDown (mouseAt (bar(), bar().prevArea.getCentre()));
    bar().mouseDown (mouseAt (bar(), bar().prevArea.getCentre()));
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Doldrums"));

    auto* menu = pressName();
    ASSERT_NE (menu, nullptr);
    const auto rows = describe (rowsOf (*menu));
    ASSERT_GE (rows.size(), 12);
    EXPECT_EQ (rows[0], "[Factory]");
    EXPECT_EQ (rows[10], "Doldrums (ticked)");
    EXPECT_EQ (rows[rows.size() - 1], "Show Preset Folder");
    closeMenu();
}

TEST_F (StandaloneEditor, MenuOpensAtTheBarInsideTheEditor)
{
    openEditor();

    struct Case { int width; float scale; int minWidth; };
    const Case cases[] = { { 553, 1.0f, 170 }, { 830, 830.0f / 553.0f, 255 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        editor->setSize (c.width, juce::roundToInt (c.width * 1387.0 / 1106.0));
        paintBar();

        auto* menu = pressName();
        ASSERT_NE (menu, nullptr);
        EXPECT_EQ (menu->getParentComponent(), editor.get());
        EXPECT_FALSE (menu->isOnDesktop());
        EXPECT_FLOAT_EQ (dynamic_cast<PresetLookAndFeel&> (menu->getLookAndFeel()).scale, c.scale);
        EXPECT_GE (menu->getWidth(), c.minWidth);

        // It hangs from the whole bar, as the bar sits on the scaled face.
        const auto barArea = editor->getLocalArea (&bar(), bar().getLocalBounds());
        EXPECT_NEAR (menu->getX(), barArea.getX(), 2);
        EXPECT_TRUE (menu->getY() >= barArea.getBottom() - 2 || menu->getBottom() <= barArea.getY() + 2);

        // Its width is its items' beyond the minimum, not the bar's (the preset names need less
        // than the bar is wide at these sizes).
        EXPECT_LT (menu->getWidth(), barArea.getWidth());

        closeMenu();
    }
}
