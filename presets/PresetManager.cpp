#include "presets/PresetManager.h"
#include "presets/PresetFields.h"

#include <cmath>

namespace
{
    using presetfields::values;
    using presetfields::switches;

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
    const juce::ScopedLock sl (lock);
    auto state = parameters.state;
    state.setProperty ("presetName", current.name, nullptr);
    state.setProperty ("presetIsUser", currentIsUser, nullptr);
}

PresetManager::Preset PresetManager::capture (const juce::String& presetName) const
{
    Preset preset;
    preset.name = presetName;

    for (const auto& f : values)
    {
        auto* raw = parameters.getRawParameterValue (f.id);
        preset.*(f.field) = raw != nullptr ? raw->load() : 0.0f;
    }

    for (const auto& f : switches)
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
    for (const auto& f : values)
        if (auto* parameter = parameters.getParameter (f.id))
            setWithGesture (*parameter, parameter->convertTo0to1 (preset.*(f.field)));

    for (const auto& f : switches)
        if (auto* parameter = parameters.getParameter (f.id))
            setWithGesture (*parameter, preset.*(f.field) ? 1.0f : 0.0f);
}

bool PresetManager::isModified() const
{
    const auto loaded = currentSnapshot().preset;
    const auto now = capture (loaded.name);
    constexpr float threshold = 0.006f;

    for (const auto& f : values)
    {
        // Written as "not below" so that a difference that is not a number counts as modified.
        if (! (std::abs (now.*(f.field) - loaded.*(f.field)) < threshold))
            return true;
    }

    return now.stereo != loaded.stereo || now.sync != loaded.sync;
}

void PresetManager::loadFactory (int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;

    // The parameters are set without the lock: setting them notifies the host, which must never
    // wait on a lock that a restore on another thread holds.
    const auto& preset = factory()[(size_t) index];
    apply (preset);
    makeCurrent (preset, false);
}

void PresetManager::loadUser (const juce::String& presetName)
{
    tryLoadUser (presetName);
}

bool PresetManager::tryLoadUser (const juce::String& presetName)
{
    Preset preset;

    if (! readFile (fileFor (presetName), preset))
        return false;

    apply (preset);
    makeCurrent (preset, true);
    return true;
}

void PresetManager::step (int delta)
{
    const auto& list = factory();
    const auto userNames = userPresetNames();

    juce::StringArray cycle;

    for (const auto& preset : list)
        cycle.add ("F:" + preset.name);

    for (const auto& name : userNames)
        cycle.add ("U:" + name);

    const auto now = currentSnapshot();
    const auto currentKey = (now.isUser ? "U:" : "F:") + now.preset.name;
    const auto n = cycle.size();
    const auto b = cycle.indexOf (currentKey, false);

    // A current preset outside the cycle leads to the first entry. From inside it, an entry that
    // cannot be read is passed over, so that a damaged or foreign file in the folder does not stop
    // the arrows; the walk ends before it comes back round to the current entry.
    const auto first = b >= 0 ? b + delta : 0;
    const auto tries = b >= 0 ? n - 1 : n;

    for (int i = 0; i < tries; ++i)
    {
        const auto& key = cycle[((first + i * delta) % n + n) % n];
        const auto name = key.substring (2);

        if (key.startsWith ("U:"))
        {
            if (tryLoadUser (name))
                return;

            continue;
        }

        for (int index = 0; index < numFactoryPresets; ++index)
        {
            if (list[(size_t) index].name == name)
            {
                loadFactory (index);
                return;
            }
        }
    }
}

PresetManager::Snapshot PresetManager::currentSnapshot() const
{
    const juce::ScopedLock sl (lock);
    return { current, currentIsUser };
}

void PresetManager::makeCurrent (const Preset& preset, bool isUser)
{
    const juce::ScopedLock sl (lock);
    current = preset;
    currentIsUser = isUser;
    writeToState();
}
