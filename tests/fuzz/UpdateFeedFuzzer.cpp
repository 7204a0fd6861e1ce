// Feeds arbitrary response bodies to the update feed reader, as the bytes came from the network. A
// body that is no feed must leave the record as it was, field by field; a feed must give a non-empty
// latest and trimmed texts, and leave the time of the last check alone. Inputs run up to past the
// body's bound, so deep nesting and long texts are reached.

#include "tests/fuzz/UpdateRecordFixture.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstdint>

using fuzzsupport::require;
using updatefuzz::sentinel;
using updatefuzz::sameFields;

namespace
{
    bool trimmed (const juce::String& s) { return s == s.trim(); }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::initialise();
    fuzzsupport::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock body (data, size);

    auto record = sentinel();

    if (! UpdateChecker::readFeed (body, record))
    {
        require (sameFields (record, sentinel()), "no feed, no change");
        return 0;
    }

    require (record.latest.isNotEmpty(), "a feed names a version");
    require (trimmed (record.latest) && trimmed (record.url) && trimmed (record.notes), "feed texts are trimmed");
    require (record.checked == sentinel().checked, "reading a feed leaves the check time alone");
    return 0;
}
