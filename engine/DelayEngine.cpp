#include "engine/DropwakeProcessor.h"

// The delay chain is not built yet: audio passes through unchanged.

void DropwakeProcessor::prepareToPlay (double, int) {}

void DropwakeProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    runMidiStep (midi);
}

float DropwakeProcessor::targetDelaySamples() { return 0.0f; }

float DropwakeProcessor::syncedDelaySamples (float) { return 0.0f; }

DropwakeProcessor::LinePair DropwakeProcessor::readDelayLine (float) const noexcept { return {}; }
