#pragma once

#include <juce_core/juce_core.h>

// A check on XML text from outside (preset files, the saved state, the update cache) before the
// framework's parser sees it.
namespace xmltext
{
    // False for a text that the framework's parser would never finish: a processing instruction
    // ("<?...?>") inside the root element, followed by text, sends it round the same characters for
    // ever. None of the program's own documents carries a processing instruction after its
    // declaration, so any "<?" after the start of the root element refuses the text.
    inline bool parserFinishes (juce::StringRef text)
    {
        auto p = text.text;

        // Up to the root's start tag: the declaration, other instructions, comments and white space.
        while (! p.isEmpty())
        {
            if (*p == '<' && p[1] != '?' && p[1] != '!')
                break;

            ++p;
        }

        return p.isEmpty() || p.indexOf (juce::CharPointer_ASCII ("<?")) < 0;
    }
}
