#pragma once

#include <juce_core/juce_core.h>

// Opens a web address or a folder with the user's desktop: the download page, the maker's home page
// and the preset folder.
//
// The target is handed to the desktop's opener as one argument and never passes through a shell,
// so no character in it (an address from the network, a folder name with quotes or "$(...)") can
// run a command. The opener starts in a session of its own, with standard input, output and error
// on /dev/null and no other descriptor of this process, and it is never left as this process's
// child: a short-lived go-between starts it and is waited for at once, so every opening is reaped
// whatever the opener then does. True when the opener could be started; whether it then shows
// anything is not known.
bool openWithDesktop (const juce::String& target);
