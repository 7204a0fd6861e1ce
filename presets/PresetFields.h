#pragma once

#include "presets/PresetManager.h"

// The fields of a preset in preset-field order, shared by the code that applies, captures, compares,
// writes and reads presets. The ID of each field is also its parameter ID and its file attribute.
namespace presetfields
{
    struct ValueField
    {
        const char* id;
        float PresetManager::Preset::* field;
    };

    inline constexpr ValueField values[] = {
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

    inline constexpr SwitchField switches[] = {
        { "stereo", &PresetManager::Preset::stereo },
        { "sync",   &PresetManager::Preset::sync },
    };
}
