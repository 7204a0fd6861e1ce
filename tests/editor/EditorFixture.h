#pragma once

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "editor/PresetLookAndFeel.h"
#include "engine/DropwakeProcessor.h"
#include "tests/support/ScreenPictures.h"
#include "tests/support/TestEnvironment.h"
#include "update/UpdateChecker.h"

#include <functional>
#include <memory>
#include <vector>

// The real editor of a real processor, for the tests of the editor's window, menus, dialogs and
// preset flows. Menus and dialogs are driven the way a user drives them: through key presses that
// the editor's window receives, on the menu or dialog that is really shown.
namespace editortest
{
    // Runs the message loop until the condition holds or the time is up; true when it holds. The
    // limit is generous: only a fault reaches it, and a wait ends as soon as the condition holds.
    inline bool pumpUntil (const std::function<bool()>& condition, int limitMs = 10000)
    {
        return testsupport::pumpUntil (condition, limitMs);
    }

    // Runs the message loop until the editor's 30 Hz timer has ticked at least the given number
    // of times, counted by a timer of the same period started now: the framework calls timers in
    // the order in which they fall due, so the editor's, started earlier, is called at least once
    // between two calls of this one.
    inline bool pumpTicks (int ticks = 3)
    {
        struct Counter : juce::Timer
        {
            void timerCallback() override { ++count; }
            int count = 0;
        } counter;

        counter.startTimerHz (30);
        const bool ticked = pumpUntil ([&] { return counter.count > ticks; });
        EXPECT_TRUE (ticked) << "the message loop did not run " << ticks << " editor timer ticks within 10 s (counted "
                             << counter.count << ")";
        return ticked;
    }

    template <typename Type>
    std::vector<Type*> childrenOfType (juce::Component& parent)
    {
        std::vector<Type*> found;
        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<Type*> (child))
                found.push_back (typed);
        return found;
    }

    template <typename Type>
    Type* childOfType (juce::Component& parent)
    {
        auto found = childrenOfType<Type> (parent);
        return found.empty() ? nullptr : found.front();
    }

    inline PedalCanvas& canvasOf (DropwakeEditor& editor)   { return *childOfType<PedalCanvas> (editor); }
    inline PresetBar& presetBarOf (DropwakeEditor& editor)  { return *childOfType<PresetBar> (canvasOf (editor)); }
    inline UpdateCornerButton& updateButtonOf (DropwakeEditor& editor) { return *childOfType<UpdateCornerButton> (canvasOf (editor)); }
    inline Footswitch& footswitchOf (DropwakeEditor& editor) { return *childOfType<Footswitch> (canvasOf (editor)); }

    // The knobs in learn-slot order, as the canvas holds them.
    inline std::vector<CapKnob*> knobsOf (DropwakeEditor& editor) { return childrenOfType<CapKnob> (canvasOf (editor)); }

    // The component that is modal at the front: an open popup menu window or dialog.
    inline juce::Component* frontModal()
    {
        return juce::ModalComponentManager::getInstance()->getModalComponent (0);
    }

    inline juce::Component* openMenu()
    {
        auto* c = frontModal();
        return c != nullptr && c->getName() == "menu" ? c : nullptr;
    }

    inline juce::AlertWindow* openDialog() { return dynamic_cast<juce::AlertWindow*> (frontModal()); }

    // A key press arriving at the editor's window, which the framework hands to the front modal
    // component (or to the focused component inside it).
    inline void press (DropwakeEditor& editor, const juce::KeyPress& key)
    {
        ASSERT_NE (editor.getPeer(), nullptr);
        editor.getPeer()->handleKeyPress (key);
    }

    inline void press (DropwakeEditor& editor, int keyCode) { press (editor, juce::KeyPress (keyCode)); }

    // A left click as the window system delivers it to the editor's window: the mouse moves there,
    // goes down and comes up, at a point given in the coordinates of a component inside it.
    inline void click (DropwakeEditor& editor, juce::Component& target, juce::Point<float> inTarget)
    {
        auto* peer = editor.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto at = editor.getLocalPoint (&target, inTarget);

        for (auto buttons : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
    }

    inline void type (DropwakeEditor& editor, const juce::String& text)
    {
        for (auto c : text)
            press (editor, juce::KeyPress ((int) c, juce::ModifierKeys(), c));
    }

    // One row of a menu as it is drawn.
    struct MenuRow
    {
        enum Kind { header, item, separator };

        Kind kind;
        juce::String text;
        bool enabled = false;
        bool ticked = false;
        juce::Colour colour;
        int height = 0;

        juce::String describe() const
        {
            if (kind == separator) return "---";
            if (kind == header) return "[" + text + "]";
            return text + (enabled ? "" : " (disabled)") + (ticked ? " (ticked)" : "");
        }
    };

    // The menu's own look, writing down every row it is asked to draw.
    class RecordingLook : public PresetLookAndFeel
    {
    public:
        void drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                           const juce::PopupMenu::Item& item, const juce::PopupMenu::Options& options) override
        {
            rows.push_back ({ item.isSeparator ? MenuRow::separator : MenuRow::item, item.text, item.isEnabled,
                              item.isTicked, item.colour, area.getHeight() });
            PresetLookAndFeel::drawPopupMenuItemWithOptions (g, area, isHighlighted, item, options);
        }

        void drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                    const juce::String& name, const juce::PopupMenu::Options& options) override
        {
            rows.push_back ({ MenuRow::header, name, false, false, {}, area.getHeight() });
            PresetLookAndFeel::drawPopupMenuSectionHeaderWithOptions (g, area, name, options);
        }

        std::vector<MenuRow> rows;
    };

    // Paints the open menu window once through a recording copy of its look and returns its rows
    // from top to bottom. The look's scale is the one the editor set for this menu.
    inline std::vector<MenuRow> rowsOf (juce::Component& menuWindow)
    {
        auto& shownLook = menuWindow.getLookAndFeel();
        auto* presetLook = dynamic_cast<PresetLookAndFeel*> (&shownLook);
        EXPECT_NE (presetLook, nullptr) << "the menu is not drawn by the editor's look";

        RecordingLook recorder;
        recorder.scale = presetLook != nullptr ? presetLook->scale : 1.0f;

        // Headers measure their height at paint time, so the rows keep the heights shown.
        menuWindow.setLookAndFeel (&recorder);
        juce::Image image (juce::Image::ARGB, juce::jmax (1, menuWindow.getWidth()), juce::jmax (1, menuWindow.getHeight()), true);
        {
            juce::Graphics g (image);
            menuWindow.paintEntireComponent (g, false);
        }
        menuWindow.setLookAndFeel (&shownLook);
        return recorder.rows;
    }

    inline juce::StringArray describe (const std::vector<MenuRow>& rows)
    {
        juce::StringArray lines;
        for (auto& r : rows)
            lines.add (r.describe());
        return lines;
    }

    // A preset file in the temporary preset folder, written as the product writes it.
    inline juce::File writePreset (const juce::String& name, float value = 0.2f)
    {
        PresetManager::Preset p;
        p.name = name;
        p.time = p.repeats = p.mix = p.fall = p.wobble = p.drive = value;
        const auto file = PresetManager::userFolder().getChildFile (name + PresetManager::fileExtension);
        EXPECT_TRUE (PresetManager::writeFile (file, p));
        return file;
    }

    inline juce::File presetFile (const juce::String& name)
    {
        return PresetManager::userFolder().getChildFile (name + PresetManager::fileExtension);
    }

    inline void removeFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            folder.deleteRecursively();
        else
            folder.deleteFile();
    }

    // The processor and its editor. Every test starts with no preset folder and with an update
    // cache that records a check made just now, so that no editor starts a check on its own;
    // the update tests write their own cache and point the checker at their own server.
    class EditorTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (PresetManager::userFolder().isAChildOf (testsupport::temporaryHome()));
            ASSERT_TRUE (UpdateChecker::cacheFile().isAChildOf (testsupport::temporaryHome()));
            cleanFiles();
            writeUpdateCache ("1.3.0", "", juce::Time::currentTimeMillis());
        }

        void TearDown() override
        {
            closeEditor();
            processor.reset();

            // What the editor left queued is delivered now, not in the next test.
            testsupport::deliverQueuedMessages();
            UpdateChecker::updateFeedUrl = shippedFeed;
            cleanFiles();
        }

        static void cleanFiles()
        {
            removeFolder (PresetManager::userFolder().getParentDirectory().getParentDirectory());
            removeFolder (UpdateChecker::cacheFile().getParentDirectory());
        }

        static void writeUpdateCache (const juce::String& latest, const juce::String& notes, juce::int64 checked,
                                      const juce::String& url = "https://example.test/get")
        {
            juce::XmlElement cache ("UPDATE");
            cache.setAttribute ("latest", latest);
            cache.setAttribute ("url", url);
            cache.setAttribute ("notes", notes);
            cache.setAttribute ("checked", juce::String (checked));
            ASSERT_TRUE (UpdateChecker::cacheFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (cache.writeTo (UpdateChecker::cacheFile()));
        }

        // An editor on the desktop, as a host shows it: menus and dialogs need a window.
        DropwakeEditor& openEditor (bool onDesktop = true)
        {
            editor = std::make_unique<DropwakeEditor> (*processor);

            if (onDesktop)
            {
                editor->setTopLeftPosition (40, 40);
                editor->addToDesktop (0);
                editor->setVisible (true);
                showOnDesktop (*editor);
            }

            return *editor;
        }

        // Waits until the X server shows the component's window and the messages its showing
        // posted have been delivered.
        static void showOnDesktop (juce::Component& window)
        {
            EXPECT_TRUE (testsupport::waitUntilWindowShown (window)) << "the window was not shown within 30 s";
            testsupport::deliverQueuedMessages();
        }

        void closeEditor()
        {
            editor.reset();
        }

        std::unique_ptr<DropwakeProcessor> processor = std::make_unique<DropwakeProcessor>();
        std::unique_ptr<DropwakeEditor> editor;
        PresetManager& presets = processor->presets;

        const juce::String shippedFeed = UpdateChecker::updateFeedUrl;
    };
}
