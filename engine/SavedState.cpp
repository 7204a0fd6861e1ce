#include "engine/DropwakeProcessor.h"

// The saved state is not written or restored yet.
void DropwakeProcessor::getStateInformation (juce::MemoryBlock&) {}

void DropwakeProcessor::setStateInformation (const void*, int) {}
