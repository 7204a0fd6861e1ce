/*
 * Tests the editor's preset menu: which rows it lists, what they tick and enable, where it opens
 * and what choosing its rows does. The PresetMenu fixture opens the menu with a press on the bar's
 * name and reads its rows as text through describe. It makes choices with arrow and return keys.
 * The menu, its results and the dialogs all arrive through the message loop, so every step pumps
 * until the expected state appears. Expected lists are assembled from factoryRows, actions and
 * joined, then compared as one newline-joined string so a mismatch shows the whole list.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/editor/EditorTestSupport.h"

#include "editor/PedalStyle.h"

using namespace editortest;

namespace
{
    // Every action row and the empty note must carry exactly this colour; preset rows must carry
    // the default, empty colour.
    const juce::Colour actionColour { 0x9EE9E4D8 };

    // Builds the heading followed by each factory name, in the manager's order. Only the row equal
    // to ticked gets the suffix. Called with no name where no factory row should be ticked.
    juce::StringArray factoryRows (const juce::String& ticked = {})
    {
        juce::StringArray rows { "[Factory]" };
        for (const auto& p : PresetManager::factory())
            rows.add (p.name + (p.name == ticked ? " (ticked)" : ""));
        return rows;
    }

    // Drives a real editor's menu through its own input paths rather than calling menu code
    // directly.
    class PresetMenu : public EditorTest
    {
    protected:
        // Opens the menu with a press on the bar's name, as a user does.
        juce::Component* openPresetMenu()
        {
            auto& bar = presetBarOf (*editor);
            bar.updateLayout();
            bar.mouseDown (mouseAt (bar, bar.nameArea.getCentre()));
            // The menu appears only after queued messages run. If it never appears, openMenu()
            // still returns null here and the caller's check fails.
            pumpUntil ([] { return openMenu() != nullptr; });
            return openMenu();
        }

        // Closes the menu after reading it, so each call leaves no menu open for the next step.
        // The early return keeps rowsOf from being reached with a null menu; EXPECT_NE has already
        // recorded the failure.
        std::vector<MenuRow> shownRows()
        {
            auto* menu = openPresetMenu();
            EXPECT_NE (menu, nullptr);
            if (menu == nullptr)
                return {};

            auto rows = rowsOf (*menu);
            closeMenu();
            return rows;
        }

        juce::StringArray shownList() { return describe (shownRows()); }

        void closeMenu()
        {
            press (*editor, juce::KeyPress::escapeKey);
            pumpUntil ([] { return openMenu() == nullptr; });
        }

        // Picks the item that many enabled rows from the top (1 is the first), or from the bottom
        // when negative.
        void choose (int steps)
        {
            // Keyboard navigation skips disabled rows and headings, so steps count only enabled
            // items. For example, -1 lands on the last row and 2 on the second factory preset.
            const auto key = steps > 0 ? juce::KeyPress::downKey : juce::KeyPress::upKey;
            for (int i = 0; i < std::abs (steps); ++i)
                press (*editor, key);

            press (*editor, juce::KeyPress::returnKey);
            EXPECT_TRUE (pumpUntil ([] { return openMenu() == nullptr; })) << "the menu stayed open after the choice";
            // Delivers the menu's result, which is posted after the menu closes, before the caller
            // inspects the preset.
            testsupport::deliverQueuedMessages();
        }

        // Only Rename and Delete take the suffix, because only they depend on a current user
        // preset with a file. Pass " (disabled)" or nothing.
        static juce::StringArray actions (const juce::String& renameAndDelete)
        {
            return { "Save As...", "Rename..." + renameAndDelete, "Delete" + renameAndDelete, "Show Preset Folder" };
        }
    };

    // Concatenates the parts in the order given; an empty part adds nothing.
    juce::StringArray joined (std::initializer_list<juce::StringArray> parts)
    {
        juce::StringArray all;
        for (auto& p : parts)
            all.addArray (p);
        return all;
    }
}

TEST_F (PresetMenu, WithNoUserPresetsListsTheFactoryPresetsAndNoneSavedYet)
{
    // The editor opens with the first factory preset current, so Low Tide is the ticked row.
    openEditor();

    const auto rows = shownRows();
    const auto expected = joined ({ factoryRows ("Low Tide"), { "---", "[My Presets]", "None saved yet (disabled)", "---" },
                                    actions (" (disabled)") });
    EXPECT_EQ (describe (rows).joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // The actions and the empty note carry the dimmed cream; the presets carry no colour.
    for (const auto& r : rows)
    {
        if (r.kind != MenuRow::item)
            continue;

        // factoryRows() has no ticks, so its entries match preset rows as the menu shows them
        // unticked; the heading is not an item and never reaches this check.
        const bool isPreset = factoryRows().contains (r.text);
        EXPECT_EQ (r.colour, isPreset ? juce::Colour() : actionColour) << r.text;
    }
}

TEST_F (PresetMenu, TicksAndEditingFollowTheCurrentPresetAndItsFile)
{
    writePreset ("Harbour");
    writePreset ("Low Tide");
    writePreset ("Dub 10");
    writePreset ("Dub 9");
    openEditor();

    // The expected order puts "Dub 9" before "Dub 10", which is numeric-aware ordering and differs
    // from the order the files were written.
    const juce::StringArray users { "Dub 9", "Dub 10", "Harbour", "Low Tide" };

    const auto userRows = [&] (const juce::String& ticked)
    {
        juce::StringArray rows { "---", "[My Presets]" };
        for (auto& u : users)
            rows.add (u + (u == ticked ? " (ticked)" : ""));
        rows.add ("---");
        return rows;
    };

    // setUp changes the current preset, and expected is the full row list the menu must then show.
    struct Case { const char* what; std::function<void()> setUp; juce::StringArray expected; };
    const Case cases[] = {
        { "a factory preset is current",
          [&] { presets.loadFactory (4); },
          joined ({ factoryRows ("Fathoms"), userRows ({}), actions (" (disabled)") }) },
        { "a user preset with its file is current",
          [&] { presets.loadUser ("Harbour"); },
          joined ({ factoryRows(), userRows ("Harbour"), actions ({}) }) },
        { "a user file named like a factory preset: only the user entry is ticked",
          [&] { presets.loadUser ("Low Tide"); },
          joined ({ factoryRows(), userRows ("Low Tide"), actions ({}) }) },
        { "ticks compare case-sensitively",
          [&] { auto p = presets.currentSnapshot().preset; p.name = "HARBOUR"; presets.makeCurrent (p, true); },
          joined ({ factoryRows(), userRows ({}), actions (" (disabled)") }) },
        { "the current user preset's file is gone",
          [&] { presets.loadUser ("Harbour"); presetFile ("Harbour").deleteFile(); },
          joined ({ factoryRows(), juce::StringArray { "---", "[My Presets]", "Dub 9", "Dub 10", "Low Tide", "---" },
                    actions (" (disabled)") }) },
        { "the tick and the file test both take the name as it is",
          [&] { writePreset ("Harbour"); auto p = presets.currentSnapshot().preset; p.name = "  Harbour "; presets.makeCurrent (p, true); },
          joined ({ factoryRows(), userRows ({}), actions (" (disabled)") }) },
    };

    // The cases share one editor and run in order, so later ones build on earlier ones. The last
    // case rewrites Harbour because the case before it deleted the file.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        EXPECT_EQ (shownList().joinIntoString ("\n"), c.expected.joinIntoString ("\n"));
    }
}

TEST_F (PresetMenu, APresetWhoseFileNameCleaningWouldChangeCanBeRenamedAndDeleted)
{
    // Files made outside the program may be named with what cleaning removes from a typed name.
    // Such a preset is listed and loads; renaming and deleting it act on the file it came from.
    const auto long59 = juce::String::repeatedString ("Harbour Fog ", 5).trimEnd();
    const juce::String names[] = { "Dub #2", "me@sea", "Ebb, Flow", "Slack;Water", "<Undertow>", "Star*Fish",
                                   "Caret^Top", "Pipe|Line", "Why?", "\"Quoted\"", "  Blank Ends  ", long59 };

    openEditor();
    const auto folderHolds = [] (const juce::String& fileName)
    {
        const auto files = PresetManager::userFolder().findChildFiles (juce::File::findFilesAndDirectories, false);
        // Exactly one entry means a rename left neither the old file behind nor an extra copy.
        return files.size() == 1 && files[0].getFileName() == fileName;
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        // Guards the premise: each name listed must be one that cleanName would alter.
        ASSERT_NE (PresetManager::cleanName (name), name);

        writePreset (name, 0.61f);
        presets.loadUser (name);
        ASSERT_EQ (presets.currentSnapshot().preset.name, name);

        const auto rows = shownList();
        EXPECT_TRUE (rows.contains (name + " (ticked)")) << rows.joinIntoString ("\n");
        EXPECT_TRUE (rows.contains ("Rename...") && rows.contains ("Delete")) << rows.joinIntoString ("\n");

        // Rename moves this file, with its values, to the new name.
        editor->renamePreset();
        ASSERT_TRUE (pumpUntil ([] { return openDialog() != nullptr; }));
        testsupport::deliverQueuedMessages();
        // The dialog starts with the stored name as it is, not a cleaned form.
        EXPECT_EQ (openDialog()->getTextEditorContents ("name"), name);
        type (*editor, "Moved");
        press (*editor, juce::KeyPress::returnKey);
        ASSERT_TRUE (pumpUntil ([] { return openDialog() == nullptr && presetFile ("Moved").existsAsFile(); }));

        EXPECT_TRUE (folderHolds ("Moved.brfp"));
        PresetManager::Preset moved;
        EXPECT_TRUE (PresetManager::readFile (presetFile ("Moved"), moved));
        EXPECT_FLOAT_EQ (moved.fall, 0.61f);
        EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Moved"));
        // Empties the folder so the next name starts with no user files.
        presetFile ("Moved").deleteFile();

        // Delete removes this file and keeps the name current.
        writePreset (name, 0.61f);
        presets.loadUser (name);
        editor->deletePreset();
        ASSERT_TRUE (pumpUntil ([] { return openDialog() != nullptr; }));
        press (*editor, juce::KeyPress::returnKey);
        ASSERT_TRUE (pumpUntil ([&] { return openDialog() == nullptr && ! presetFile (name).exists(); }));

        EXPECT_EQ (PresetManager::userFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        // After deletion, the current preset keeps its name and stays marked as a user preset.
        EXPECT_EQ (presets.currentSnapshot().preset.name, name);
        EXPECT_TRUE (presets.currentSnapshot().isUser);
    }
}

TEST_F (PresetMenu, OpensInsideTheEditorAtThePillAtLeastAsWideAsThePill)
{
    openEditor();

    struct Case { int width; float scale; int minWidth; int targetHeight; };
    // The second case is twice the first width, so its scale doubles. minWidth and targetHeight
    // are the pill's rounded size at that width.
    const Case cases[] = { { 553, 1.0f, 233, 25 }, { 1106, 2.0f, 464, 48 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        // Keeps the editor's aspect ratio at 1106 by 1387, so 553 wide gives a height of 694.
        editor->setSize (c.width, juce::roundToInt (c.width * 1387.0 / 1106.0));

        auto* menu = openPresetMenu();
        ASSERT_NE (menu, nullptr);
        EXPECT_EQ (menu->getParentComponent(), editor.get());
        EXPECT_FALSE (menu->isOnDesktop());
        EXPECT_FLOAT_EQ (dynamic_cast<PresetLookAndFeel&> (menu->getLookAndFeel()).scale, c.scale);
        EXPECT_GE (menu->getWidth(), c.minWidth);

        // The pill on screen, rounded outward, is where the menu hangs.
        auto& bar = presetBarOf (*editor);
        const auto pill = editor->getLocalArea (&bar, bar.pillArea).getSmallestIntegerContainer();
        // This pins the menu's minimum width to the pill's own width at that scale.
        EXPECT_EQ (pill.getWidth(), c.minWidth);
        EXPECT_EQ (pill.getHeight(), c.targetHeight);
        EXPECT_NEAR (menu->getX(), pill.getX(), 2);
        // The menu may open below or above the pill, within 2 pixels either way.
        EXPECT_TRUE (menu->getY() >= pill.getBottom() - 2 || menu->getBottom() <= pill.getY() + 2);

        closeMenu();
    }
}

TEST_F (PresetMenu, ChoosingAPresetLoadsItAndTheBarShowsItAtTheNextTick)
{
    writePreset ("Harbour", 0.7f);
    openEditor();

    // The second factory preset.
    ASSERT_NE (openPresetMenu(), nullptr);
    choose (2);
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Dockside Slap"));
    EXPECT_FALSE (presets.currentSnapshot().isUser);
    pumpTicks();
    EXPECT_EQ (presetBarOf (*editor).displayText, juce::String ("DOCKSIDE SLAP"));

    // The user preset, the first enabled item after the factory list.
    ASSERT_NE (openPresetMenu(), nullptr);
    // The ten factory presets fill enabled rows 1 to 10, and the separators and heading are
    // skipped, so row 11 is the first user preset.
    choose (11);
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Harbour"));
    EXPECT_TRUE (presets.currentSnapshot().isUser);
    // The value written into Harbour's file now reads back from the processor's "time" parameter.
    EXPECT_NEAR (processor->parameters.getParameter ("time")->getValue(), 0.7f, 1.0e-6f);
    pumpTicks();
    EXPECT_EQ (presetBarOf (*editor).displayText, juce::String ("HARBOUR"));

    // A user preset whose file goes while the menu is open fails to load and changes nothing.
    presets.loadFactory (0);
    ASSERT_NE (openPresetMenu(), nullptr);
    // The file goes after the menu was built, so the row for Harbour is still there to be chosen.
    presetFile ("Harbour").deleteFile();
    choose (11);
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Low Tide"));
}

TEST_F (PresetMenu, ActionsOpenTheirDialogsAndShowPresetFolderCreatesTheFolder)
{
    openEditor();

    // "Save As..." is the fourth enabled row from the bottom.
    ASSERT_NE (openPresetMenu(), nullptr);
    choose (-2);   // Rename and Delete are disabled, so two steps up reach it
    auto* dialog = openDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), juce::String ("Save Preset"));
    press (*editor, juce::KeyPress::escapeKey);
    ASSERT_TRUE (pumpUntil ([] { return openDialog() == nullptr; }));

    // No preset has been written yet, so the folder must not exist until Show Preset Folder is
    // chosen.
    ASSERT_FALSE (PresetManager::userFolder().exists());
    ASSERT_NE (openPresetMenu(), nullptr);
    // Show Preset Folder is the last enabled row.
    choose (-1);
    EXPECT_TRUE (PresetManager::userFolder().isDirectory());

    // With a user preset current, the editing actions lead to their questions.
    writePreset ("Harbour");
    presets.loadUser ("Harbour");

    struct Case { int steps; const char* title; };
    // With Harbour current, all four actions are enabled: Rename is third from the bottom and
    // Delete second.
    const Case cases[] = { { -3, "Rename Preset" }, { -2, "Delete Preset?" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        ASSERT_NE (openPresetMenu(), nullptr);
        choose (c.steps);
        dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), juce::String (c.title));
        press (*editor, juce::KeyPress::escapeKey);
        ASSERT_TRUE (pumpUntil ([] { return openDialog() == nullptr; }));
    }

    // Both dialogs were dismissed with Escape, so Harbour's file must still exist.
    EXPECT_TRUE (presetFile ("Harbour").existsAsFile());
}

TEST_F (PresetMenu, ClosingTheEditorClosesItsMenuAndNoChoiceActsAfterwards)
{
    openEditor();
    ASSERT_NE (openPresetMenu(), nullptr);
    closeEditor();
    EXPECT_EQ (openMenu(), nullptr);
    testsupport::deliverQueuedMessages();
    // Closing the editor must also end the menu's modal state, not only hide it.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // A choice made just before the editor went arrives after it: it finds no editor.
    openEditor();
    ASSERT_NE (openPresetMenu(), nullptr);
    // Two steps down then Return picks the second factory preset. The editor is closed before that
    // result is delivered, so Low Tide must stay current.
    press (*editor, juce::KeyPress::downKey);
    press (*editor, juce::KeyPress::downKey);
    press (*editor, juce::KeyPress::returnKey);
    closeEditor();
    testsupport::deliverQueuedMessages();
    EXPECT_EQ (presets.currentSnapshot().preset.name, juce::String ("Low Tide"));

    // The same for a MIDI-learn menu.
    openEditor();
    auto* knob = knobsOf (*editor)[0];
    // A right-button press on the knob opens its MIDI-learn menu.
    knob->mouseDown (mouseAt (*knob, { 54.5f, 54.5f }, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }));
    press (*editor, juce::KeyPress::downKey);
    press (*editor, juce::KeyPress::returnKey);
    closeEditor();
    testsupport::deliverQueuedMessages();
    // -1 means no learn slot was set, so the choice had no effect.
    EXPECT_EQ (processor->learnSlot.load(), -1);
}

TEST_F (PresetMenu, ClosingOneEditorClosesTheMenuOfAnother)
{
    openEditor();
    // A second processor and editor, placed on the desktop beside the first.
    DropwakeProcessor otherProcessor;
    auto other = std::make_unique<DropwakeEditor> (otherProcessor);
    other->setTopLeftPosition (700, 40);
    other->addToDesktop (0);
    other->setVisible (true);
    showOnDesktop (*other);

    ASSERT_NE (openPresetMenu(), nullptr);
    // Destroying the other editor must close the menu that belongs to the fixture's editor.
    other.reset();
    EXPECT_TRUE (pumpUntil ([] { return openMenu() == nullptr; }));
}
