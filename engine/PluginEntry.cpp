#include "engine/DropwakeProcessor.h"

// The framework's plug-in clients create the processor through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new DropwakeProcessor();
}
