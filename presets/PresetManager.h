#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

// The presets component of one processor: which preset is current, applying and capturing presets,
// the modified test and the preset identity mirrored into the parameter tree.
class PresetManager
{
public:
    // One preset: a name and the eight values of the sound that the pedal face controls. The field
    // order (mix before fall) is the learn-slot order, and every walk over a preset's values uses it.
    struct Preset
    {
        juce::String name;
        float time    = 0.45f;
        float repeats = 0.40f;
        float mix     = 0.50f;
        float fall    = 0.30f;
        float wobble  = 0.30f;
        float drive   = 0.50f;
        bool stereo   = true;
        bool sync     = false;
    };

    static constexpr int numFactoryPresets = 10;

    explicit PresetManager (juce::AudioProcessorValueTreeState& tree);

    // The ten factory presets, built once and never changed; entry 0 is the default preset.
    static const std::array<Preset, numFactoryPresets>& factory();

    // Writes the current preset's name and user flag into the parameter tree's root.
    void writeToState();

    // The current parameter values as a preset with the given name.
    Preset capture (const juce::String& presetName) const;

    // Sets the eight sound parameters from a preset, each inside its own change gesture.
    void apply (const Preset& preset);

    // True once any knob differs from the current preset by 0.006 or more, or a switch differs.
    bool isModified() const;

    // Applies the factory preset at index and makes it current; out-of-range indices do nothing.
    void loadFactory (int index);

    // Reads the named user preset's file; on success applies it and makes it current. A file that
    // cannot be read changes nothing.
    void loadUser (const juce::String& presetName);

    // Loads the next (+1) or previous (-1) entry of the cycle of factory presets, then user presets
    // in natural order, passing over user presets whose files cannot be read. A current preset that
    // is not in the cycle leads to "Low Tide".
    void step (int delta);

    //==============================================================================
    // User preset files. The folder is read afresh on every call; nothing is cached.

    // Documents / "Korvane Audio" / "Brinefall" / "Presets". The disk is not touched.
    static juce::File userFolder();

    // The file of the named preset, always directly inside the preset folder.
    juce::File fileFor (const juce::String& presetName) const;

    // A typed name made fit to be a preset's file name; may come back empty.
    static juce::String cleanName (const juce::String& typed);

    // Creates the folder as needed and replaces the file whole. True when the file holds the preset.
    static bool writeFile (const juce::File& file, const Preset& preset);

    // On true every field of the record is set (the name from the file's name); on false the record
    // is untouched.
    static bool readFile (const juce::File& file, Preset& preset);

    // The names of the preset files in the folder, in natural order; empty when there is no folder.
    juce::StringArray userPresetNames() const;

    // A preset file is a few hundred bytes; a longer file is not read.
    static constexpr size_t maxFileBytes = 64 * 1024;

    static constexpr const char* fileExtension = ".brfp";
    static constexpr const char* fileRootTag = "BRINEFALL_PRESET";

    //==============================================================================
    // The current preset and whether it came from a user file.
    //
    // A host may restore the plug-in state on a thread of its own while the message thread steps
    // through presets or shows the current one, so every read and write of `current` and
    // `currentIsUser` (and of the identity they mirror into the tree) happens while holding `lock`.
    // The operations of this class take it themselves; code outside it that sets or reads the two
    // members directly takes it as well, or uses currentSnapshot() and makeCurrent(). Hold it only
    // for that: never around apply, loadFactory, loadUser or step, which notify the host of
    // parameter changes and must not do so while a restore may be waiting for the lock. The audio
    // thread never takes it.
    struct Snapshot
    {
        Preset preset;
        bool isUser = false;
    };

    // A consistent copy of `current` and `currentIsUser`.
    Snapshot currentSnapshot() const;

    // Sets `current` and `currentIsUser` and writes them into the tree, as one step.
    void makeCurrent (const Preset& preset, bool isUser);

    juce::AudioProcessorValueTreeState& parameters;
    Preset current;
    bool currentIsUser = false;

    // Re-entrant, so a holder may call any of this class's operations.
    juce::CriticalSection lock;

private:
    // loadUser, telling whether the file was read.
    bool tryLoadUser (const juce::String& presetName);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
