#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "presets/PresetManager.h"

#include <array>
#include <atomic>

// The audio processor: buses, the nine parameters, the presets component, MIDI learn and the
// delay chain. One object per plug-in instance.
class DropwakeProcessor : public juce::AudioProcessor,
                          private juce::Timer
{
public:
    static constexpr int numLearnSlots = 6;

    // Learn-slot order: not the parameter layout order ("mix" comes before "fall").
    static constexpr std::array<const char*, numLearnSlots> learnIds { "time", "repeats", "mix", "fall", "wobble", "drive" };

    DropwakeProcessor();
    ~DropwakeProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The target delay in samples for the current Time and Sync values.
    float targetDelaySamples();
    // The tempo-synced delay in samples for a raw Time value; refreshes the held tempo first.
    float syncedDelaySamples (float time);

    juce::AudioProcessorValueTreeState parameters;
    PresetManager presets;

    // MIDI learn, shared with the audio thread through single atomic operations only. The editor
    // arms a slot by storing its number into learnSlot, cancels by storing -1 there and forgets a
    // binding by storing -1 into that slot's midiCC. Indexed by learn slot (learnIds).
    std::array<std::atomic<int>, numLearnSlots> midiCC;      // controller bound to the slot, -1 for none
    std::array<std::atomic<float>, numLearnSlots> pendingCC; // latest value (0..1) for the timer, -1 for none
    std::atomic<int> learnSlot { -1 };                        // slot armed for learning, -1 for none

protected:
    // Restarts the random source of the wander from a fixed seed, so that a render with Wobble or
    // Fall in play can be repeated exactly. The processor itself never calls it: its source is
    // seeded randomly when it is constructed. Never while the audio thread runs.
    void setRandomSeed (juce::int64 seed) noexcept { random.setSeed (seed); }

private:
    // Hands the controller values that the audio thread queued to their parameters, each inside its
    // own change gesture. Runs at 60 Hz on the message thread from construction to destruction.
    void timerCallback() override;

    // The first work of every block: completes an armed MIDI learn, queues learned controller
    // values for the timer and empties the MIDI buffer. Audio thread only.
    void runMidiStep (juce::MidiBuffer& midi) noexcept;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    struct LinePair
    {
        float left = 0.0f, right = 0.0f;
    };

    // Both delay lines read at the same fractional distance behind the write position.
    LinePair readDelayLine (float distance) const noexcept;

    // Raw parameter values, read once per block by the audio thread.
    std::atomic<float>* timeParam    = nullptr;
    std::atomic<float>* repeatsParam = nullptr;
    std::atomic<float>* fallParam    = nullptr;
    std::atomic<float>* mixParam     = nullptr;
    std::atomic<float>* wobbleParam  = nullptr;
    std::atomic<float>* driveParam   = nullptr;
    std::atomic<float>* stereoParam  = nullptr;
    std::atomic<float>* syncParam    = nullptr;

    // Delay-chain state. The prepare step resets it; the constructor gives the values it has before
    // the first preparation, when the chain does not run because the delay buffer is still empty.
    double bpm = 120.0;
    float stereoWidth = 1.0f;
    float lfoPhase = 0.0f;
    float wobbleDepth = 0.0f;
    float dryGain = 1.0f;
    float wetGain = 1.0f;
    std::atomic<float>* bypassParam = nullptr;
    float enableGain = 1.0f;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> delayBuffer;
    int writePos = 0;
    float envelope = 0.0f;
    float fallOffset = 0.0f;
    float oldFallOffset = 0.0f;
    float crossfade = 1.0f;
    float peakHold = 0.0f;
    float smoothLevel = 0.0f;
    float smoothTail = 0.0f;
    double smoothDelay = 0.0;  // in double precision, so that its glide arrives (DelayGlide.h)
    float wander = 0.0f;
    float wanderTarget = 0.0f;
    int wanderCountdown = 0;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float delayGlideCoef = 0.0f;
    float wanderGlideCoef = 0.0f;
    float highPassCoef = 0.0f;
    float toneState[2] { 0.0f, 0.0f };
    float highPassState[2] { 0.0f, 0.0f };
    float driveOffset = 0.5370496f;  // tanh (0.6)
    float driveNorm = 1.4053279f;    // 1 / (1 - tanh (0.6)^2)
    float dcState[2] { 0.0f, 0.0f };
    float lowPassState[2] { 0.0f, 0.0f };
    float dcBlockCoef = 0.0f;
    float lowPassCoef = 0.0f;
    float inputPower[2] { 0.0f, 0.0f };
    float outputPower[2] { 0.0f, 0.0f };
    float gainComp[2] { 1.0f, 1.0f };
    juce::Random random;

    // From a preparation until the end of the first block in which sound enters: while it holds,
    // each block starts the delay length and the levels at their targets, as the preparation does.
    bool silentSincePrepare = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropwakeProcessor)
};
