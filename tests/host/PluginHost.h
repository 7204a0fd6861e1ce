#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Loads the built VST3 bundle the way a host does, through the framework's VST3 hosting.
namespace pluginhost
{
    // The bundle the tests load: the built one, or the one BRINEFALL_VST3_BUNDLE names.
    juce::File bundle();

    // The description the host reads from the bundle's factory; fails the test when there is none.
    juce::PluginDescription describe();

    std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512);

    // The state the host saves for the instance.
    juce::MemoryBlock hostState (juce::AudioPluginInstance& plugin);

    // The plug-in component's own block, which the framework's VST3 hosting keeps, base64-encoded,
    // in an element of its own wrapping; empty when the state holds none.
    juce::MemoryBlock componentBlock (const juce::MemoryBlock& state);

    // A host state whose component state is the given block, whatever it holds.
    juce::MemoryBlock hostStateWithComponentBlock (const juce::MemoryBlock& block);

    // The plug-in's own document inside the host's wrapping of the component state.
    std::unique_ptr<juce::XmlElement> pluginDocument (const juce::MemoryBlock& state);

    // A host state whose component state is the given plug-in document.
    juce::MemoryBlock wrapForHost (const juce::XmlElement& document);
}
