#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

// A check on a JSON text from outside (the update feed) before the framework's parser reads it.
namespace strictjson
{
    // The deepest nesting of arrays and objects in the bytes, when they are exactly one JSON text as
    // RFC 8259 has it (white space, one value, white space) nested at most limit deep; nothing
    // otherwise. Bytes from 0x80 up are taken as they stand inside strings and refused elsewhere:
    // whether they are UTF-8 is a check of its own.
    //
    // The framework's parser recurses once per level and is lenient: strings may be quoted with
    // '\'', after a '-' any one character passes for a digit, and text after the first value is
    // not read. A count of brackets that skips quoted text can then be fooled ("[-\"," followed by
    // '[' over and over is one level to such a count and as many as there are '[' to the parser).
    // Here the text must follow the strict grammar, which the parser reads token for token the same
    // way, so for a text accepted here it goes no deeper than the depth returned. The check itself
    // keeps the open levels in a list, never on the stack.
    inline std::optional<int> depth (const juce::uint8* bytes, size_t size, int limit)
    {
        std::vector<bool> open;   // the arrays and objects around the current point, innermost last; true for an object
        int deepest = 0;
        size_t i = 0;

        const auto at = [&] (char c) { return i < size && bytes[i] == (juce::uint8) c; };
        const auto isDigit = [&] { return i < size && bytes[i] >= '0' && bytes[i] <= '9'; };

        const auto skipSpace = [&]
        {
            while (at (' ') || at ('\t') || at ('\n') || at ('\r'))
                ++i;
        };

        const auto digits = [&]
        {
            const auto start = i;

            while (isDigit())
                ++i;

            return i > start;
        };

        const auto number = [&]
        {
            if (at ('-'))
                ++i;

            if (at ('0'))
                ++i;
            else if (! digits())
                return false;

            if (at ('.'))
            {
                ++i;

                if (! digits())
                    return false;
            }

            if (at ('e') || at ('E'))
            {
                ++i;

                if (at ('+') || at ('-'))
                    ++i;

                if (! digits())
                    return false;
            }

            return true;
        };

        const auto string = [&]
        {
            if (! at ('"'))
                return false;

            for (++i; i < size; ++i)
            {
                const auto c = bytes[i];

                if (c == '"')
                {
                    ++i;
                    return true;
                }

                if (c < 0x20)
                    return false;

                if (c != '\\')
                    continue;

                if (++i == size)
                    return false;

                if (bytes[i] == 'u')
                {
                    for (int k = 0; k < 4; ++k)
                        if (++i == size || juce::CharacterFunctions::getHexDigitValue (bytes[i]) < 0)
                            return false;
                }
                else if (bytes[i] == 0 || std::strchr ("\"\\/bfnrt", bytes[i]) == nullptr)
                {
                    return false;
                }
            }

            return false;
        };

        const auto word = [&] (const char* w)
        {
            const auto length = std::strlen (w);

            if (size - i < length || std::memcmp (bytes + i, w, length) != 0)
                return false;

            i += length;
            return true;
        };

        // A string, number or literal; the first byte tells which, so that no alternative is tried
        // from where a failed one stopped.
        const auto scalar = [&]
        {
            if (at ('"'))
                return string();

            if (at ('-') || isDigit())
                return number();

            return word ("true") || word ("false") || word ("null");
        };

        // A member's name and the colon after it, from the white space before the name.
        const auto name = [&]
        {
            skipSpace();

            if (! string())
                return false;

            skipSpace();

            if (! at (':'))
                return false;

            ++i;
            return true;
        };

        for (;;)
        {
            // One value: a whole scalar or empty container, or the opening of a container, whose
            // first value the next turn reads.
            skipSpace();

            if (at ('[') || at ('{'))
            {
                const auto isObject = at ('{');

                if ((int) open.size() >= limit)
                    return std::nullopt;

                open.push_back (isObject);
                deepest = juce::jmax (deepest, (int) open.size());
                ++i;
                skipSpace();

                if (at (isObject ? '}' : ']'))
                {
                    ++i;
                    open.pop_back();
                }
                else if (! isObject || name())
                {
                    continue;
                }
                else
                {
                    return std::nullopt;
                }
            }
            else if (! scalar())
            {
                return std::nullopt;
            }

            // After a value: the containers it closes, then a separator before the next value, or
            // the end of the text.
            for (;;)
            {
                skipSpace();

                if (open.empty())
                    return i == size ? std::optional<int> (deepest) : std::nullopt;

                if (at (','))
                {
                    ++i;

                    if (open.back() && ! name())
                        return std::nullopt;

                    break;
                }

                if (! at (open.back() ? '}' : ']'))
                    return std::nullopt;

                ++i;
                open.pop_back();
            }
        }
    }
}
