#include "engine/DropwakeProcessor.h"

// Learned controllers are not handled yet: the MIDI step only empties the buffer, and the timer
// has nothing to hand over.
void DropwakeProcessor::runMidiStep (juce::MidiBuffer& midi) noexcept
{
    midi.clear();
}

void DropwakeProcessor::timerCallback() {}
