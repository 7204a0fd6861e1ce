#include "editor/PluginEditor.h"

#include "PedalAssets.h"
#include "editor/PedalStyle.h"
#include "update/DesktopLauncher.h"

namespace
{
    constexpr int designWidth = 1106;
    constexpr int designHeight = 1387;

    // The editor's first width: menus are drawn at scale 1 there.
    constexpr float menuReferenceWidth = 553.0f;

    // Header names of the MIDI-learn menu, by learn slot.
    const char* const learnNames[] = { "Time", "Repeat", "Mix", "Fall", "Wobble", "Drive" };

    juce::Image capPicture (const void* data, int size)
    {
        return juce::ImageCache::getFromMemory (data, size);
    }

    std::unique_ptr<PresetBar> makePresetBar (const juce::AudioProcessor& processor)
    {
        if (processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
            return std::make_unique<StandalonePresetBar>();

        return std::make_unique<PresetBar>();
    }

    // The framework keeps a dialog's lines of text this far inside the dialog's width.
    constexpr int dialogTextMargin = 40;

    // The framework breaks a dialog's lines only at spaces, so a word wider than the dialog can be,
    // such as a long preset name without spaces in capitals, would run out of the dialog on both
    // sides at the editor's smaller sizes. Each such word is broken onto further lines where it
    // reaches the given width; every other word stays as it is.
    juce::String withLongWordsBroken (const juce::String& text, const juce::Font& font, float width)
    {
        juce::String result, word;

        const auto flush = [&]
        {
            if (font.getStringWidthFloat (word) <= width)
            {
                result << word;
                word.clear();
                return;
            }

            juce::String piece;

            for (auto c : word)
            {
                if (piece.isNotEmpty() && font.getStringWidthFloat (piece + juce::String::charToString (c)) > width)
                {
                    result << piece << "\n";
                    piece.clear();
                }

                piece += c;
            }

            result << piece;
            word.clear();
        };

        for (auto c : text)
        {
            if (juce::CharacterFunctions::isWhitespace (c))
            {
                flush();
                result += c;
            }
            else
            {
                word += c;
            }
        }

        flush();
        return result;
    }

    bool isFactoryName (const juce::String& name)
    {
        for (const auto& preset : PresetManager::factory())
            if (name.equalsIgnoreCase (preset.name))
                return true;

        return false;
    }
}

DropwakeEditor::DropwakeEditor (DropwakeProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      processorRef (processor),
      timeKnob    (capPicture (PedalAssets::knob_time_png,   PedalAssets::knob_time_pngSize)),
      repeatsKnob (capPicture (PedalAssets::knob_repeat_png, PedalAssets::knob_repeat_pngSize)),
      mixKnob     (capPicture (PedalAssets::knob_mix_png,    PedalAssets::knob_mix_pngSize)),
      fallKnob    (capPicture (PedalAssets::knob_fall_png,   PedalAssets::knob_fall_pngSize)),
      wobbleKnob  (capPicture (PedalAssets::knob_wobble_png, PedalAssets::knob_wobble_pngSize)),
      driveKnob   (capPicture (PedalAssets::knob_drive_png,  PedalAssets::knob_drive_pngSize)),
      stereoSwitch (PedalAssets::mode_stereo_png, PedalAssets::mode_stereo_pngSize,
                    PedalAssets::mode_mono_png,   PedalAssets::mode_mono_pngSize),
      syncSwitch   (PedalAssets::sync_on_png,  PedalAssets::sync_on_pngSize,
                    PedalAssets::sync_off_png, PedalAssets::sync_off_pngSize),
      ownedPresetBar (makePresetBar (processor)),
      standaloneBar (dynamic_cast<StandalonePresetBar*> (ownedPresetBar.get())),
      presetBar (*ownedPresetBar)
{
    addAndMakeVisible (canvas);
    canvas.setBounds (0, 0, designWidth, designHeight);

    // The LED is lit while the effect runs.
    canvas.ledOn = [this] { return ! footswitch.getToggleState(); };

    const std::array<CapKnob*, DropwakeProcessor::numLearnSlots> knobsInSlotOrder {
        &timeKnob, &repeatsKnob, &mixKnob, &fallKnob, &wobbleKnob, &driveKnob };

    for (size_t i = 0; i < knobsInSlotOrder.size(); ++i)
    {
        canvas.addAndMakeVisible (*knobsInSlotOrder[i]);
        knobsInSlotOrder[i]->setBounds (knobAreas[i]);
    }

    stereoSwitch.setTooltip ("Mono / Stereo (ping-pong)");
    syncSwitch.setTooltip ("Sync: lock Time to the host tempo (note values)");
    canvas.addAndMakeVisible (stereoSwitch);
    stereoSwitch.setBounds (stereoArea);
    canvas.addAndMakeVisible (syncSwitch);
    syncSwitch.setBounds (syncArea);

    // Clicks and host changes alike repaint the LED, which the canvas draws over its children.
    footswitch.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    const auto repaintLed = [this] { canvas.repaint (ledArea.getIntersection (canvas.getLocalBounds())); };
    footswitch.onClick = repaintLed;
    footswitch.onStateChange = repaintLed;
    canvas.addAndMakeVisible (footswitch);
    footswitch.setBounds (footswitchArea);

    auto& tree = processorRef.parameters;
    timeAttachment    = std::make_unique<SliderAttachment> (tree, "time",    timeKnob);
    repeatsAttachment = std::make_unique<SliderAttachment> (tree, "repeats", repeatsKnob);
    mixAttachment     = std::make_unique<SliderAttachment> (tree, "mix",     mixKnob);
    fallAttachment    = std::make_unique<SliderAttachment> (tree, "fall",    fallKnob);
    wobbleAttachment  = std::make_unique<SliderAttachment> (tree, "wobble",  wobbleKnob);
    driveAttachment   = std::make_unique<SliderAttachment> (tree, "drive",   driveKnob);
    bypassAttachment  = std::make_unique<ButtonAttachment> (tree, "bypass",  footswitch);
    stereoAttachment  = std::make_unique<ButtonAttachment> (tree, "stereo",  stereoSwitch);
    syncAttachment    = std::make_unique<ButtonAttachment> (tree, "sync",    syncSwitch);

    canvas.addAndMakeVisible (brandLink);
    brandLink.setBounds (symbolArea);

    canvas.addAndMakeVisible (presetBar);
    presetBar.setBounds (standaloneBar != nullptr ? standalonePresetArea : presetArea);
    presetBar.onPrevious = [this] { processorRef.presets.step (-1); };
    presetBar.onNext = [this] { processorRef.presets.step (+1); };
    presetBar.onNameClick = [this] { showPresetMenu(); };
    presetBar.setPreset (processorRef.presets.currentSnapshot().preset.name, processorRef.presets.isModified());

    canvas.addChildComponent (updateButton);
    updateButton.setBounds (updateArea);
    updateButton.onClick = [this] { openDownloadPage (*updateChecker); };

    updateChecker->addChangeListener (this);
    refreshUpdateButton();
    updateChecker->startCheckIfDue();

    knobs = knobsInSlotOrder;

    for (int slot = 0; slot < DropwakeProcessor::numLearnSlots; ++slot)
        knobs[(size_t) slot]->onRightClick = [this, slot] { showMidiMenu (slot); };

    updateMidiTooltips();
    startTimerHz (30);

    for (size_t slot = 0; slot < knobs.size(); ++slot)
    {
        if (auto* parameter = tree.getParameter (DropwakeProcessor::learnIds[slot]))
            knobs[slot]->setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    }

    // The first size is half the design size, set after the ratio and not snapped to it.
    setResizable (true, true);
    setResizeLimits (387, 485, designWidth, designHeight);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    setSize (553, 694);
}

DropwakeEditor::~DropwakeEditor()
{
    updateChecker->removeChangeListener (this);

    // Open menus draw with this editor's look and act on this editor.
    juce::PopupMenu::dismissAllActiveMenus();

    // Its modal callback still comes later, finds the dialog gone and delivers nothing.
    if (auto* dialog = activeDialog.getComponent())
        delete dialog;
}

void DropwakeEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF000000));
}

void DropwakeEditor::resized()
{
    const auto s = (float) getWidth() / (float) designWidth;
    canvas.setTransform (juce::AffineTransform::scale (s));
}

void DropwakeEditor::timerCallback()
{
    const int armed = processorRef.learnSlot.load();

    for (int i = 0; i < (int) knobs.size(); ++i)
    {
        auto& knob = *knobs[(size_t) i];

        if (i == armed)
        {
            // The phase is never reset, so arming a knob again continues its pulse.
            knob.learnGlow = true;
            knob.pulsePhase += 0.25f;
            knob.repaint();
        }
        else if (knob.learnGlow)
        {
            knob.learnGlow = false;
            knob.repaint();
        }
    }

    updateMidiTooltips();

    // Polling is how the bar hears of every preset change, including a host's state restore.
    presetBar.setPreset (processorRef.presets.currentSnapshot().preset.name, processorRef.presets.isModified());
}

void DropwakeEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUpdateButton();
}

//==============================================================================
void DropwakeEditor::refreshUpdateButton()
{
    const auto& checker = *updateChecker;
    const bool newer = isNewerVersion (checker.latest);

    if (newer)
    {
        updateButton.versionText = checker.latest;
        updateButton.setTooltip (updateTooltip (checker.latest, checker.notes));
        updateButton.repaint();
    }

    updateButton.setVisible (newer);
}

//==============================================================================
void DropwakeEditor::updateMidiTooltips()
{
    for (size_t slot = 0; slot < knobs.size(); ++slot)
    {
        const int cc = processorRef.midiCC[slot].load();

        if (cc == shownCC[slot])
            continue;

        shownCC[slot] = cc;
        knobs[slot]->setTooltip (cc < 0 ? juce::String ("Right-click for MIDI Learn")
                                        : "MIDI CC " + juce::String (cc) + "  (right-click for MIDI Learn)");
    }
}

void DropwakeEditor::showMidiMenu (int slot)
{
    if (! juce::isPositiveAndBelow (slot, DropwakeProcessor::numLearnSlots))
        return;

    // The menu is built from one reading of each field; a learn that completes while it is open
    // does not change it.
    const int cc = processorRef.midiCC[(size_t) slot].load();
    const int armedSlot = processorRef.learnSlot.load();

    presetLookAndFeel.scale = (float) getWidth() / menuReferenceWidth;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&presetLookAndFeel);

    juce::String header (learnNames[slot]);
    if (cc >= 0)
        header << "  (MIDI CC " << cc << ")";

    PresetLookAndFeel::addSectionHeader (menu, header);

    // A chosen item's action is delivered after the menu has closed; by then the editor may be
    // gone, so each action holds it weakly.
    juce::Component::SafePointer<DropwakeEditor> editor (this);

    if (armedSlot == slot)
        menu.addItem ("Cancel MIDI Learn", [editor] { if (editor != nullptr) editor->processorRef.learnSlot.store (-1); });
    else
        menu.addItem ("MIDI Learn", [editor, slot] { if (editor != nullptr) editor->processorRef.learnSlot.store (slot); });

    menu.addItem ("Forget MIDI CC", cc >= 0, false,
                  [editor, slot] { if (editor != nullptr) editor->processorRef.midiCC[(size_t) slot].store (-1); });

    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (knobs[(size_t) slot])
                            .withParentComponent (this));
}

//==============================================================================
void DropwakeEditor::showPresetMenu()
{
    auto& presets = processorRef.presets;

    presetLookAndFeel.scale = (float) getWidth() / menuReferenceWidth;
    const auto actionColour = uiCream.withAlpha ((juce::uint8) 0x9E);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&presetLookAndFeel);

    const auto now = presets.currentSnapshot();
    juce::Component::SafePointer<DropwakeEditor> editor (this);

    const auto addActionItem = [&menu, actionColour] (const juce::String& text, bool enabled, std::function<void()> action)
    {
        juce::PopupMenu::Item item (text);
        item.isEnabled = enabled;
        item.colour = actionColour;
        item.action = std::move (action);
        menu.addItem (std::move (item));
    };

    PresetLookAndFeel::addSectionHeader (menu, "Factory");

    const auto& factory = PresetManager::factory();

    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
    {
        const auto& name = factory[(size_t) i].name;
        menu.addItem (name, true, ! now.isUser && now.preset.name == name,
                      [editor, i] { if (editor != nullptr) editor->processorRef.presets.loadFactory (i); });
    }

    menu.addSeparator();
    PresetLookAndFeel::addSectionHeader (menu, "My Presets");

    const auto userNames = presets.userPresetNames();

    if (userNames.isEmpty())
    {
        juce::PopupMenu::Item none ("None saved yet");
        none.isEnabled = false;
        none.colour = actionColour;
        menu.addItem (std::move (none));
    }

    for (const auto& name : userNames)
        menu.addItem (name, true, now.isUser && now.preset.name == name,
                      [editor, name] { if (editor != nullptr) editor->processorRef.presets.loadUser (name); });

    // The file that renaming and deleting act on: the one the current preset was read from. A name
    // from a file made outside the program need not survive cleaning ("Dub #2"), so the cleaned
    // name could name another file or none.
    const bool canEdit = now.isUser && presets.fileFor (now.preset.name).existsAsFile();

    menu.addSeparator();
    addActionItem ("Save As...", true,    [editor] { if (editor != nullptr) editor->savePresetAs(); });
    addActionItem ("Rename...",  canEdit, [editor] { if (editor != nullptr) editor->renamePreset(); });
    addActionItem ("Delete",     canEdit, [editor] { if (editor != nullptr) editor->deletePreset(); });
    addActionItem ("Show Preset Folder", true, [] { showPresetFolder(); });

    menu.showMenuAsync (presetMenuPlacement());
}

juce::PopupMenu::Options DropwakeEditor::presetMenuPlacement()
{
    // The standalone bar keeps the layout of its last paint; nothing is worked out here.
    if (standaloneBar != nullptr)
        return standaloneBar->menuOptions (*this, presetLookAndFeel.scale);

    // The pill in screen pixels, through the scaled canvas, rounded outward.
    presetBar.updateLayout();
    const auto target = presetBar.localAreaToGlobal (presetBar.pillArea).getSmallestIntegerContainer();

    return juce::PopupMenu::Options()
               .withTargetScreenArea (target)
               .withParentComponent (this)
               .withMinimumWidth (target.getWidth());
}

void DropwakeEditor::showPresetFolder()
{
    const auto folder = PresetManager::userFolder();
    folder.createDirectory();

    if (folder.isDirectory())
        openWithDesktop (folder.getFullPathName());
}

//==============================================================================
void DropwakeEditor::showDialog (const juce::String& title, const juce::String& message, const juce::String& firstButton,
                                 bool withCancel, bool withField, const juce::String& initialText, DialogResult onResult)
{
    if (auto* open = activeDialog.getComponent())
        delete open;

    auto* dialog = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon);

    // The framework sizes a dialog against its parent, which is the screen until it has one, each
    // time something is added to it. Made the editor's child first, it is laid out to fit inside
    // the editor at every size the editor can have.
    addChildComponent (dialog);

    // Before anything is added, so that the field and the buttons take this look.
    dialog->setLookAndFeel (&presetLookAndFeel);

    if (withField)
        dialog->addTextEditor ("name", initialText, {}, false);

    dialog->addButton (firstButton, 1, juce::KeyPress (juce::KeyPress::returnKey));

    if (withCancel)
        dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    const auto fitted = withLongWordsBroken (message, presetLookAndFeel.getAlertWindowMessageFont(),
                                             (float) (dialog->getWidth() - dialogTextMargin));

    if (fitted != message)
        dialog->setMessage (fitted);

    dialog->setVisible (true);
    dialog->setTopLeftPosition (getWidth() / 2 - dialog->getWidth() / 2, getHeight() / 2 - dialog->getHeight() / 2);
    activeDialog = dialog;

    juce::Component::SafePointer<DropwakeEditor> editor (this);
    juce::Component::SafePointer<juce::AlertWindow> shown (dialog);

    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([editor, shown, onResult] (int returnValue)
    {
        // The framework calls this also for a dialog that was deleted before it was answered (by
        // the editor's destructor, or by a newer dialog taking its place). Such a dialog is gone by
        // now: there is no field to read, and the editor's activeDialog, if the editor is still
        // there, belongs to the newer dialog. Its answer counts as a cancel.
        const bool answered = shown != nullptr;
        const auto text = answered ? shown->getTextEditorContents ("name") : juce::String();

        if (answered && editor != nullptr && editor->activeDialog.getComponent() == shown.getComponent())
            editor->activeDialog = nullptr;

        if (! onResult)
            return;

        const bool ok = answered && returnValue == 1;

        juce::MessageManager::callAsync ([editor, onResult, ok, text]
        {
            if (editor != nullptr)
                onResult (ok, text);
        });
    }), true);

    if (auto* field = dialog->getTextEditor ("name"))
    {
        field->selectAll();
        field->grabKeyboardFocus();
    }
}

//==============================================================================
void DropwakeEditor::savePresetAs()
{
    const auto now = processorRef.presets.currentSnapshot();

    showDialog ("Save Preset", "Name this preset:", "Save", true, true, now.isUser ? now.preset.name : juce::String(),
                [this] (bool ok, juce::String text)
    {
        const auto name = PresetManager::cleanName (text);

        if (! ok || name.isEmpty())
            return;

        if (isFactoryName (name))
        {
            showDialog ("Save Preset", name.toUpperCase() + " is a factory preset. Please choose another name.",
                        "OK", false, false, {}, {});
            return;
        }

        if (processorRef.presets.fileFor (PresetManager::cleanName (name)).existsAsFile())
        {
            showDialog ("Replace Preset?", "A preset called " + name.toUpperCase() + " already exists. Replace it?",
                        "Replace", true, false, {}, [this, name] (bool replace, juce::String)
            {
                if (replace)
                    savePresetNamed (name);
            });
            return;
        }

        savePresetNamed (name);
    });
}

void DropwakeEditor::savePresetNamed (const juce::String& name)
{
    auto& presets = processorRef.presets;
    const auto n = PresetManager::cleanName (name);

    if (n.isNotEmpty())
    {
        const auto preset = presets.capture (n);

        if (PresetManager::writeFile (presets.fileFor (n), preset))
        {
            presets.makeCurrent (preset, true);
            return;
        }
    }

    showDialog ("Save Preset", "The preset couldn't be saved. Check that your Documents folder can be written to.",
                "OK", false, false, {}, {});
}

void DropwakeEditor::renamePreset()
{
    const auto old = processorRef.presets.currentSnapshot().preset.name;

    showDialog ("Rename Preset", "New name:", "Rename", true, true, old, [this, old] (bool ok, juce::String text)
    {
        auto& presets = processorRef.presets;
        const auto newName = PresetManager::cleanName (text);

        if (! ok || newName.isEmpty() || newName == old)
            return;

        if (isFactoryName (newName) || presets.fileFor (PresetManager::cleanName (newName)).existsAsFile())
        {
            showDialog ("Rename Preset", "A preset called " + newName.toUpperCase() + " already exists.",
                        "OK", false, false, {}, {});
            return;
        }

        // The old file goes only once the new one has been written.
        const auto moved = [&]
        {
            const auto target = PresetManager::cleanName (newName);

            if (target.isEmpty() || presets.fileFor (PresetManager::cleanName (target)).existsAsFile())
                return false;

            PresetManager::Preset preset;

            if (! PresetManager::readFile (presets.fileFor (old), preset))
                return false;

            preset.name = target;

            if (! PresetManager::writeFile (presets.fileFor (target), preset))
                return false;

            presets.fileFor (old).deleteFile();

            // The current preset follows only when it is still the one that was moved.
            const juce::ScopedLock sl (presets.lock);

            if (presets.currentIsUser && presets.current.name == old)
                presets.makeCurrent (preset, true);

            return true;
        }();

        if (! moved)
            showDialog ("Rename Preset", "The preset couldn't be renamed.", "OK", false, false, {}, {});
    });
}

void DropwakeEditor::deletePreset()
{
    const auto name = processorRef.presets.currentSnapshot().preset.name;

    showDialog ("Delete Preset?", "Delete " + name.toUpperCase() + "? This can't be undone.", "Delete", true, false, {},
                [this, name] (bool ok, juce::String)
    {
        if (! ok)
            return;

        auto& presets = processorRef.presets;
        const bool deleted = presets.fileFor (name).deleteFile();

        // The deleted preset stays current under its name, holding the knobs as they are.
        const juce::ScopedLock sl (presets.lock);

        if (presets.currentIsUser && deleted && presets.current.name == name)
            presets.makeCurrent (presets.capture (name), true);
    });
}
