#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

// A check on XML text from outside (preset files, the saved state, the update cache) before the
// framework's parser sees it. It refuses the few forms that the parser mishandles, and only those,
// so that documents written by other programs, with comments, processing instructions and
// references where XML allows them, are read as the parser reads them.
namespace xmltext
{
    namespace detail
    {
        inline bool isHexDigit (char c)
        {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        }

        // The parser's white space is the C library's for the current locale, which takes in more
        // than these six (some of it outside ASCII); a character counted here is white space to the
        // parser in every locale. Anything else stops a skip here, and a skip that stops on
        // anything but markup is refused, so the difference only ever refuses more.
        inline bool isSpace (char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

        inline bool at (const char* text, size_t i, const char* mark) { return std::strncmp (text + i, mark, std::strlen (mark)) == 0; }

        constexpr size_t none = ~(size_t) 0;

        // Where the hexadecimal reference begins that the text before end finishes with, cut off
        // ("&#x" or "&#X" and nothing but hex digits after it); none when it finishes otherwise.
        inline size_t openHexReferenceBefore (const char* text, size_t end)
        {
            auto i = end;

            while (i > 0 && isHexDigit (text[i - 1]))
                --i;

            return i >= 3 && at (text, i - 3, "&#") && (text[i - 1] == 'x' || text[i - 1] == 'X') ? i - 3 : none;
        }
    }

    // False for a text that the framework's parser mishandles:
    // - a processing instruction ("<?...?>") inside an element, followed by text, sends the parser
    //   round the same characters for ever. The parser passes over an instruction together with the
    //   white space, comments and further instructions after it, and loops when that run ends in
    //   text rather than markup. Every "<?" in the text is checked so, wherever it stands, because
    //   where the parser takes an element's content to be need not be where a plain reading of the
    //   text puts it (an attribute value without quotes ends the tag, for one).
    // - a document type declaration: expanding the entities it declares takes the parser time and
    //   memory that grow far faster than the text (a few lines can take gigabytes).
    // - a hexadecimal character reference cut off by the end of the text ("&#x4"): the parser steps
    //   over the text's terminating zero and goes on reading beyond it.
    // - an entity reference whose name begins with '<' ("&<a/>&#x4;"): the parser, not knowing the
    //   entity, parses its name, everything up to the next ';', as markup of its own, a text that
    //   ends where the name does; a hexadecimal reference at the end of that name brings back the
    //   case above. An instruction inside such a name lies in the whole text as well, where the
    //   first rule finds it.
    // Everything else the parser reads correctly or refuses by itself. The check takes time in
    // proportion to the text.
    inline bool parserCanRead (const juce::String& text)
    {
        using detail::at;

        if (text.containsIgnoreCase ("<!DOCTYPE"))
            return false;

        // The markup is all ASCII, so the text is looked at byte by byte in its UTF-8 form.
        const auto* c = text.toRawUTF8();
        const auto n = text.getNumBytesAsUTF8();

        if (detail::openHexReferenceBefore (c, n) != detail::none)
            return false;

        // Where the parser's skip of white space, comments and instructions that starts at each
        // position ends: a comment ends with the first "-->" after its "<!--", an instruction with
        // the first "?>" after its "<?", and one left open runs to the end of the text (n). Worked
        // out from the end with the next two closing marks at hand: two of either kind never
        // overlap, and the nearer one may lie inside the opening mark ("<?>", "<!-->").
        std::vector<uint32_t> stop (n + 1, (uint32_t) n);
        size_t commentEnd[2] = { n, n }, instructionEnd[2] = { n, n };

        const auto firstAtOrAfter = [] (const size_t (&ends)[2], size_t from) { return ends[0] >= from ? ends[0] : ends[1]; };

        for (size_t i = n; i-- > 0;)
        {
            if (at (c, i, "-->"))
                commentEnd[1] = commentEnd[0], commentEnd[0] = i;

            if (at (c, i, "?>"))
                instructionEnd[1] = instructionEnd[0], instructionEnd[0] = i;

            if (detail::isSpace (c[i]))
            {
                stop[i] = stop[i + 1];
            }
            else if (at (c, i, "<!--"))
            {
                const auto end = firstAtOrAfter (commentEnd, i + 4);
                stop[i] = end < n ? stop[end + 3] : (uint32_t) n;
            }
            else if (at (c, i, "<?"))
            {
                const auto end = firstAtOrAfter (instructionEnd, i + 2);
                stop[i] = end < n ? stop[end + 2] : (uint32_t) n;

                if (stop[i] < n && c[stop[i]] != '<')
                    return false;
            }
            else
            {
                stop[i] = (uint32_t) i;
            }
        }

        // Entity names that begin with '<', each running to the next ';'. Names that end at the same
        // ';' share one look at what comes before it.
        size_t semicolon = 0, reference = detail::none;

        for (size_t i = 0; i + 1 < n; ++i)
        {
            if (c[i] != '&' || c[i + 1] != '<')
                continue;

            if (semicolon <= i)
            {
                const auto* found = std::strchr (c + i + 1, ';');
                semicolon = found != nullptr ? (size_t) (found - c) : n;
                reference = semicolon < n ? detail::openHexReferenceBefore (c, semicolon) : detail::none;
            }

            if (reference != detail::none && reference > i)
                return false;
        }

        return true;
    }
}
