#pragma once

#include "update/UpdateChecker.h"

// What the two update-reader targets start each input from: a record whose every field differs
// from anything a reader could write, so that a field left alone is told from one written.
namespace updatefuzz
{
    using Record = UpdateChecker::Record;

    inline Record sentinel()
    {
        Record r;
        r.latest = "untouched latest";
        r.notes = "untouched notes";
        r.url = "untouched url";
        r.checked = -123456789;
        return r;
    }

    inline bool sameFields (const Record& a, const Record& b)
    {
        return a.latest == b.latest && a.notes == b.notes && a.url == b.url && a.checked == b.checked;
    }
}
