#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Files and texts as they may come from outside the program, for the tests of its readers.
namespace hostile
{
    // An XML document whose root (with the given attributes) holds a chain of elements, levels deep
    // in all, the root counted: at most a few bytes a level.
    inline juce::String nestedXml (int levels, const juce::String& root, const juce::String& attributes = {})
    {
        juce::MemoryOutputStream text;
        text << "<" << root << (attributes.isEmpty() ? "" : " ") << attributes << ">";

        for (int i = 1; i < levels; ++i)
            text << "<a>";

        for (int i = 1; i < levels; ++i)
            text << "</a>";

        text << "</" << root << ">";
        return text.toString();
    }

    // A saved state as the framework wraps it (a magic number, the text's length, the text and a
    // closing zero) around a text written by hand, which the framework's writer may not produce.
    inline juce::MemoryBlock wrappedState (const juce::String& text)
    {
        juce::MemoryOutputStream block;
        block.writeInt ((int) 0x21324356);
        block.writeInt ((int) text.getNumBytesAsUTF8());
        block << text;
        block.writeByte (0);
        return block.getMemoryBlock();
    }

    // One piece repeated after a start for as long as the end still fits within the bound.
    inline juce::String repeatedUpTo (size_t bound, const juce::String& start, const juce::String& piece, const juce::String& end)
    {
        juce::MemoryOutputStream text;
        text << start;
        const auto pieceBytes = piece.getNumBytesAsUTF8(), endBytes = end.getNumBytesAsUTF8();

        while (text.getDataSize() + pieceBytes + endBytes <= bound)
            text << piece;

        text << end;
        return text.toString();
    }

    struct XmlForm
    {
        const char* what;
        juce::String text;
    };

    // Texts of at most bound bytes on which the framework's XML parser searches ahead from one
    // place after another and finds nothing, each time moving on less far than it searched: its
    // time grows with the square of the length. The root element carries the given attributes
    // first. Every text ends with '>', as a complete document does.
    inline std::vector<XmlForm> searchesThatFindNothing (const juce::String& root, const juce::String& attributes, size_t bound)
    {
        const auto open = "<" + root + " " + attributes;
        const auto close = "</" + root + ">";
        const juce::String deep ("<a><a><a><a><a><a><a><a><a><a><a><a><a><a>");

        // Comments or instructions left open inside the start tag. Once its search has failed, the
        // parser reads on as if the end had come: each name becomes an attribute without a value,
        // and the quote after it ends nothing, so the next mark is searched from again. The names
        // differ, so that a reader which refuses repeated attributes would take the text.
        const auto openInTheTag = [&] (const char* mark)
        {
            juce::MemoryOutputStream text;
            text << open << " ";

            for (int i = 0; text.getDataSize() + 32 <= bound; ++i)
                text << mark << "a" << juce::String::toHexString (i) << "='";

            text << "/>";
            return text.toString();
        };

        return {
            { "an '&' with no ';' after it",              repeatedUpTo (bound, open + ">", "&", close) },
            { "'&'s inside a name parsed as markup",      repeatedUpTo (bound, open + ">&<a>", "&", ";" + close) },
            { "comments left open in the start tag",      openInTheTag ("<!--") },
            { "instructions left open in the start tag",  openInTheTag ("<?") },
            { "a comment left open deep in text",         repeatedUpTo (bound, open + ">" + deep + "x<!--", "x", ">") },
            { "a closing tag with no '>' deep in a name", repeatedUpTo (bound, open + ">&" + deep + "</a", "x", ";" + close) },
        };
    }

    inline bool makePipe (const juce::File& file)
    {
        return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
    }

    // A file of the given size, all of it a hole but the text at its start: it costs no disk.
    inline bool makeSparse (const juce::File& file, juce::int64 size, const juce::String& start)
    {
        return file.replaceWithText (start, false, false, nullptr)
            && ::truncate (file.getFullPathName().toRawUTF8(), (off_t) size) == 0;
    }

    // The largest resident size this process has had so far, in KiB.
    inline long peakMemoryKiB()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }

    // Frees a reader that blocks opening or reading a named pipe. Made before the read and finished
    // after it; if the read has not come back within the limit, the pipe is opened for writing and
    // closed again, which gives the reader an end of file, and the read counts as blocked.
    class PipeWatch
    {
    public:
        PipeWatch (const juce::File& pipeToWatch, int limitMs)
            : path (pipeToWatch.getFullPathName()),
              watcher ([this, limitMs]
              {
                  std::unique_lock<std::mutex> lock (mutex);

                  if (wake.wait_for (lock, std::chrono::milliseconds (limitMs), [this] { return finished; }))
                      return;

                  blocked = true;

                  while (! finished)
                  {
                      const auto fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK);

                      if (fd >= 0)
                          ::close (fd);

                      wake.wait_for (lock, std::chrono::milliseconds (20));
                  }
              })
        {
        }

        ~PipeWatch() { finish(); }

        // True when the read had to be freed.
        bool finish()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                finished = true;
            }

            wake.notify_all();

            if (watcher.joinable())
                watcher.join();

            return blocked;
        }

    private:
        juce::String path;
        std::mutex mutex;
        std::condition_variable wake;
        bool finished = false;
        std::atomic<bool> blocked { false };
        std::thread watcher;
    };
}
