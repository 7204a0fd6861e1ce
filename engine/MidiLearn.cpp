#include "engine/DropwakeProcessor.h"

// Three parties share the learn fields without a lock: the editor arms, cancels and forgets on the
// message thread, the audio thread completes learns and queues controller values here, and the
// timer below hands the queued values to the parameters. Every access is one sequentially
// consistent atomic operation.

void DropwakeProcessor::runMidiStep (juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        if (event.numBytes < 3 || (event.data[0] & 0xf0) != 0xb0)
            continue;

        // Data bytes carry seven bits; keeping to them keeps every binding within 0..127 and every
        // queued value within 0..1, whatever a buffer holds.
        const int cc = event.data[1] & 0x7f;
        const int value = event.data[2] & 0x7f;

        // The compare-exchange completes a learn at most once per arming, and never over a slot
        // that the editor armed or a cancel it made after the load.
        auto slot = learnSlot.load();

        if (slot >= 0 && slot < numLearnSlots && learnSlot.compare_exchange_strong (slot, -1))
        {
            for (int i = 0; i < numLearnSlots; ++i)
                if (i != slot && midiCC[(size_t) i].load() == cc)
                    midiCC[(size_t) i].store (-1);

            midiCC[(size_t) slot].store (cc);
        }

        // The message that completes a learn moves its parameter too.
        for (int i = 0; i < numLearnSlots; ++i)
            if (midiCC[(size_t) i].load() == cc)
                pendingCC[(size_t) i].store ((float) value / 127.0f);
    }

    // Keeps the buffer's memory, so clearing never allocates.
    midi.clear();
}

void DropwakeProcessor::timerCallback()
{
    for (int i = 0; i < numLearnSlots; ++i)
    {
        const auto value = pendingCC[(size_t) i].exchange (-1.0f);

        if (value < 0.0f)
            continue;

        if (auto* parameter = parameters.getParameter (learnIds[(size_t) i]))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();
        }
    }
}
