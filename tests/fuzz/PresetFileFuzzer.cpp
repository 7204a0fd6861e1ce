// Feeds arbitrary file contents to the preset file reader. A file that it refuses must leave the
// record exactly as it was, field by field; one that it takes must be a preset document and must set
// every field: the name from the file's name, every value a number within 0..1.

#include "presets/PresetManager.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>

using fuzzsupport::require;
using Preset = PresetManager::Preset;

namespace
{
    // Far from every value a reader could produce, so that any field it touches shows.
    Preset sentinel()
    {
        Preset p;
        p.name = "untouched";
        p.time = p.repeats = p.mix = p.fall = p.wobble = p.drive = -7.0f;
        p.stereo = false;
        p.sync = true;
        return p;
    }

    bool sameFields (const Preset& a, const Preset& b)
    {
        // Compared bit for bit, so that a NaN written into a field shows as a change.
        const auto bits = [] (float f) { uint32_t u; std::memcpy (&u, &f, sizeof u); return u; };

        return a.name == b.name && bits (a.time) == bits (b.time) && bits (a.repeats) == bits (b.repeats)
            && bits (a.mix) == bits (b.mix) && bits (a.fall) == bits (b.fall) && bits (a.wobble) == bits (b.wobble)
            && bits (a.drive) == bits (b.drive) && a.stereo == b.stereo && a.sync == b.sync;
    }

    const juce::File& presetFile()
    {
        static const auto file = fuzzsupport::scratchFolder().getChildFile ("Fuzzed Preset.brfp");
        return file;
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
    const auto& file = presetFile();
    require (file.replaceWithData (data, size), "the input is written to the preset file");

    auto record = sentinel();

    if (! PresetManager::readFile (file, record))
    {
        require (sameFields (record, sentinel()), "a refused file leaves the record untouched");
        return 0;
    }

    const auto xml = fuzzsupport::parseWithinDepth (file.loadFileAsString());
    require (xml->getTagName().equalsIgnoreCase ("BRINEFALL_PRESET"), "only a preset document is read");
    require (record.name == "Fuzzed Preset", "the name comes from the file's name");

    for (auto v : { record.time, record.repeats, record.mix, record.fall, record.wobble, record.drive })
        require (std::isfinite (v) && v >= 0.0f && v <= 1.0f, "every value within 0..1");

    return 0;
}
