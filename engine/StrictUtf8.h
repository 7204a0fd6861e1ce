#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// A check on bytes from outside (the saved state, the update feed) before the framework reads them
// as text.
namespace strictutf8
{
    // UTF-8 as RFC 3629 has it. The framework's own check takes the shape of each sequence only, so
    // it lets through overlong forms (such as 0xc1 0x8c), surrogates and values above 0x10ffff,
    // which its strings then count in ways that disagree: an attribute named with one came back a
    // character shorter from every save and restore. Its decoder trusts a lead byte to be followed
    // by its continuation bytes, so a sequence cut off by the end of the text makes it read past
    // that end.
    inline bool isStrictUtf8 (const juce::uint8* bytes, size_t size)
    {
        for (size_t i = 0; i < size;)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            const int extra = (lead >= 0xc2 && lead <= 0xdf) ? 1 : (lead >= 0xe0 && lead <= 0xef) ? 2 : (lead >= 0xf0 && lead <= 0xf4) ? 3 : 0;

            if (extra == 0 || i + (size_t) extra >= size)
                return false;

            juce::uint32 value = lead & (0x3fu >> extra);

            for (int k = 1; k <= extra; ++k)
            {
                const auto next = bytes[i + (size_t) k];

                if ((next & 0xc0) != 0x80)
                    return false;

                value = (value << 6) | (next & 0x3fu);
            }

            const juce::uint32 smallest[] = { 0, 0x80, 0x800, 0x10000 };

            if (value < smallest[extra] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return false;

            i += (size_t) extra + 1;
        }

        return true;
    }
}
