/*
 * Loads the built VST3 bundle through the framework's VST3 hosting, then takes apart and rebuilds
 * the state a host saves for it. `load` instantiates from the description that `describe` reads
 * out of `bundle`. `componentBlock` decodes the base64 `IComponent` element from the host state's
 * XML wrapping, and `pluginDocument` parses that block as the plug-in's own XML.
 * `hostStateWithComponentBlock` and `wrapForHost` build the same wrapping in reverse.
 */
#include "tests/host/PluginHost.h"

#include <gtest/gtest.h>

namespace pluginhost
{
    // The built bundle, unless BRINEFALL_VST3_BUNDLE in the environment names another copy (the
    // installation test points the harness at an installed one).
    juce::File bundle()
    {
        // An empty default means an unset or empty variable falls back to the compile-time path.
        const auto named = juce::SystemStats::getEnvironmentVariable ("BRINEFALL_VST3_BUNDLE", {});
        return juce::File (named.isNotEmpty() ? named : juce::String (BRINEFALL_VST3_BUNDLE));
    }

    juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());

        // EXPECT rather than ASSERT, since this function returns a value; the test keeps going,
        // with a default description when nothing was found.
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

    juce::MemoryBlock hostState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock block;
        plugin.getStateInformation (block);
        return block;
    }

    juce::MemoryBlock componentBlock (const juce::MemoryBlock& state)
    {
        juce::MemoryBlock block;

        // If the state does not parse or has no IComponent element, the block stays empty.
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                block.fromBase64Encoding (component->getAllSubText());

        return block;
    }

    juce::MemoryBlock hostStateWithComponentBlock (const juce::MemoryBlock& block)
    {
        juce::XmlElement xml ("VST3PluginState");
        // Wraps the block unchecked, so tests can hand the plug-in any bytes as its component
        // state.
        xml.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (xml, state);
        return state;
    }

    std::unique_ptr<juce::XmlElement> pluginDocument (const juce::MemoryBlock& state)
    {
        const auto component = componentBlock (state);
        // Null when the component block is empty or not in the framework's binary XML form.
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }

    juce::MemoryBlock wrapForHost (const juce::XmlElement& document)
    {
        juce::MemoryBlock component;
        juce::AudioProcessor::copyXmlToBinary (document, component);
        return hostStateWithComponentBlock (component);
    }
}
