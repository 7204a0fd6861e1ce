#include "engine/DropwakeProcessor.h"

#include "editor/PluginEditor.h"

#include "plugin/ProductInfo.h"

namespace
{
    struct FloatParameterSpec
    {
        const char* id;
        const char* name;
        float defaultValue;
    };

    // Layout order, which is what hosts show and store; never reorder.
    constexpr FloatParameterSpec floatParameters[] = {
        { "time",    "Time",    0.45f },
        { "repeats", "Repeats", 0.40f },
        { "fall",    "Fall",    0.30f },
        { "mix",     "Mix",     0.50f },
        { "wobble",  "Wobble",  0.30f },
        { "drive",   "Drive",   0.50f },
    };

    constexpr int parameterVersion = 1;
}

juce::AudioProcessorValueTreeState::ParameterLayout DropwakeProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The (id, name, min, max, default) form gives a linear 0..1 range with a 0.01 interval, so
    // every value that reaches these parameters is snapped to a whole hundredth.
    for (const auto& p : floatParameters)
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, parameterVersion },
                                                                 p.name, 0.0f, 1.0f, p.defaultValue));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "stereo", parameterVersion }, "Stereo", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "sync", parameterVersion }, "Sync", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", parameterVersion }, "Bypass", false));

    return layout;
}

DropwakeProcessor::DropwakeProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createParameterLayout()),
      presets (parameters)
{
    timeParam    = parameters.getRawParameterValue ("time");
    repeatsParam = parameters.getRawParameterValue ("repeats");
    fallParam    = parameters.getRawParameterValue ("fall");
    mixParam     = parameters.getRawParameterValue ("mix");
    wobbleParam  = parameters.getRawParameterValue ("wobble");
    driveParam   = parameters.getRawParameterValue ("drive");
    stereoParam  = parameters.getRawParameterValue ("stereo");
    syncParam    = parameters.getRawParameterValue ("sync");
    bypassParam  = parameters.getRawParameterValue ("bypass");

    for (auto& cc : midiCC)
        cc.store (-1);

    for (auto& pending : pendingCC)
        pending.store (-1.0f);

    // Learned controllers must move their parameters whether or not an editor is open.
    startTimerHz (60);

    // Last, so the tree carries the identity of the preset the processor starts with.
    presets.writeToState();
}

DropwakeProcessor::~DropwakeProcessor() = default;

const juce::String DropwakeProcessor::getName() const { return ProductInfo::name; }

void DropwakeProcessor::releaseResources() {}

double DropwakeProcessor::getTailLengthSeconds() const { return 5.0; }

bool DropwakeProcessor::acceptsMidi() const { return true; }
bool DropwakeProcessor::producesMidi() const { return false; }
bool DropwakeProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* DropwakeProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* DropwakeProcessor::createEditor()
{
    return new DropwakeEditor (*this);
}

bool DropwakeProcessor::hasEditor() const { return true; }

// The presets are never host programs: one unnamed program, and program changes do nothing.
int DropwakeProcessor::getNumPrograms() { return 1; }
int DropwakeProcessor::getCurrentProgram() { return 0; }
void DropwakeProcessor::setCurrentProgram (int) {}
const juce::String DropwakeProcessor::getProgramName (int) { return {}; }
void DropwakeProcessor::changeProgramName (int, const juce::String&) {}

bool DropwakeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}
