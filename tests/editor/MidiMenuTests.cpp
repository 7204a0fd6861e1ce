#include "tests/editor/EditorFixture.h"
#include "tests/editor/EditorTestSupport.h"

using namespace editortest;

namespace
{
    class MidiMenu : public EditorTest
    {
    protected:
        // Opens the knob's menu with a right-button press, as a user does, and waits for it.
        juce::Component* rightClick (int slot)
        {
            auto* knob = knobsOf (*editor)[(size_t) slot];
            const auto valueBefore = knob->getValue();
            knob->mouseDown (mouseAt (*knob, { 54.5f, 54.5f }, juce::ModifierKeys::rightButtonModifier));
            EXPECT_EQ (knob->getValue(), valueBefore);
            pumpUntil ([] { return openMenu() != nullptr; });
            return openMenu();
        }

        juce::StringArray rowsAfterRightClick (int slot)
        {
            auto* menu = rightClick (slot);
            EXPECT_NE (menu, nullptr);
            if (menu == nullptr)
                return {};

            const auto rows = describe (rowsOf (*menu));
            press (*editor, juce::KeyPress::escapeKey);
            pumpUntil ([] { return openMenu() == nullptr; });
            return rows;
        }

        // Picks the menu's first item (the learn item) or its second (forget) with the keys.
        void choose (int itemIndex)
        {
            for (int i = 0; i <= itemIndex; ++i)
                press (*editor, juce::KeyPress::downKey);

            press (*editor, juce::KeyPress::returnKey);
            EXPECT_TRUE (pumpUntil ([] { return openMenu() == nullptr; })) << "the menu stayed open after the choice";
            testsupport::deliverQueuedMessages();
        }
    };
}

TEST_F (MidiMenu, ItemsFollowTheBindingAndTheArmedSlot)
{
    openEditor();

    struct Case { const char* what; int slot; int cc; int armed; juce::StringArray rows; };
    const Case cases[] = {
        { "unbound",          0, -1, -1, { "[Time]", "MIDI Learn", "Forget MIDI CC (disabled)" } },
        { "bound to CC 0",    0,  0, -1, { "[Time  (MIDI CC 0)]", "MIDI Learn", "Forget MIDI CC" } },
        { "slot 1 singular",  1, 74, -1, { "[Repeat  (MIDI CC 74)]", "MIDI Learn", "Forget MIDI CC" } },
        { "armed itself",     2, -1,  2, { "[Mix]", "Cancel MIDI Learn", "Forget MIDI CC (disabled)" } },
        { "another is armed", 5, 127, 2, { "[Drive  (MIDI CC 127)]", "MIDI Learn", "Forget MIDI CC" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor->midiCC[(size_t) c.slot].store (c.cc);
        processor->learnSlot.store (c.armed);

        EXPECT_EQ (rowsAfterRightClick (c.slot).joinIntoString (" | "), c.rows.joinIntoString (" | "));

        processor->midiCC[(size_t) c.slot].store (-1);
        processor->learnSlot.store (-1);
    }
}

TEST_F (MidiMenu, OpensInsideTheEditorAtTheKnobScaledToTheWindow)
{
    openEditor();

    struct Case { int width; float scale; int itemHeight; };
    const Case cases[] = { { 553, 1.0f, 17 }, { 1106, 2.0f, 34 }, { 387, 387.0f / 553.0f, 12 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        editor->setSize (c.width, juce::roundToInt (c.width * 1387.0 / 1106.0));

        auto* menu = rightClick (1);
        ASSERT_NE (menu, nullptr);
        EXPECT_EQ (menu->getParentComponent(), editor.get());
        EXPECT_FALSE (menu->isOnDesktop());
        EXPECT_FLOAT_EQ (dynamic_cast<PresetLookAndFeel&> (menu->getLookAndFeel()).scale, c.scale);

        const auto rows = rowsOf (*menu);
        ASSERT_EQ (rows.size(), 3u);
        EXPECT_EQ (rows[1].height, c.itemHeight);

        // Next to the Repeats knob as it is on screen.
        const auto knob = editor->getLocalArea (knobsOf (*editor)[1], knobsOf (*editor)[1]->getLocalBounds());
        EXPECT_LT (menu->getBounds().getCentre().getDistanceFrom (knob.getCentre()), (float) (menu->getWidth() + knob.getWidth()));

        press (*editor, juce::KeyPress::escapeKey);
        ASSERT_TRUE (pumpUntil ([] { return openMenu() == nullptr; }));
    }
}

TEST_F (MidiMenu, ItemsArmCancelAndForgetThroughTheProcessorsFields)
{
    openEditor();
    processor->midiCC[4].store (20);
    processor->midiCC[1].store (21);

    // Arming Wobble leaves every binding alone.
    ASSERT_NE (rightClick (4), nullptr);
    choose (0);
    EXPECT_EQ (processor->learnSlot.load(), 4);
    EXPECT_EQ (processor->midiCC[4].load(), 20);

    // Arming Repeats moves the arming there.
    ASSERT_NE (rightClick (1), nullptr);
    choose (0);
    EXPECT_EQ (processor->learnSlot.load(), 1);

    // Forgetting Wobble's controller leaves the arming of Repeats alone.
    ASSERT_NE (rightClick (4), nullptr);
    choose (1);
    EXPECT_EQ (processor->midiCC[4].load(), -1);
    EXPECT_EQ (processor->midiCC[1].load(), 21);
    EXPECT_EQ (processor->learnSlot.load(), 1);

    // The tooltip follows at the next tick, and the next menu shows the bare name.
    pumpTicks();
    EXPECT_EQ (knobsOf (*editor)[4]->getTooltip(), juce::String ("Right-click for MIDI Learn"));
    EXPECT_EQ (rowsAfterRightClick (4)[0], juce::String ("[Wobble]"));

    // The armed knob cancels.
    ASSERT_NE (rightClick (1), nullptr);
    choose (0);
    EXPECT_EQ (processor->learnSlot.load(), -1);
    EXPECT_EQ (processor->midiCC[1].load(), 21);
}

TEST_F (MidiMenu, AnOpenMenuKeepsWhatItWasBuiltFrom)
{
    openEditor();

    // The learn completes on the audio thread while the menu is open: the menu still offers to
    // cancel, and the cancel is harmless.
    processor->learnSlot.store (0);
    ASSERT_NE (rightClick (0), nullptr);
    processor->learnSlot.store (-1);
    processor->midiCC[0].store (7);
    choose (0);
    EXPECT_EQ (processor->learnSlot.load(), -1);
    EXPECT_EQ (processor->midiCC[0].load(), 7);
}
