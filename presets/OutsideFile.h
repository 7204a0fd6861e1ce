#pragma once

#include <juce_core/juce_core.h>

#include "engine/StrictUtf8.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Reading files that come from outside the program (preset files, the update cache). The
// framework's readers take any file whole: a named pipe blocks them in open, a link to /dev/zero
// never ends and a file of gigabytes is read into memory. Here only a regular file is read, and
// only up to a bound.
namespace outsidefile
{
    // True for a regular file, after following links; false for a folder, a pipe, a device or a
    // socket, and for a missing file or a dangling link.
    inline bool isRegularFile (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    // The text of a regular file of at most maxBytes bytes that is strict UTF-8 (a leading
    // byte-order mark is dropped); nothing for anything else. The file is looked at before it is
    // opened, so that no pipe or device is ever opened, and the opened descriptor once more, since
    // the name may have come to mean another file in between; the read stops one byte past the
    // bound, so a file that grows meanwhile is refused too.
    inline std::optional<juce::String> readText (const juce::File& file, size_t maxBytes)
    {
        if (! isRegularFile (file))
            return {};

        const auto descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

        if (descriptor < 0)
            return {};

        struct Closer
        {
            int fd;
            ~Closer() { ::close (fd); }
        } closer { descriptor };

        struct stat info {};

        if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode) || (juce::uint64) info.st_size > maxBytes)
            return {};

        std::vector<char> bytes ((size_t) info.st_size + 1);
        size_t size = 0;

        for (;;)
        {
            if (size == bytes.size())
            {
                if (size > maxBytes)
                    return {};

                bytes.resize (juce::jmin (maxBytes + 1, size * 2));
            }

            const auto got = ::read (descriptor, bytes.data() + size, bytes.size() - size);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return {};

            if (got == 0)
                break;

            size += (size_t) got;
        }

        if (size > maxBytes)
            return {};

        const auto* data = reinterpret_cast<const juce::uint8*> (bytes.data());
        const size_t skip = size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf ? 3 : 0;

        if (! strictutf8::isStrictUtf8 (data + skip, size - skip))
            return {};

        return juce::String::fromUTF8 (bytes.data() + skip, (int) (size - skip));
    }
}
