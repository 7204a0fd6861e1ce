#include "presets/PresetManager.h"

#include <cmath>

namespace
{
    // The six knob parameters in preset-field order, with a pointer to the matching field.
    struct ValueField
    {
        const char* id;
        float PresetManager::Preset::* field;
    };

    constexpr ValueField valueFields[] = {
        { "time",    &PresetManager::Preset::time },
        { "repeats", &PresetManager::Preset::repeats },
        { "mix",     &PresetManager::Preset::mix },
        { "fall",    &PresetManager::Preset::fall },
        { "wobble",  &PresetManager::Preset::wobble },
        { "drive",   &PresetManager::Preset::drive },
    };

    struct SwitchField
    {
        const char* id;
        bool PresetManager::Preset::* field;
    };

    constexpr SwitchField switchFields[] = {
        { "stereo", &PresetManager::Preset::stereo },
        { "sync",   &PresetManager::Preset::sync },
    };

    void setWithGesture (juce::RangedAudioParameter& parameter, float normalised)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    }
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& tree)
    : parameters (tree),
      current (factory()[0]),
      currentIsUser (false)
{
}

const std::array<PresetManager::Preset, PresetManager::numFactoryPresets>& PresetManager::factory()
{
    //                                   time   repeats mix    fall   wobble drive  stereo sync
    static const std::array<Preset, numFactoryPresets> list { {
        { "Low Tide",            0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f, true,  false },
        { "Dockside Slap",       0.22f, 0.12f, 0.38f, 0.05f, 0.10f, 0.55f, false, false },
        { "Undertow",            0.54f, 0.45f, 0.40f, 0.20f, 0.20f, 0.40f, true,  true  },
        { "Shipwreck Radio",     0.68f, 0.50f, 0.45f, 0.45f, 0.70f, 0.90f, false, false },
        { "Fathoms",             0.94f, 0.72f, 0.55f, 0.25f, 0.35f, 0.30f, true,  false },
        { "Riptide",             0.60f, 0.78f, 0.60f, 0.85f, 0.45f, 0.70f, true,  false },
        { "Lighthouse",          0.62f, 0.38f, 0.35f, 0.00f, 0.05f, 0.20f, true,  true  },
        { "Message in a Bottle", 0.74f, 0.42f, 0.42f, 0.15f, 0.85f, 0.45f, false, false },
        { "Siren Song",          0.80f, 0.92f, 0.50f, 0.55f, 0.30f, 0.65f, true,  false },
        { "Doldrums",            0.35f, 0.25f, 0.25f, 0.10f, 0.40f, 0.35f, true,  false },
    } };
    return list;
}

void PresetManager::writeToState()
{
    auto state = parameters.state;
    state.setProperty ("presetName", current.name, nullptr);
    state.setProperty ("presetIsUser", currentIsUser, nullptr);
}

PresetManager::Preset PresetManager::capture (const juce::String& presetName) const
{
    Preset preset;
    preset.name = presetName;

    for (const auto& f : valueFields)
    {
        auto* raw = parameters.getRawParameterValue (f.id);
        preset.*(f.field) = raw != nullptr ? raw->load() : 0.0f;
    }

    for (const auto& f : switchFields)
    {
        auto* raw = parameters.getRawParameterValue (f.id);
        preset.*(f.field) = raw != nullptr && raw->load() > 0.5f;
    }

    return preset;
}

void PresetManager::apply (const Preset& preset)
{
    // Every parameter is set even when it already holds the value, so the host always sees the
    // same eight gestures for a preset change.
    for (const auto& f : valueFields)
        if (auto* parameter = parameters.getParameter (f.id))
            setWithGesture (*parameter, parameter->convertTo0to1 (preset.*(f.field)));

    for (const auto& f : switchFields)
        if (auto* parameter = parameters.getParameter (f.id))
            setWithGesture (*parameter, preset.*(f.field) ? 1.0f : 0.0f);
}

bool PresetManager::isModified() const
{
    const auto now = capture (current.name);
    constexpr float threshold = 0.006f;

    for (const auto& f : valueFields)
    {
        // Written as "not below" so that a difference that is not a number counts as modified.
        if (! (std::abs (now.*(f.field) - current.*(f.field)) < threshold))
            return true;
    }

    return now.stereo != current.stereo || now.sync != current.sync;
}

void PresetManager::loadFactory (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;

    const auto& preset = factory()[(size_t) index];
    apply (preset);
    current = preset;
    currentIsUser = false;
    writeToState();
}
