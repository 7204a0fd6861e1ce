#include "tests/editor/EditorFixture.h"

using namespace editortest;

namespace
{
    struct Answer
    {
        int count = 0;
        bool ok = false;
        juce::String text;
    };

    class Dialogs : public EditorTest
    {
    protected:
        DropwakeEditor::DialogResult recordInto (Answer& answer)
        {
            return [&answer] (bool ok, juce::String text)
            {
                ++answer.count;
                answer.ok = ok;
                answer.text = text;
            };
        }

        bool waitForAnswer (const Answer& answer) { return pumpUntil ([&] { return answer.count > 0; }); }

        int dialogsShown() { return (int) childrenOfType<juce::AlertWindow> (*editor).size(); }
    };
}

TEST_F (Dialogs, ReturnPressesTheFirstButtonWithTheTextTypedOverTheSelectedStart)
{
    openEditor();
    Answer answer;
    editor->showDialog ("Save Preset", "Name this preset:", "Save", true, true, "Old Name", recordInto (answer));

    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    auto* field = dialog->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_EQ (field->getHighlightedText(), juce::String ("Old Name"));

    // A user types only once the window has shown the dialog (the field's own bookkeeping of its
    // initial text arrives as a message).
    testsupport::deliverQueuedMessages();

    // Typing replaces the selected start; spaces are kept as typed.
    type (*editor, "  My Dub ");
    press (*editor, juce::KeyPress::returnKey);

    ASSERT_TRUE (waitForAnswer (answer));
    EXPECT_TRUE (answer.ok);
    EXPECT_EQ (answer.text, juce::String ("  My Dub "));
    EXPECT_EQ (dialogsShown(), 0);

    // No second answer follows.
    testsupport::deliverQueuedMessages();
    EXPECT_EQ (answer.count, 1);
}

TEST_F (Dialogs, EscapeAnswersNoWithOrWithoutACancelButton)
{
    openEditor();

    struct Case { const char* what; bool cancel; bool field; };
    const Case cases[] = { { "question with field", true, true }, { "question", true, false }, { "notice", false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Answer answer;
        editor->showDialog ("Title", "Message", "OK", c.cancel, c.field, "typed", recordInto (answer));
        ASSERT_NE (openDialog(), nullptr);

        press (*editor, juce::KeyPress::escapeKey);
        ASSERT_TRUE (waitForAnswer (answer));
        EXPECT_FALSE (answer.ok);
        EXPECT_EQ (answer.text, juce::String (c.field ? "typed" : ""));
        EXPECT_EQ (dialogsShown(), 0);
    }

    // Return on a dialog without a field answers yes with no text.
    Answer answer;
    editor->showDialog ("Title", "Message", "Delete", true, false, "unused", recordInto (answer));
    press (*editor, juce::KeyPress::returnKey);
    ASSERT_TRUE (waitForAnswer (answer));
    EXPECT_TRUE (answer.ok);
    EXPECT_TRUE (answer.text.isEmpty());
}

TEST_F (Dialogs, IsAModalChildOfTheEditorCentredAndDrawnByThePresetLook)
{
    openEditor();
    editor->showDialog ("Rename Preset", "New name:", "Rename", true, true, "x", {});

    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getParentComponent(), editor.get());
    EXPECT_FALSE (dialog->isOnDesktop());
    EXPECT_TRUE (dialog->isVisible());
    EXPECT_NE (dynamic_cast<PresetLookAndFeel*> (&dialog->getLookAndFeel()), nullptr);
    EXPECT_EQ (dialog->getX(), 553 / 2 - dialog->getWidth() / 2);
    EXPECT_EQ (dialog->getY(), 694 / 2 - dialog->getHeight() / 2);
    const auto buttons = childrenOfType<juce::TextButton> (*dialog);
    ASSERT_EQ (buttons.size(), 2u);
    EXPECT_EQ (buttons[0]->getButtonText(), juce::String ("Rename"));
    EXPECT_EQ (buttons[1]->getButtonText(), juce::String ("Cancel"));

    // The rest of the editor takes no input while it is open, and a resize does not move it.
    EXPECT_TRUE (presetBarOf (*editor).isCurrentlyBlockedByAnotherModalComponent());
    const auto position = dialog->getPosition();
    editor->setSize (1106, 1387);
    EXPECT_EQ (dialog->getPosition(), position);

    // A notice without an answer to deliver goes with Escape and leaves nothing open.
    press (*editor, juce::KeyPress::escapeKey);
    ASSERT_TRUE (pumpUntil ([] { return openDialog() == nullptr; }));
    EXPECT_EQ (dialogsShown(), 0);
}

TEST_F (Dialogs, ANewDialogReplacesTheOpenOneWhoseLateCallbackLeavesTheNewOneAlone)
{
    openEditor();
    Answer first, second, third;

    editor->showDialog ("First", "One", "OK", true, true, "first text", recordInto (first));
    editor->showDialog ("Second", "Two", "OK", true, true, "second text", recordInto (second));
    EXPECT_EQ (dialogsShown(), 1);

    // The replaced dialog is gone: its late callback reads no field and counts as a cancel.
    ASSERT_TRUE (waitForAnswer (first));
    EXPECT_FALSE (first.ok);
    EXPECT_TRUE (first.text.isEmpty());

    // The second is still the editor's active dialog, so a third replaces it rather than opening
    // beside it.
    auto* secondDialog = openDialog();
    ASSERT_NE (secondDialog, nullptr);
    EXPECT_EQ (secondDialog->getName(), juce::String ("Second"));
    editor->showDialog ("Third", "Three", "OK", true, true, "third text", recordInto (third));
    EXPECT_EQ (dialogsShown(), 1);
    ASSERT_TRUE (waitForAnswer (second));
    EXPECT_FALSE (second.ok);

    press (*editor, juce::KeyPress::returnKey);
    ASSERT_TRUE (waitForAnswer (third));
    EXPECT_TRUE (third.ok);
    EXPECT_EQ (third.text, juce::String ("third text"));
}

TEST_F (Dialogs, ClosingTheEditorRemovesTheDialogAndDropsItsAnswer)
{
    openEditor();
    Answer answer;
    editor->showDialog ("Save Preset", "Name this preset:", "Save", true, true, "x", recordInto (answer));
    juce::Component::SafePointer<juce::AlertWindow> dialog (openDialog());
    ASSERT_NE (dialog, nullptr);

    closeEditor();
    EXPECT_EQ (dialog, nullptr);
    testsupport::deliverQueuedMessages();
    EXPECT_EQ (answer.count, 0);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // Also when the dialog had been answered and its answer was on its way: the editor goes after
    // the dialog's modal callback has posted the answer and before the answer is delivered.
    openEditor();
    editor->showDialog ("Save Preset", "Name this preset:", "Save", true, true, "x", recordInto (answer));
    ASSERT_NE (openDialog(), nullptr);
    openDialog()->exitModalState (1);
    juce::MessageManager::callAsync ([this] { closeEditor(); });
    ASSERT_TRUE (pumpUntil ([this] { return editor == nullptr; }));
    testsupport::deliverQueuedMessages();
    EXPECT_EQ (answer.count, 0);
}
