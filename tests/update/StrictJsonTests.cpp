/*
 * Tests strictjson::depth, which takes a byte range and a nesting limit. It returns the deepest
 * nesting of a text that keeps to the JSON grammar, or nothing when the text breaks the grammar or
 * nests past the limit. One table lists accepted texts with their depth, and the other lists texts
 * that must be refused. Both run each row under SCOPED_TRACE, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "update/StrictJson.h"

#include <optional>
#include <string>

namespace
{
    // Passes the string's bytes and size as they are, so embedded NUL bytes reach the parser. The
    // default limit of 16 is what the "16 levels" and "17 levels" rows are measured against.
    std::optional<int> depthOf (const std::string& text, int limit = 16)
    {
        return strictjson::depth (reinterpret_cast<const juce::uint8*> (text.data()), text.size(), limit);
    }

    // Builds deep inputs: repeated ("[", 3) gives "[[[", and a count of zero or less gives an
    // empty string.
    std::string repeated (const std::string& piece, int times)
    {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    }
}

TEST (StrictJson, AcceptsTheGrammarAndCountsItsDeepestNesting)
{
    struct Case { const char* what; std::string text; int depth; };

    // Arrays and objects each add one level along the deepest path, and a scalar alone is depth 0.
    // In "[[],[[{}]],[]]" the path through [ [ [ { reaches 4, while the first and last inner
    // arrays reach only 2. The objects row nests 15 keyed objects around an empty one, so it also
    // reaches 16.
    const Case cases[] = {
        { "empty object",                "{}",                                                   1 },
        { "empty array",                 "[]",                                                   1 },
        { "white space of all four kinds", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n",                     2 },
        { "a feed",                      R"({"latest":"1.4.0","url":"https://example.test/dl","notes":"Fixes"})", 1 },
        { "numbers",                     "[0,-0,7,-12,0.5,-1.25,1e3,2E-7,3e+10,10.5e02]",        1 },
        { "literals",                    "[true,false,null]",                                    1 },
        { "every escape",                R"(["\" \\ \/ \b \f \n \r \t \u00e9 \uD83C\uDFB8"])",    1 },
        { "bytes from 0x80 in a string", "[\"Gr\xc3\xb6\xc3\x9f" "er\"]",                        1 },
        { "brackets inside strings",     R"({"a":"[[[[{{{{","b":"]]]}}}"})",                     1 },
        { "empty key",                   R"({"":1})",                                            1 },
        { "the deepest branch counts",   "[[],[[{}]],[]]",                                       4 },
        { "a string alone",              "\"1.4.0\"",                                            0 },
        { "a number alone",              " 12 ",                                                 0 },
        { "16 levels",                   repeated ("[", 16) + repeated ("]", 16),                16 },
        { "16 levels of objects",        repeated ("{\"a\":", 15) + "{}" + repeated ("}", 15),   16 },
    };

    for (const auto& c : cases)
    {
        // ASSERT stops this row at a refusal, so *d is never read from an empty optional.
        SCOPED_TRACE (c.what);
        const auto d = depthOf (c.text);
        ASSERT_TRUE (d.has_value()) << c.text;
        EXPECT_EQ (*d, c.depth);
    }

    // The limit is the caller's.
    EXPECT_EQ (depthOf ("[[[]]]", 3), std::optional<int> (3));
    // With a limit of 2, three levels are refused outright rather than reported as 2. A limit
    // equal to the depth is still accepted.
    EXPECT_EQ (depthOf ("[[[]]]", 2), std::nullopt);
    // A bare number has no nesting, so even a limit of 0 accepts it.
    EXPECT_EQ (depthOf ("1", 0), std::optional<int> (0));
}

TEST (StrictJson, RefusesWhatTheGrammarDoesNotHaveAndNestingPastTheLimit)
{
    // Each row is something the framework's lenient parser reads one way or another; the first
    // rows are texts that fooled a bracket count into passing nesting the parser then followed.
    const std::string runOfBrackets = repeated ("[", 65532);

    struct Case { const char* what; std::string text; };

    // The rows that end in runOfBrackets would pass 16 levels anyway, so both the grammar and the
    // limit refuse them. The short minus rows, such as "[-]", "[- 1]" and "[-},[[[[[]]]]]]", stay
    // far under the limit and can be refused only by the grammar. The NUL rows give an explicit
    // length because the literal would otherwise end at the NUL.
    const Case cases[] = {
        { "minus then a double quote",   "[-\"," + runOfBrackets },
        { "minus then a single quote",   "{\"latest\":\"9.9.2\",\"x\":-',\"y\":" + runOfBrackets },
        { "minus then a closing bracket", "[" + repeated ("-],[", 2000) },
        { "minus then a brace",          "[-},[[[[[]]]]]]" },
        { "minus, space, digit",         "[- 1]" },
        { "minus alone",                 "[-]" },
        { "a run of brackets",           runOfBrackets },
        { "17 levels",                   repeated ("[", 17) + repeated ("]", 17) },
        { "single-quoted string",        "['a']" },
        { "single-quoted key",           "{'a':1}" },
        { "bare key",                    "{a:1}" },
        { "key not a string",            "{1:1}" },
        { "no colon",                    R"({"a" 1})" },
        { "no value after the colon",    R"({"a":})" },
        { "comma before the close",      "[1,]" },
        { "comma in an object's close",  R"({"a":1,})" },
        { "comma first",                 "[,1]" },
        { "two commas",                  "[1,,2]" },
        { "no comma",                    "[1 2]" },
        { "leading zero",                "[01]" },
        { "plus sign",                   "[+1]" },
        { "point without digits after",  "[1.]" },
        { "point without digits before", "[.5]" },
        { "exponent without digits",     "[1e]" },
        { "exponent sign alone",         "[1e+]" },
        { "hexadecimal",                 "[0x10]" },
        { "not a number",                "[NaN]" },
        { "infinity",                    "[Infinity]" },
        { "literal cut short",           "[tru]" },
        { "literal in capitals",         "[True]" },
        { "literal run on",              "[nullx]" },
        { "unknown escape",              R"(["\x"])" },
        { "escape of a quote kind JSON lacks", R"(["\'"])" },
        { "short unicode escape",        R"(["\u12"])" },
        { "unicode escape, then a literal", R"(["\u0null"])" },
        { "unicode escape not hex",      R"(["\u12g4"])" },
        { "escape at the end",           "[\"\\" },
        { "tab inside a string",         "[\"a\tb\"]" },
        { "line feed inside a string",   "[\"a\nb\"]" },
        { "NUL inside a string",         std::string ("[\"a\0b\"]", 7) },
        { "string not closed",           "[\"abc" },
        { "array not closed",            "[1,2" },
        { "object not closed",           R"({"a":1)" },
        { "closed the wrong way",        "[1}" },
        { "closed twice",                "[1]]" },
        { "text after the value",        "{\"latest\":\"1.4.0\"} x" },
        { "two values",                  "[1] [2]" },
        { "NUL after the value",         std::string ("[1]\0", 4) },
        { "vertical tab as white space", "\v[1]" },
        { "no-break space as white space", "\xc2\xa0[1]" },
        { "byte from 0x80 outside a string", "[1]\xc3\xa9" },
        { "empty",                       "" },
        { "white space only",            " \n " },
        { "comment",                     "[1] // x" },
    };

    // EXPECT rather than ASSERT, so every accepted row is reported, not just the first.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (depthOf (c.text), std::nullopt);
    }
}
