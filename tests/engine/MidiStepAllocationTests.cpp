#include <gtest/gtest.h>

#include "tests/engine/EngineTestSupport.h"

#include <cstdlib>
#include <new>

// Counts heap allocations made by the calling thread while counting is switched on. Replacing the
// global allocation functions affects the whole program, which is why this test has a program of
// its own.
namespace
{
    thread_local bool counting = false;
    thread_local int allocations = 0;

    void* allocate (std::size_t size)
    {
        if (counting)
            ++allocations;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    struct CountAllocations
    {
        CountAllocations()  { allocations = 0; counting = true; }
        ~CountAllocations() { counting = false; }
    };
}

void* operator new (std::size_t size)                 { return allocate (size); }
void* operator new[] (std::size_t size)               { return allocate (size); }
void operator delete (void* p) noexcept               { std::free (p); }
void operator delete[] (void* p) noexcept             { std::free (p); }
void operator delete (void* p, std::size_t) noexcept  { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (MidiStep, HandlesControllerMessagesWithoutAllocating)
{
    DropwakeProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    processor.midiCC[0].store (1);
    processor.midiCC[3].store (2);

    juce::AudioBuffer<float> audio (2, 512);
    audio.clear();

    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    for (int block = 0; block < 8; ++block)
    {
        // Filling the buffer is the host's business; only the block processing is counted.
        for (int i = 0; i < 128; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, i % 4, i), i);

        if (block == 3)
            processor.learnSlot.store (5);

        {
            CountAllocations scope;
            processor.processBlock (audio, midi);
            EXPECT_EQ (allocations, 0) << "block " << block;
        }

        EXPECT_TRUE (midi.isEmpty());
    }

    EXPECT_EQ (processor.midiCC[5].load(), 0);
}
