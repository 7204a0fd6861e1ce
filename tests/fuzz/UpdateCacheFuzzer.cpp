// Feeds arbitrary file contents to the update cache reader that the checker's constructor uses. A
// file that is no XML document must leave the record as it was, field by field; a document must
// nest no deeper than the bound and set each field from its attribute.

#include "tests/fuzz/UpdateRecordFixture.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>

using fuzzsupport::require;
using updatefuzz::sentinel;
using updatefuzz::sameFields;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::initialise();
    fuzzsupport::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = fuzzsupport::scratchFolder().getChildFile ("Brinefall.update");
    require (file.replaceWithData (data, size), "the input is written to the cache file");

    auto record = sentinel();

    if (! UpdateChecker::loadCache (file, record))
    {
        require (sameFields (record, sentinel()), "no document, no change");
        return 0;
    }

    const auto cache = fuzzsupport::parseWithinDepth (file.loadFileAsString());

    const auto expect = [&] (const char* name, const juce::String& field, const juce::String& before)
    {
        require (field == (cache->hasAttribute (name) ? cache->getStringAttribute (name) : before), name);
    };

    expect ("latest", record.latest, sentinel().latest);
    expect ("notes", record.notes, sentinel().notes);
    expect ("url", record.url, sentinel().url);

    if (! cache->hasAttribute ("checked"))
        require (record.checked == sentinel().checked, "a missing checked stays");

    return 0;
}
