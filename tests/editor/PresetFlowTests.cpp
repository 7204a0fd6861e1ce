/*
 * Drives the editor's Save As, Rename and Delete preset flows end to end through their dialogs.
 * Each test starts a flow on the editor, waits for the dialog and reads what it shows, answers
 * with typed text and a key, then checks the preset files on disk, the manager's current snapshot,
 * the processor state properties and the preset bar text. The PresetFlows fixture opens the editor
 * in SetUp. Its helpers are used in a fixed order: waitForDialog after a step that opens a dialog,
 * then answer or typeAndReturn to close it. The last test checks that every such dialog, showing
 * the longest names, fits inside the editor at three sizes.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/editor/EditorTestSupport.h"

using namespace editortest;

namespace
{
    // What a dialog shows: its title, its message, its buttons and its field, if any.
    struct Shown
    {
        // buttons holds each text button's label in child order, joined with '/', for example
        // 'Save/Cancel'.
        juce::String title, message, buttons, field;
        // Set only when the dialog has a text editor registered as "name"; field stays empty
        // otherwise.
        bool hasField = false;
    };

    // Reads the open dialog into a Shown; with no dialog open it returns empty strings and
    // hasField false.
    Shown shownDialog()
    {
        Shown s;
        auto* d = openDialog();
        if (d == nullptr)
            return s;

        s.title = d->getName();
        // The description holds the title, then '. ', then the message, so taking what follows the
        // first 'title. ' leaves the message: 'Save Preset. Name this preset:' gives 'Name this
        // preset:'.
        s.message = d->getDescription().fromFirstOccurrenceOf (s.title + ". ", false, false);

        juce::StringArray names;
        for (auto* b : childrenOfType<juce::TextButton> (*d))
            names.add (b->getButtonText());
        s.buttons = names.joinIntoString ("/");

        if (auto* f = d->getTextEditor ("name"))
        {
            s.hasField = true;
            s.field = f->getText();
        }

        return s;
    }

    class PresetFlows : public EditorTest
    {
    protected:
        void SetUp() override
        {
            EditorTest::SetUp();
            // Every flow is started through the editor, so it must be open before any test body
            // runs.
            openEditor();
        }

        // Waits for the dialog that the last step opened.
        Shown waitForDialog()
        {
            // EXPECT rather than ASSERT lets the test go on; shownDialog then returns an empty
            // Shown instead of touching a null dialog.
            EXPECT_TRUE (pumpUntil ([] { return openDialog() != nullptr; })) << "no dialog opened";
            // Queued messages run before the dialog is read, so the result reflects the dialog
            // after those messages.
            testsupport::deliverQueuedMessages();
            return shownDialog();
        }

        // Answers the open dialog: types over its field's text when asked, then presses the key.
        void answer (int key, const juce::String* typed = nullptr)
        {
            // The SafePointer becomes null only when this dialog is deleted, which lets the wait
            // below tell it apart from a dialog that replaces it.
            juce::Component::SafePointer<juce::AlertWindow> answered (openDialog());
            ASSERT_NE (answered, nullptr);
            if (typed != nullptr)
                type (*editor, *typed);

            // A follow-up question may open at once, so it is this dialog's going that counts.
            press (*editor, key);
            ASSERT_TRUE (pumpUntil ([&] { return answered == nullptr; }));
            testsupport::deliverQueuedMessages();
        }

        // The address of the reference is passed because answer uses the text before it returns.
        void typeAndReturn (const juce::String& text) { answer (juce::KeyPress::returnKey, &text); }

        // The name kept in the processor's parameter state; tests compare it with the manager's
        // snapshot to see that both were updated.
        juce::String stateName() const { return processor->parameters.state.getProperty ("presetName").toString(); }
        // A missing property converts to false.
        bool stateIsUser() const { return (bool) processor->parameters.state.getProperty ("presetIsUser"); }

        // A failed read is reported with the preset's name, and the default Preset is returned.
        PresetManager::Preset readBack (const juce::String& name)
        {
            PresetManager::Preset p;
            EXPECT_TRUE (PresetManager::readFile (presetFile (name), p)) << name;
            return p;
        }

        // setValueNotifyingHost takes the parameter's normalised 0 to 1 value.
        void setKnob (const char* id, float value) { processor->parameters.getParameter (id)->setValueNotifyingHost (value); }

        // Lists only files directly in the user folder and sorts them case-sensitively, so joined
        // lists compare in a fixed order, e.g. 'Harbour.brfp,Jetty.brfp'.
        juce::StringArray presetFiles()
        {
            juce::StringArray names;
            for (auto& f : PresetManager::userFolder().findChildFiles (juce::File::findFiles, false))
                names.add (f.getFileName());
            names.sort (false);
            return names;
        }

        juce::String barText()
        {
            // Ticks are pumped first, so the bar's text includes the latest name and modified
            // mark.
            pumpTicks();
            return presetBarOf (*editor).displayText;
        }
    };
}

//==============================================================================
TEST_F (PresetFlows, SaveAsWritesTheCleanedNameAndMakesItCurrent)
{
    // Starting from factory preset 2 with only drive changed, the saved file should hold the new
    // drive and the factory's other values.
    presets.loadFactory (2);
    setKnob ("drive", 0.77f);

    editor->savePresetAs();
    const auto d = waitForDialog();
    EXPECT_EQ (d.title, juce::String ("Save Preset"));
    EXPECT_EQ (d.message, juce::String ("Name this preset:"));
    EXPECT_EQ (d.buttons, juce::String ("Save/Cancel"));
    EXPECT_TRUE (d.hasField);
    EXPECT_TRUE (d.field.isEmpty()) << "a factory preset offers no name";

    // Spaces at both ends and the characters ':' and '?' are removed, so '  Night: Dub?  ' becomes
    // 'Night Dub' and is saved as Night Dub.brfp.
    typeAndReturn ("  Night: Dub?  ");

    EXPECT_EQ (presetFiles().joinIntoString (","), juce::String ("Night Dub.brfp"));
    const auto saved = readBack ("Night Dub");
    EXPECT_NEAR (saved.drive, 0.77f, 1.0e-6f);
    EXPECT_NEAR (saved.time, PresetManager::factory()[2].time, 1.0e-6f);

    // The manager, the processor state and the preset bar must all move to the new user preset.
    const auto now = presets.currentSnapshot();
    EXPECT_EQ (now.preset.name, juce::String ("Night Dub"));
    EXPECT_TRUE (now.isUser);
    EXPECT_EQ (stateName(), juce::String ("Night Dub"));
    EXPECT_TRUE (stateIsUser());
    EXPECT_EQ (openDialog(), nullptr) << "a save that worked shows nothing";
    // Names show in capitals; there is no ' *' because the knobs match what was just saved.
    EXPECT_EQ (barText(), juce::String ("NIGHT DUB"));
}

TEST_F (PresetFlows, SaveAsChangesNothingWhenCancelledEmptyOrCleanedToNothing)
{
    // onlyForbidden holds only spaces and removed characters, so it cleans to an empty name.
    const juce::String emptyTyped, onlyForbidden = " ?*: ";

    struct Case { const char* what; int key; const juce::String* typed; };
    const Case cases[] = {
        { "Return on the empty field of a factory preset", juce::KeyPress::returnKey, nullptr },
        { "a name that cleans to nothing",                 juce::KeyPress::returnKey, &onlyForbidden },
        { "Escape",                                        juce::KeyPress::escapeKey, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor->savePresetAs();
        waitForDialog();
        // Escape is tried with text typed into the field, which shows that cancelling drops a
        // typed name.
        if (c.key == juce::KeyPress::escapeKey)
            type (*editor, "Something");
        // A null typed leaves the field as the dialog offered it, which for a factory preset is
        // empty.
        answer (c.key, c.typed);

        EXPECT_EQ (openDialog(), nullptr);
        // Since nothing is written, the user folder is never created, and Low Tide, current when
        // each case starts, stays current as a factory preset.
        EXPECT_FALSE (PresetManager::userFolder().exists());
        EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Low Tide"));
        EXPECT_FALSE (presets.currentSnapshot().isUser);
    }
}

TEST_F (PresetFlows, SaveAsRefusesAFactoryNameInAnyCase)
{
    struct Case { const char* typed; const char* shown; };
    // The check ignores case and surrounding spaces: 'low tide' and ' FATHOMS ' match factory
    // names, and the warning shows the cleaned name in capitals.
    const Case cases[] = { { "low tide", "LOW TIDE" }, { " FATHOMS ", "FATHOMS" }, { "Siren Song", "SIREN SONG" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        editor->savePresetAs();
        waitForDialog();
        typeAndReturn (c.typed);

        // Entering a factory name closes the name dialog and opens an OK-only warning in its
        // place.
        const auto d = waitForDialog();
        EXPECT_EQ (d.title, juce::String ("Save Preset"));
        EXPECT_EQ (d.message, juce::String (c.shown) + " is a factory preset. Please choose another name.");
        EXPECT_EQ (d.buttons, juce::String ("OK"));
        EXPECT_FALSE (d.hasField);
        answer (juce::KeyPress::returnKey);

        EXPECT_FALSE (PresetManager::userFolder().exists());
        EXPECT_FALSE (presets.currentSnapshot().isUser);
    }
}

TEST_F (PresetFlows, SavingOverAUserPresetAsksFirstAndReplacesOnlyWhenConfirmed)
{
    writePreset ("Harbour", 0.2f);
    presets.loadUser ("Harbour");
    setKnob ("mix", 0.9f);
    // ' *' marks that a knob now differs from the loaded file.
    EXPECT_EQ (barText(), juce::String ("HARBOUR *"));

    // Declined: the file keeps its values and the preset stays modified.
    editor->savePresetAs();
    EXPECT_EQ (waitForDialog().field, juce::String ("Harbour")) << "a user preset offers its own name";
    // Return keeps the offered name, which matches the existing file and so leads to the replace
    // question.
    answer (juce::KeyPress::returnKey);

    auto d = waitForDialog();
    EXPECT_EQ (d.title, juce::String ("Replace Preset?"));
    EXPECT_EQ (d.message, juce::String ("A preset called HARBOUR already exists. Replace it?"));
    EXPECT_EQ (d.buttons, juce::String ("Replace/Cancel"));
    // Escape on the replace question cancels the whole save.
    answer (juce::KeyPress::escapeKey);

    EXPECT_NEAR (readBack ("Harbour").mix, 0.2f, 1.0e-6f);
    EXPECT_EQ (barText(), juce::String ("HARBOUR *"));

    // Confirmed: the current knobs go into the file and the mark goes.
    editor->savePresetAs();
    waitForDialog();
    answer (juce::KeyPress::returnKey);
    EXPECT_EQ (waitForDialog().title, juce::String ("Replace Preset?"));
    answer (juce::KeyPress::returnKey);

    EXPECT_NEAR (readBack ("Harbour").mix, 0.9f, 1.0e-6f);
    // Replacing writes over Harbour.brfp; no second file appears.
    EXPECT_EQ (presetFiles().joinIntoString (","), juce::String ("Harbour.brfp"));
    EXPECT_EQ (barText(), juce::String ("HARBOUR"));
    EXPECT_TRUE (stateIsUser());
}

TEST_F (PresetFlows, AFailedSaveSaysSoAndKeepsTheCurrentPreset)
{
    // A plain file where the preset folder should be: nothing can be written inside it.
    auto folder = PresetManager::userFolder();
    // A text file is put at the folder's own path, so the folder cannot be created or written
    // into.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    ASSERT_TRUE (folder.replaceWithText ("in the way"));

    editor->savePresetAs();
    waitForDialog();
    typeAndReturn ("Harbour");

    const auto d = waitForDialog();
    EXPECT_EQ (d.title, juce::String ("Save Preset"));
    EXPECT_EQ (d.message, juce::String ("The preset couldn't be saved. Check that your Documents folder can be written to."));
    EXPECT_EQ (d.buttons, juce::String ("OK"));
    answer (juce::KeyPress::escapeKey);

    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Low Tide"));
    EXPECT_FALSE (presets.currentSnapshot().isUser);
    EXPECT_EQ (stateName(), juce::String ("Low Tide"));

    // savePresetNamed with a name that cleans to nothing reports the same failure.
    folder.deleteFile();
    editor->savePresetNamed ("???");
    EXPECT_EQ (waitForDialog().message, juce::String ("The preset couldn't be saved. Check that your Documents folder can be written to."));
    answer (juce::KeyPress::returnKey);
    EXPECT_FALSE (presets.currentSnapshot().isUser);
}

//==============================================================================
TEST_F (PresetFlows, RenameMovesTheFileAndTheCurrentPresetFollows)
{
    writePreset ("Harbour", 0.2f);
    presets.loadUser ("Harbour");
    // Changing time after loading lets the test tell the time stored in the file from the knob's
    // value.
    setKnob ("time", 0.8f);

    editor->renamePreset();
    const auto d = waitForDialog();
    EXPECT_EQ (d.title, juce::String ("Rename Preset"));
    EXPECT_EQ (d.message, juce::String ("New name:"));
    EXPECT_EQ (d.buttons, juce::String ("Rename/Cancel"));
    EXPECT_EQ (d.field, juce::String ("Harbour"));

    // Spaces at both ends and '/' are removed, so ' Quay/Side ' becomes 'QuaySide'.
    typeAndReturn (" Quay/Side ");

    EXPECT_EQ (presetFiles().joinIntoString (","), juce::String ("QuaySide.brfp"));
    const auto moved = readBack ("QuaySide");
    EXPECT_NEAR (moved.time, 0.2f, 1.0e-6f) << "the values stored in the file travel, not the knobs";

    const auto now = presets.currentSnapshot();
    EXPECT_EQ (now.preset.name, juce::String ("QuaySide"));
    EXPECT_TRUE (now.isUser);
    EXPECT_EQ (stateName(), juce::String ("QuaySide"));
    EXPECT_EQ (barText(), juce::String ("QUAYSIDE *")) << "the knobs still differ from the file";
    EXPECT_EQ (openDialog(), nullptr);
}

TEST_F (PresetFlows, RenameRefusesNamesInUseAndIgnoresNoChange)
{
    writePreset ("Harbour");
    writePreset ("Jetty");
    presets.loadUser ("Harbour");

    struct Case { const char* typed; const char* shown; };
    // A name is in use if it matches another user preset or a factory preset, ignoring case; only
    // Harbour and Jetty are user files, so 'doldrums' and 'LOW TIDE' hit factory names.
    const Case cases[] = { { "Jetty", "JETTY" }, { "doldrums", "DOLDRUMS" }, { "LOW TIDE", "LOW TIDE" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        editor->renamePreset();
        waitForDialog();
        typeAndReturn (c.typed);

        const auto d = waitForDialog();
        EXPECT_EQ (d.title, juce::String ("Rename Preset"));
        EXPECT_EQ (d.message, "A preset called " + juce::String (c.shown) + " already exists.");
        EXPECT_EQ (d.buttons, juce::String ("OK"));
        answer (juce::KeyPress::returnKey);
    }

    // The same name, an empty one and a cancel do nothing and show nothing.
    const juce::String same = "Harbour", blank = "   ";
    // nullptr stands for Escape in the loop below.
    const juce::String* typed[] = { &same, &blank, nullptr };

    for (auto* t : typed)
    {
        editor->renamePreset();
        waitForDialog();
        answer (t != nullptr ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey, t);
        EXPECT_EQ (openDialog(), nullptr);
    }

    EXPECT_EQ (presetFiles().joinIntoString (","), juce::String ("Harbour.brfp,Jetty.brfp"));
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Harbour"));
}

TEST_F (PresetFlows, RenameWhoseOldFileCannotBeReadSaysSo)
{
    writePreset ("Harbour");
    presets.loadUser ("Harbour");

    editor->renamePreset();
    waitForDialog();
    // The file is deleted after the dialog opens but before it is answered, so the rename fails
    // when it reads the old file.
    presetFile ("Harbour").deleteFile();
    typeAndReturn ("Jetty");

    const auto d = waitForDialog();
    EXPECT_EQ (d.title, juce::String ("Rename Preset"));
    EXPECT_EQ (d.message, juce::String ("The preset couldn't be renamed."));
    answer (juce::KeyPress::returnKey);

    // A failed read writes no file under the new name.
    EXPECT_FALSE (PresetManager::userFolder().getChildFile ("Jetty.brfp").exists());
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Harbour"));
}

TEST_F (PresetFlows, RenameAndDeleteActOnTheNameCurrentWhenTheyOpened)
{
    writePreset ("Harbour");
    writePreset ("Jetty");
    presets.loadUser ("Harbour");

    // The current preset changes while the rename question is open: the file still moves, but
    // the new current preset is left alone.
    editor->renamePreset();
    waitForDialog();
    // The current preset changes while the question is open; the rename still moves Harbour to
    // Quay.
    presets.loadUser ("Jetty");
    typeAndReturn ("Quay");
    EXPECT_EQ (presetFiles().joinIntoString (","), juce::String ("Jetty.brfp,Quay.brfp"));
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Jetty"));

    editor->deletePreset();
    EXPECT_EQ (waitForDialog().message, juce::String ("Delete JETTY? This can't be undone."));
    // A factory preset is loaded while the delete question is open; Jetty's file is still the one
    // deleted, and the factory preset stays current.
    presets.loadFactory (1);
    answer (juce::KeyPress::returnKey);
    EXPECT_EQ (presetFiles().joinIntoString (","), juce::String ("Quay.brfp"));
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Dockside Slap"));
    EXPECT_FALSE (presets.currentSnapshot().isUser);
}

//==============================================================================
TEST_F (PresetFlows, DeletingTheCurrentUserPresetKeepsItCurrentWithTheKnobsAsTheyAre)
{
    writePreset ("Harbour", 0.2f);
    presets.loadUser ("Harbour");
    // wobble is changed so the test can check that its live value survives the delete.
    setKnob ("wobble", 0.66f);
    EXPECT_EQ (barText(), juce::String ("HARBOUR *"));

    editor->deletePreset();
    const auto d = waitForDialog();
    EXPECT_EQ (d.title, juce::String ("Delete Preset?"));
    EXPECT_EQ (d.message, juce::String ("Delete HARBOUR? This can't be undone."));
    EXPECT_EQ (d.buttons, juce::String ("Delete/Cancel"));
    EXPECT_FALSE (d.hasField);

    // Cancelled first.
    answer (juce::KeyPress::escapeKey);
    EXPECT_TRUE (presetFile ("Harbour").existsAsFile());

    editor->deletePreset();
    waitForDialog();
    answer (juce::KeyPress::returnKey);

    // Once the file is gone, the preset stays current as a user preset holding the live knobs, and
    // the ' *' goes since no file is left to differ from.
    EXPECT_FALSE (presetFile ("Harbour").exists());
    const auto now = presets.currentSnapshot();
    EXPECT_EQ (now.preset.name, juce::String ("Harbour"));
    EXPECT_TRUE (now.isUser);
    EXPECT_NEAR (now.preset.wobble, 0.66f, 1.0e-6f);
    EXPECT_EQ (stateName(), juce::String ("Harbour"));
    EXPECT_TRUE (stateIsUser());
    EXPECT_EQ (barText(), juce::String ("HARBOUR"));
    EXPECT_EQ (openDialog(), nullptr);

    // A later Save As offers the name and saves it again without asking to replace.
    editor->savePresetAs();
    EXPECT_EQ (waitForDialog().field, juce::String ("Harbour"));
    // With Harbour.brfp gone, Return saves at once and no replace question opens.
    answer (juce::KeyPress::returnKey);
    EXPECT_EQ (openDialog(), nullptr);
    EXPECT_NEAR (readBack ("Harbour").wobble, 0.66f, 1.0e-6f);
}

//==============================================================================
TEST_F (PresetFlows, EveryDialogFitsInsideTheEditorAtEverySizeWithTheLongestNames)
{
    // The widest names the flows can show: 48 of the widest capital for a typed name, the longest
    // factory name, and for a file made outside the program the longest name a file can have here.
    const auto widest = juce::String::repeatedString ("W", 48);
    // widestOther differs from widest only in its last letter, so renaming to it hits the
    // name-in-use warning at full length.
    const auto widestOther = juce::String::repeatedString ("W", 47) + "M";
    const auto longestFile = juce::String::repeatedString ("W", 250);
    writePreset (widest);
    writePreset (widestOther);
    // Written in place: the framework's own writer would go through a temporary file whose name,
    // longer still, the file system does not take.
    ASSERT_TRUE (presetFile (longestFile).appendText ("<BRINEFALL_PRESET time=\"0.3\"/>"));

    // The dialog and its parts lie inside the editor, and its title and message inside the dialog,
    // above its field and buttons.
    const auto expectOpenDialogFits = [this] (const char* which)
    {
        SCOPED_TRACE (which);
        auto* d = openDialog();
        ASSERT_NE (d, nullptr);
        EXPECT_TRUE (editor->getLocalBounds().contains (d->getBounds()))
            << d->getBounds().toString() << " in " << editor->getLocalBounds().toString();

        // controlsTop starts at the dialog's height and drops to the top of the highest button or
        // text field, giving the bottom edge that text must stay above.
        auto controlsTop = (float) d->getHeight();

        for (auto* child : d->getChildren())
        {
            EXPECT_TRUE (d->getLocalBounds().contains (child->getBounds())) << child->getBounds().toString();

            if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::TextEditor*> (child) != nullptr)
                controlsTop = juce::jmin (controlsTop, (float) child->getY());
        }

        // Painting into a RecordingContext records each glyph with its bounds, so text placement
        // is checked without reading pixels.
        RecordingContext context (juce::Image (juce::Image::ARGB, d->getWidth(), d->getHeight(), true));
        {
            juce::Graphics g (context);
            // Calling through Component& still dispatches to the dialog's own paint override.
            static_cast<juce::Component&> (*d).paint (g);
        }

        const auto text = context.ofKind (Drawn::glyph);
        ASSERT_FALSE (text.empty());
        const auto frame = d->getLocalBounds().toFloat().withBottom (controlsTop);

        int outside = 0;
        juce::Rectangle<float> firstOutside;

        for (const auto& glyph : text)
            if (! frame.contains (glyph.bounds) && outside++ == 0)
                firstOutside = glyph.bounds;

        EXPECT_EQ (outside, 0) << "of " << text.size() << " glyphs, the first at " << firstOutside.toString()
                               << " outside " << frame.toString();
    };

    // The widths 387, 553 and 1106 are the smallest, first and largest editor widths that the
    // look-and-feel tests scale menus between.
    for (const auto size : { juce::Point<int> (387, 485), juce::Point<int> (553, 694), juce::Point<int> (1106, 1387) })
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.x, size.y);
        // If the editor adjusts the size, the fit checks would test another size, so the round
        // stops.
        ASSERT_EQ (juce::Point<int> (editor->getWidth(), editor->getHeight()), size);
        // Loading the widest user preset makes Save As offer the 48-letter name and the replace
        // question repeat it.
        presets.loadUser (widest);

        editor->savePresetAs();
        waitForDialog();
        expectOpenDialogFits ("save");
        answer (juce::KeyPress::returnKey);
        waitForDialog();
        expectOpenDialogFits ("replace");
        answer (juce::KeyPress::escapeKey);

        editor->savePresetAs();
        waitForDialog();
        // The dialog that follows is checked as the factory-name warning, so this name matches a
        // factory preset.
        typeAndReturn ("message in a bottle");
        waitForDialog();
        expectOpenDialogFits ("factory name");
        answer (juce::KeyPress::returnKey);

        editor->savePresetNamed ("???");
        waitForDialog();
        expectOpenDialogFits ("save failed");
        answer (juce::KeyPress::returnKey);

        editor->renamePreset();
        waitForDialog();
        expectOpenDialogFits ("rename");
        typeAndReturn (widestOther);
        waitForDialog();
        expectOpenDialogFits ("name in use");
        answer (juce::KeyPress::returnKey);

        editor->renamePreset();
        waitForDialog();
        // Deleting the file after the dialog opens makes the rename fail; it is written back
        // afterwards so the next round finds it.
        presetFile (widest).deleteFile();
        typeAndReturn ("Jetty");
        waitForDialog();
        expectOpenDialogFits ("rename failed");
        answer (juce::KeyPress::returnKey);
        writePreset (widest);

        // The 250-letter preset gives the longest name the delete question can show.
        presets.loadUser (longestFile);
        ASSERT_EQ (presets.currentSnapshot().preset.name, longestFile);
        editor->deletePreset();
        waitForDialog();
        expectOpenDialogFits ("delete");
        answer (juce::KeyPress::escapeKey);
    }

    // Each round restores widest, and no answered dialog adds or removes a file, so the three
    // files written at the start remain.
    EXPECT_EQ (presetFiles().size(), 3);
}
