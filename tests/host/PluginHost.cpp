#include "tests/host/PluginHost.h"

#include <gtest/gtest.h>

namespace pluginhost
{
    // The built bundle, unless BRINEFALL_VST3_BUNDLE in the environment names another copy (the
    // installation test points the harness at an installed one).
    juce::File bundle()
    {
        const auto named = juce::SystemStats::getEnvironmentVariable ("BRINEFALL_VST3_BUNDLE", {});
        return juce::File (named.isNotEmpty() ? named : juce::String (BRINEFALL_VST3_BUNDLE));
    }

    juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());

        EXPECT_EQ (found.size(), 1) << "bundle: " << bundle().getFullPathName();
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate, int blockSize)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (describe(), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }
}
