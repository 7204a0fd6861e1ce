#pragma once

#include <juce_core/juce_core.h>

// A check on XML text from outside (preset files, the saved state, the update cache) before the
// framework's parser sees it. None of the program's own documents has anything that it refuses.
namespace xmltext
{
    // False for a text that the framework's parser mishandles:
    // - a processing instruction ("<?...?>") inside the root element, followed by text, sends the
    //   parser round the same characters for ever; any "<?" after the root's start is refused;
    // - a document type declaration: expanding the entities it declares takes the parser time and
    //   memory that grow far faster than the text (a few lines can take gigabytes);
    // - a hexadecimal character reference cut off by the end of the text ("&#x4"): the parser steps
    //   over the text's terminating zero and goes on reading beyond it;
    // - an entity reference whose name holds a '<' ("&<a/>&#x4;"): the parser, not knowing the
    //   entity, parses its name as markup of its own, a text that ends where the name does, which
    //   brings back the case above.
    inline bool parserCanRead (const juce::String& text)
    {
        bool inReference = false;

        for (auto c = text.getCharPointer(); ! c.isEmpty(); ++c)
        {
            if (*c == '&')
                inReference = true;
            else if (*c == ';')
                inReference = false;
            else if (*c == '<' && inReference)
                return false;
        }

        auto p = text.getCharPointer();

        // Up to the root's start tag: the declaration, other instructions, comments and white space.
        while (! p.isEmpty() && ! (*p == '<' && p[1] != '?' && p[1] != '!'))
            ++p;

        if (! p.isEmpty() && p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
            return false;

        if (text.containsIgnoreCase ("<!DOCTYPE"))
            return false;

        const auto reference = juce::jmax (text.lastIndexOf ("&#x"), text.lastIndexOf ("&#X"));

        if (reference >= 0 && text.substring (reference + 3).containsOnly ("0123456789abcdefABCDEF"))
            return false;

        return true;
    }
}
