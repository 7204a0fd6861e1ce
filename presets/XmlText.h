#pragma once

#include <juce_core/juce_core.h>

#include "engine/StrictUtf8.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A check on XML text from outside (preset files, the saved state, the update cache) before the
// framework's parser sees it. It refuses the few forms that the parser mishandles, and only those,
// so that documents written by other programs, with comments, processing instructions and
// references where XML allows them, are read as the parser reads them.
namespace xmltext
{
    // Elements nested deeper than this are refused. The parser recurses once for each level, and
    // a few hundred bytes of text can stand for thousands of levels, which overflow a host
    // thread's stack; this system's own documents are two levels deep at most.
    constexpr int maxDepth = 16;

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

        // Whether mark stands at text[i]. The text ends with a zero, which no mark holds, so the
        // comparison stops there at the latest.
        inline bool at (const char* text, size_t i, const char* mark)
        {
            for (; *mark != 0; ++mark, ++i)
                if (text[i] != *mark)
                    return false;

            return true;
        }

        // Whether "<!DOCTYPE" stands anywhere in the text, in any mix of cases. Its letters have no
        // other case outside ASCII, so bytes compare as the framework's characters do.
        inline bool holdsDoctype (const char* text, size_t size)
        {
            for (const auto* q = static_cast<const char*> (std::memchr (text, '<', size)); q != nullptr;
                 q = static_cast<const char*> (std::memchr (q + 1, '<', size - (size_t) (q + 1 - text))))
            {
                if (q[1] != '!')
                    continue;

                const char* const letters = "doctype";
                size_t k = 0;

                while (letters[k] != 0 && (q[2 + k] | 0x20) == letters[k])
                    ++k;

                if (letters[k] == 0)
                    return true;
            }

            return false;
        }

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

        // Follows the framework's parser (XmlDocument) over a text, step for step, to find how deep
        // the elements it makes would nest, so that no way of writing the text (comments,
        // instructions or CDATA in odd places, '>' or '/' inside attribute values, references that
        // swallow a closing quote, names parsed as markup) can make the count fall short of the
        // parser's own. The walk itself descends with the elements, and stops as soon as they
        // pass the limit.
        //
        // The text must be strict UTF-8. The parser's markup is ASCII, and no byte of a multi-byte
        // character is, so a byte stands for a character wherever the parser compares one; where it
        // steps one character on, the walk steps over the whole character.
        //
        // Where the parser's way depends on the C library's classes of characters outside ASCII
        // (its white space and its letters, which follow the locale), the walk does not follow the
        // locale where it need not. Between elements and before the root it takes such a character
        // as white space: between elements either reading reaches the same markup next, and before
        // the root the other reading ends the parse. Inside a tag, where the readings part, the text
        // is refused; this system's names are all ASCII. Before each further element of a name
        // parsed as markup the readings part too (the parser's skip stopping there ends that name's
        // elements), and there the walk asks the C library as the parser does, so that its count is
        // the parser's in every locale. The walk also refuses every text on which the parser would
        // step past the end of its text or go round for ever.
        //
        // And it refuses a text as soon as one of the parser's searches ahead finds nothing: no ';'
        // after an '&', no "-->" after a "<!--", no "?>" after a "<?", no '>' after a "</". The
        // parser then moves on from just past where the search began, and at the next such place
        // searches the rest of the text again, so that over a text made of them its time grows
        // with the square of the length (minutes, within the bounds); no well-formed text has one.
        // Every other search moves past all it looked at, so the walk takes time in proportion to
        // the text, and so do the parser's searches on the texts the walk takes.
        class NestingWalk
        {
        public:
            NestingWalk (const char* text, size_t size, int limitToUse)
                : p (text), end (text + size), limit (limitToUse) {}

            // The deepest level of element the parser would make (the root is level 1), or -1 when
            // that passes the limit or the text is refused.
            int run()
            {
                if (p == end)
                    return 0;

                if (parseHeader() && ! failed)
                {
                    if (startsWith (p, "<!DOCTYPE"))
                        return -1;

                    readNextElement();
                }

                return failed ? -1 : deepest;
            }

        private:
            const char* p;
            const char* end;        // where the text being parsed ends: the whole text's end, or
                                    // the end of an entity name that is parsed as markup
            const int limit;
            int open = 0;           // elements whose content is being read
            int deepest = 0;
            bool outOfData = false; // the parser's flag of that name
            bool failed = false;

            static bool isCertainSpace (juce::uint8 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

            // A character that some locale may call white space or a letter, or neither.
            static bool isUncertain (juce::uint8 c) { return c >= 0x7f || (c < 0x20 && ! isCertainSpace (c)); }

            static bool isNameChar (char c)
            {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                    || c == '_' || c == '-' || c == ':' || c == '.';
            }

            static size_t lengthOf (juce::uint8 lead) { return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4; }

            bool fail() { failed = true; return false; }

            // The character at p as the parser sees it: 0 at the end.
            char current() const { return p < end ? *p : 0; }

            // The character k places on, for k places of ASCII characters.
            char ahead (size_t k) const { return (size_t) (end - p) > k ? p[k] : 0; }

            bool startsWith (const char* at, const char* mark) const
            {
                const auto length = std::strlen (mark);
                return (size_t) (end - at) >= length && std::memcmp (at, mark, length) == 0;
            }

            // The parser's ++input: one character on; at the end it would step past it.
            void step()
            {
                if (p >= end)
                    fail();
                else
                    p += lengthOf ((juce::uint8) *p);
            }

            // The parser's --input: one character back.
            void stepBack()
            {
                do
                    --p;
                while ((((juce::uint8) *p) & 0xc0) == 0x80);
            }

            // The parser's indexOf from p: where mark next begins, or nullptr.
            const char* find (const char* mark) const
            {
                const auto length = std::strlen (mark);

                for (auto* q = p; (size_t) (end - q) >= length; ++q)
                    if (std::memcmp (q, mark, length) == 0)
                        return q;

                return nullptr;
            }

            // The parser's readNextChar.
            char readNextChar()
            {
                if (p >= end)
                {
                    outOfData = true;
                    return 0;
                }

                const auto c = *p;
                step();
                return c;
            }

            // The parser's findEndOfToken.
            const char* endOfName()
            {
                auto* q = p;

                while (q < end && isNameChar (*q))
                    ++q;

                // A character that some locale may take as a letter, and so as part of the name.
                if (q < end && isUncertain ((juce::uint8) *q))
                {
                    fail();
                    return p;
                }

                return q;
            }

            // What a skip does with a character that the C library may or may not call white space.
            enum class Uncertain
            {
                asSpace,    // steps over it: where either reading reaches the same markup next
                refuse,     // inside a tag, where the readings part
                askLocale   // asks the C library, as the parser does a moment later in this process
            };

            // The parser's skipNextWhiteSpace: white space, comments and instructions.
            void skipNextWhiteSpace (Uncertain uncertain)
            {
                for (;;)
                {
                    while (p < end)
                    {
                        const auto c = (juce::uint8) *p;

                        if (isCertainSpace (c))
                            ++p;
                        else if (! isUncertain (c))
                            break;
                        else if (uncertain == Uncertain::refuse)
                            return (void) fail();
                        else if (uncertain == Uncertain::asSpace
                                 || juce::CharacterFunctions::isWhitespace (*juce::CharPointer_UTF8 (p)))
                            step();
                        else
                            break;
                    }

                    if (p >= end)
                    {
                        outOfData = true;
                        return;
                    }

                    if (*p == '<' && ahead (1) == '!' && ahead (2) == '-' && ahead (3) == '-')
                    {
                        p += 4;
                        const auto* close = find ("-->");

                        if (close == nullptr)
                            return (void) fail();

                        p = close + 3;
                        continue;
                    }

                    if (*p == '<' && ahead (1) == '?')
                    {
                        p += 2;
                        const auto* close = find ("?>");

                        if (close == nullptr)
                            return (void) fail();

                        p = close + 2;
                        continue;
                    }

                    return;
                }
            }

            // The parser's parseHeader; false where it gives up.
            bool parseHeader()
            {
                skipNextWhiteSpace (Uncertain::asSpace);

                if (startsWith (p, "<?xml"))
                {
                    const auto* close = find ("?>");

                    if (close == nullptr)
                        return fail();

                    p = close + 2;
                    skipNextWhiteSpace (Uncertain::asSpace);
                }

                return true;
            }

            // The parser's readEntity, p at the '&'. An entity name that begins with '<' and has
            // more after it comes back through nameStart and nameEnd; otherwise both stay nullptr.
            void readEntity (const char*& nameStart, const char*& nameEnd)
            {
                ++p;

                if (current() == '#')
                {
                    ++p;

                    if (current() == 'x' || current() == 'X')
                    {
                        ++p;

                        for (int digits = 0; current() != ';'; ++p)
                            if (! isHexDigit (current()) || ++digits > 8)
                                break;

                        step();
                    }
                    else if (current() >= '0' && current() <= '9')
                    {
                        for (int digits = 0;; step())
                        {
                            if (current() == 0)
                                return;

                            if (current() == ';' || ++digits > 12)
                                break;
                        }

                        step();
                    }

                    return;
                }

                // The five named references ("amp;" and the others) end at their ';', the first
                // after the '&', which is where the search for any other name's end stops too.
                const auto* semicolon = static_cast<const char*> (std::memchr (p, ';', (size_t) (end - p)));

                if (semicolon == nullptr)
                    return (void) fail();

                if (*p == '<' && semicolon - p > 1)
                {
                    nameStart = p;
                    nameEnd = semicolon;
                }

                p = semicolon + 1;
            }

            // The parser's readQuotedString, p at the opening quote.
            void readQuotedString()
            {
                const auto quote = readNextChar();

                while (! outOfData && ! failed)
                {
                    const auto c = readNextChar();

                    if (c == quote)
                        break;

                    stepBack();

                    if (c == '&')
                    {
                        const char* unusedStart = nullptr;
                        const char* unusedEnd = nullptr;
                        readEntity (unusedStart, unusedEnd);
                        continue;
                    }

                    for (;;)
                    {
                        const auto character = current();

                        if (character == quote)
                        {
                            ++p;
                            return;
                        }

                        if (character == '&')
                            break;

                        if (character == 0)
                        {
                            outOfData = true;
                            break;
                        }

                        step();
                    }
                }
            }

            // The parser's readNextElement with its content; true when it made an element. Among the
            // elements of a name parsed as markup, a character that the locale does not call white
            // space ends them before the next one, so there the walk asks as the parser does.
            bool readNextElement (bool inEntityName = false)
            {
                skipNextWhiteSpace (inEntityName ? Uncertain::askLocale : Uncertain::asSpace);

                if (outOfData || failed || current() != '<')
                    return false;

                ++p;
                auto* nameEnd = endOfName();

                if (nameEnd == p)
                {
                    skipNextWhiteSpace (Uncertain::refuse);
                    nameEnd = endOfName();

                    if (nameEnd == p)
                        return false;
                }

                if (failed)
                    return false;

                if (open + 1 > limit)
                    return fail();

                deepest = juce::jmax (deepest, open + 1);
                p = nameEnd;

                while (! failed)
                {
                    skipNextWhiteSpace (Uncertain::refuse);

                    if (failed)
                        break;

                    const auto c = current();

                    if (c == 0)
                        break;

                    if (c == '/' && ahead (1) == '>')
                    {
                        p += 2;
                        break;
                    }

                    if (c == '>')
                    {
                        ++p;
                        ++open;
                        readChildElements();
                        --open;
                        break;
                    }

                    if (isUncertain ((juce::uint8) c))
                        return fail();

                    if (! isNameChar (c))
                        break;

                    p = endOfName();

                    if (failed)
                        break;

                    skipNextWhiteSpace (Uncertain::refuse);

                    if (failed || readNextChar() != '=')
                        break;

                    skipNextWhiteSpace (Uncertain::refuse);

                    if (failed || (current() != '"' && current() != '\''))
                        break;

                    readQuotedString();
                }

                return true;
            }

            // The parser's readChildElements.
            void readChildElements()
            {
                while (! failed)
                {
                    const auto* before = p;
                    skipNextWhiteSpace (Uncertain::asSpace);

                    if (outOfData || failed)
                        return;

                    if (current() == '<')
                    {
                        if (ahead (1) == '/')
                        {
                            const auto* close = static_cast<const char*> (std::memchr (p, '>', (size_t) (end - p)));

                            if (close == nullptr)
                                return (void) fail();

                            p = close + 1;
                            return;
                        }

                        if (ahead (1) == '!' && startsWith (p + 2, "[CDATA["))
                        {
                            p += 9;

                            for (;; step())
                            {
                                if (current() == 0)
                                {
                                    outOfData = true;
                                    break;
                                }

                                if (current() == ']' && ahead (1) == ']' && ahead (2) == '>')
                                {
                                    p += 3;
                                    break;
                                }
                            }
                        }
                        else if (! readNextElement())
                        {
                            return;
                        }

                        continue;
                    }

                    // Text: it runs to the next markup that is not a comment, taking in the
                    // references on the way.
                    p = before;

                    for (;;)
                    {
                        const auto c = current();

                        if (c == '<')
                        {
                            if (ahead (1) == '!' && ahead (2) == '-' && ahead (3) == '-')
                            {
                                p += 4;
                                const auto* close = find ("-->");

                                if (close == nullptr)
                                    return (void) fail();

                                p = close + 3;
                                continue;
                            }

                            break;
                        }

                        if (c == 0)
                        {
                            outOfData = true;
                            return;
                        }

                        if (c == '&')
                        {
                            const char* nameStart = nullptr;
                            const char* nameEnd = nullptr;
                            readEntity (nameStart, nameEnd);

                            if (failed)
                                return;

                            // A name beginning with '<' is parsed as markup of its own, its
                            // elements becoming children here.
                            if (nameStart != nullptr)
                            {
                                const auto* resume = p;
                                const auto* resumeEnd = end;
                                const auto wasOutOfData = outOfData;

                                p = nameStart;
                                end = nameEnd;
                                outOfData = false;

                                while (! failed && readNextElement (true)) {}

                                p = resume;
                                end = resumeEnd;
                                outOfData = wasOutOfData;
                            }

                            continue;
                        }

                        step();
                    }

                    // The parser would come back to this same place and go round for ever.
                    if (p == before)
                        fail();
                }
            }
        };
    }

    // How deep the parser would nest the elements of a strict UTF-8 text (the root is level 1),
    // or -1 when deeper than limit or refused (see detail::NestingWalk).
    inline int nestingDepth (const char* text, size_t size, int limit = maxDepth)
    {
        return detail::NestingWalk (text, size, limit).run();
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
    // - elements nested deeper than maxDepth, however the text is written, and a character outside
    //   ASCII inside a tag, where how the parser reads it follows the locale (nestingDepth).
    // - a text that is not strict UTF-8: the parser's decoder trusts its lead bytes, and every
    //   step of this check goes over the bytes as they stand.
    // - a search of the parser's that finds nothing: an '&' with no ';' after it, a comment or an
    //   instruction left open, a closing tag with no '>'. The parser goes on from just past the
    //   search's start and may search the rest of the text again at each such place after it.
    // Everything else the parser reads correctly or refuses by itself. The check takes time in
    // proportion to the text, and on the texts it takes every search of the parser's moves past all
    // it looked at.
    inline bool parserCanRead (const juce::String& text)
    {
        using detail::at;

        // The markup is all ASCII, so the text is looked at byte by byte in its UTF-8 form: every
        // byte up to the terminating zero, where the parser stops too.
        const auto* c = text.toRawUTF8();
        const auto n = std::strlen (c);

        if (! strictutf8::isStrictUtf8 (reinterpret_cast<const juce::uint8*> (c), n))
            return false;

        if (detail::holdsDoctype (c, n))
            return false;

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

        return nestingDepth (c, n) >= 0;
    }
}
