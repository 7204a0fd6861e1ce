#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/PedalWidgets.h"
#include "editor/PresetBar.h"
#include "editor/PresetLookAndFeel.h"
#include "editor/StandalonePresetBar.h"
#include "engine/DropwakeProcessor.h"
#include "update/UpdateButton.h"
#include "update/UpdateChecker.h"

#include <array>
#include <functional>
#include <memory>

// The pedal editor: one window-sized component that shows the pedal face, binds every control to
// its parameter and runs the preset bar, the MIDI-learn menus, the preset menu and its dialogs and
// the update button. The face is laid out once in design pixels on the canvas, which is scaled as
// a whole to the window; nothing is laid out again when the window changes size.
//
// The editor learns of changes only by polling in its 30 Hz timer (learn ring, knob tooltips,
// preset name) and, for update checks, through the shared checker's change message.
class DropwakeEditor : public juce::AudioProcessorEditor,
                       private juce::Timer,
                       private juce::ChangeListener
{
public:
    explicit DropwakeEditor (DropwakeProcessor& processor);
    ~DropwakeEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Shows or hides the update button from what the shared checker knows.
    void refreshUpdateButton();

    // The knob tooltips follow the controller bindings; only slots whose binding changed since
    // the last call are rewritten.
    void updateMidiTooltips();

    // The context menu of the knob in the given learn slot: learn, cancel, forget.
    void showMidiMenu (int slot);

    // The list of factory and user presets with the save, rename, delete and folder actions.
    void showPresetMenu();

    using DialogResult = std::function<void (bool ok, juce::String text)>;

    // The editor's one modal dialog, shown inside the editor. A dialog already open is deleted
    // first. The answer reaches onResult asynchronously, and only while the editor exists; ok is
    // true when the first button was pressed.
    void showDialog (const juce::String& title, const juce::String& message, const juce::String& firstButton,
                     bool withCancel, bool withField, const juce::String& initialText, DialogResult onResult);

    // The preset file flows. Each asks in a dialog and does its work in the dialog's result.
    void savePresetAs();
    void renamePreset();
    void deletePreset();

    // Saves the current parameter values as the user preset of that name and makes it current;
    // tells the user when the file cannot be written.
    void savePresetNamed (const juce::String& name);

private:
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Where the preset menu opens: in the plug-in at the bar's pill, at least as wide as the pill
    // is on screen; in the standalone program at the whole bar. The one part of the preset menu
    // that depends on the bar's design.
    juce::PopupMenu::Options presetMenuPlacement();

    static void showPresetFolder();

    DropwakeProcessor& processorRef;
    PresetLookAndFeel presetLookAndFeel;
    juce::Component::SafePointer<juce::AlertWindow> activeDialog;

    std::array<CapKnob*, DropwakeProcessor::numLearnSlots> knobs {};
    std::array<int, DropwakeProcessor::numLearnSlots> shownCC { -2, -2, -2, -2, -2, -2 };

    PedalCanvas canvas;
    CapKnob timeKnob, repeatsKnob, mixKnob, fallKnob, wobbleKnob, driveKnob;
    ImageSwitch stereoSwitch, syncSwitch;
    Footswitch footswitch;

    // The standalone program shows its own design of the preset bar, higher on the face; both
    // deliverables are built from one library, so the bar is chosen when the editor is made, from
    // the wrapper that created the processor. Everything else treats it as a PresetBar.
    std::unique_ptr<PresetBar> ownedPresetBar;
    StandalonePresetBar* const standaloneBar;   // the same bar when it is the standalone one, else null
    PresetBar& presetBar;

    BrandLink brandLink { "Korvane Audio" };
    UpdateCornerButton updateButton;
    juce::SharedResourcePointer<UpdateChecker> updateChecker;
    juce::TooltipWindow tooltipWindow { this };

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declared last so that they go first, before the widgets they join.
    std::unique_ptr<SliderAttachment> timeAttachment, repeatsAttachment, fallAttachment,
                                      mixAttachment, wobbleAttachment, driveAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment, stereoAttachment, syncAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropwakeEditor)
};
