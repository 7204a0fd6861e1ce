#pragma once

#include <gtest/gtest.h>

#include "engine/DropwakeProcessor.h"
#include "tests/support/TestEnvironment.h"

// Every test that touches preset files works in the temporary home that the test main sets up, and
// starts and ends without a preset folder.
class PresetFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (PresetManager::userFolder().isAChildOf (testsupport::temporaryHome()));
        removeMakersFolder();
    }

    void TearDown() override { removeMakersFolder(); }

    static juce::File makersFolder() { return PresetManager::userFolder().getParentDirectory().getParentDirectory(); }

    static void removeMakersFolder()
    {
        auto folder = makersFolder();

        if (folder.exists() || folder.isSymbolicLink())
            ASSERT_TRUE (folder.isDirectory() ? folder.deleteRecursively() : folder.deleteFile());
    }

    // Writes raw text as a file in the preset folder, creating the folder.
    static juce::File writeText (const juce::String& fileName, const juce::String& text)
    {
        auto folder = PresetManager::userFolder();
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    static juce::String presetXml (const juce::String& attributes, const juce::String& tag = "BRINEFALL_PRESET")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + tag + " " + attributes + "/>\n";
    }
};

inline bool samePreset (const PresetManager::Preset& a, const PresetManager::Preset& b)
{
    return a.name == b.name && a.time == b.time && a.repeats == b.repeats && a.mix == b.mix && a.fall == b.fall
        && a.wobble == b.wobble && a.drive == b.drive && a.stereo == b.stereo && a.sync == b.sync;
}

// A record that no reader produces, to show that a failed read leaves it untouched.
inline PresetManager::Preset sentinelPreset()
{
    PresetManager::Preset p;
    p.name = "sentinel";
    p.time = 0.11f; p.repeats = 0.22f; p.mix = 0.33f; p.fall = 0.44f; p.wobble = 0.55f; p.drive = 0.66f;
    p.stereo = false; p.sync = true;
    return p;
}
