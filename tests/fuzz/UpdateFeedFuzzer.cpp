// Feeds arbitrary response bodies to the update feed reader, as the bytes came from the network. A
// body that is no feed must leave the record as it was, field by field; a feed must give a non-empty
// latest and trimmed texts, and leave the time of the last check alone. Inputs run up to past the
// body's bound, so deep nesting and long texts are reached.
//
// Each input is read on a thread with a small stack. The framework's JSON parser recurses once per
// level; the checks in front of it must let through only what it reads no deeper than they
// counted, and a text they pass that it reads deeper overflows that stack at once. Where the parse
// succeeds, the depth of what it made is held against the count as well.

#include "tests/fuzz/UpdateRecordFixture.h"
#include "tests/fuzz/FuzzSupport.h"

#include "engine/StrictUtf8.h"
#include "update/StrictJson.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <pthread.h>

using fuzzsupport::require;
using updatefuzz::sentinel;
using updatefuzz::sameFields;

namespace
{
    constexpr size_t smallStackBytes = 256 * 1024;

    bool trimmed (const juce::String& s) { return s == s.trim(); }

    // Runs fn on a thread of its own with a stack of smallStackBytes, and waits for it.
    void onSmallStack (const std::function<void()>& fn)
    {
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, smallStackBytes);

        pthread_t thread;
        const auto started = pthread_create (&thread, &attributes, [] (void* f) -> void*
        {
            (*static_cast<const std::function<void()>*> (f))();
            return nullptr;
        }, const_cast<std::function<void()>*> (&fn));

        pthread_attr_destroy (&attributes);
        require (started == 0, "a thread with a small stack starts");
        pthread_join (thread, nullptr);
    }

    // The deepest nesting of arrays and objects in a parsed value, counted without recursion.
    int depthOf (const juce::var& root)
    {
        std::vector<std::pair<const juce::var*, int>> pending { { &root, 0 } };
        int deepest = 0;

        while (! pending.empty())
        {
            const auto [value, depth] = pending.back();
            pending.pop_back();

            if (const auto* array = value->getArray())
            {
                deepest = juce::jmax (deepest, depth + 1);

                for (const auto& element : *array)
                    pending.emplace_back (&element, depth + 1);
            }
            else if (auto* object = value->getDynamicObject())
            {
                deepest = juce::jmax (deepest, depth + 1);

                for (const auto& property : object->getProperties())
                    pending.emplace_back (&property.value, depth + 1);
            }
        }

        return deepest;
    }

    void readBody (const uint8_t* data, size_t size)
    {
        const juce::MemoryBlock body (data, size);

        auto record = sentinel();

        if (! UpdateChecker::readFeed (body, record))
        {
            require (sameFields (record, sentinel()), "no feed, no change");
        }
        else
        {
            require (record.latest.isNotEmpty(), "a feed names a version");
            require (trimmed (record.latest) && trimmed (record.url) && trimmed (record.notes), "feed texts are trimmed");
            require (record.checked == sentinel().checked, "reading a feed leaves the check time alone");
        }

        // The checks alone, on the bytes as they stand: whatever they let through, the parser reads
        // no deeper than they counted.
        if (! strictutf8::isStrictUtf8 (data, size))
            return;

        if (const auto counted = strictjson::depth (data, size, UpdateChecker::maxFeedNesting))
        {
            const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size));
            require (depthOf (parsed) <= *counted, "the parser goes no deeper than the check counted");
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::initialise();
    fuzzsupport::shutDownAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    onSmallStack ([data, size] { readBody (data, size); });
    return 0;
}
