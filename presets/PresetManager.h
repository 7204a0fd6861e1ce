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

    juce::AudioProcessorValueTreeState& parameters;
    Preset current;
    bool currentIsUser = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
