#pragma once

#include <juce_core/juce_core.h>

// Opens a web address in the user's browser. The address is handed to the browser as one argument
// and never passes through a shell, so an address that came from the network cannot run commands
// whatever characters it holds. True when a browser could be started; whether it then shows the
// page is not known.
bool openInBrowser (const juce::String& address);
