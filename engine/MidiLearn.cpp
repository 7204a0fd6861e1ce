#include "engine/DropwakeProcessor.h"

// Learned controllers are not handled yet; the timer has nothing to hand over.
void DropwakeProcessor::timerCallback() {}
