#pragma once

#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace openertest
{
    // What one start of the stand-in opener saw.
    struct Call
    {
        juce::StringArray arguments;
        juce::String session;          // its session id
        juce::StringArray descriptors; // what each of its open descriptors refers to, as "fd -> target"
    };

    // Puts a stand-in desktop opener first on PATH. Each start of it records its arguments, its
    // session and its open descriptors, so a test sees exactly what the launcher handed over.
    class OpenerStandIn
    {
    public:
        OpenerStandIn()
        {
            folder = testsupport::temporaryHome().getChildFile ("opener-stand-in");
            folder.deleteRecursively();
            EXPECT_TRUE (folder.createDirectory());

            savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
            install ("xdg-open");
            usePath (folder.getFullPathName() + ":" + savedPath);
        }

        ~OpenerStandIn()
        {
            usePath (savedPath);
            folder.deleteRecursively();
        }

        void install (const juce::String& name) const
        {
            const auto record = recordFile().getFullPathName();
            const auto script = folder.getChildFile (name);

            // The descriptors are listed before the record file is opened, so that none of the
            // stand-in's own is among them.
            EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\n"
                                                 "fds=$(for f in /proc/$$/fd/*; do printf '%s -> %s;' \"${f##*/}\" \"$(readlink \"$f\")\"; done)\n"
                                                 "{ printf '%s\\n' \"$#\"\n"
                                                 "  printf '%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                                 "  printf '%s\\n' \"$fds\"\n"
                                                 "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" + record + ".part'\n"
                                                 "/bin/mv '" + record + ".part' '" + record + "'\n",
                                                 false, false, "\n"));
            EXPECT_TRUE (script.setExecutePermission (true));
        }

        void remove (const juce::String& name) const { folder.getChildFile (name).deleteFile(); }

        static void usePath (const juce::String& path) { ::setenv ("PATH", path.toRawUTF8(), 1); }

        // The stand-in's next start, or nothing when it was not started within waitMs.
        std::optional<Call> nextCall (int waitMs = 5000) const
        {
            for (int i = 0; i < waitMs / 10 && ! recordFile().existsAsFile(); ++i)
                juce::Thread::sleep (10);

            if (! recordFile().existsAsFile())
                return std::nullopt;

            juce::MemoryBlock data;
            recordFile().loadFileAsData (data);
            recordFile().deleteFile();

            const auto* p = static_cast<const char*> (data.getData());
            const auto* end = p + data.getSize();

            const auto line = [&]
            {
                const auto* start = p;
                while (p < end && *p != '\n')
                    ++p;
                const auto text = juce::String::fromUTF8 (start, (int) (p - start));
                if (p < end)
                    ++p;
                return text;
            };

            Call call;
            const auto count = line().getIntValue();
            call.session = line();
            call.descriptors = juce::StringArray::fromTokens (line(), ";", {});
            call.descriptors.removeEmptyStrings();

            while (p < end)
            {
                const auto length = ::strnlen (p, (size_t) (end - p));
                call.arguments.add (juce::String::fromUTF8 (p, (int) length));
                p += length + 1;
            }

            EXPECT_EQ (call.arguments.size(), count);
            return call;
        }

        // Waits until no process of the given session is left (the stand-in has ended, and so has
        // anything else that ran in its session, as a shell running parts of a command line
        // would); false when some still run at the limit.
        static bool waitForSessionToEnd (const juce::String& session, int limitMs = 10000)
        {
            return testsupport::pollUntil ([&] { return ! sessionIsRunning (session); }, limitMs);
        }

        juce::File folder;

    private:
        static bool sessionIsRunning (const juce::String& session)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "[0-9]*", juce::File::findDirectories))
            {
                // After the command's name: state, parent, process group, session. A zombie that
                // its new parent has not reaped yet runs nothing.
                const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
                const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

                if (fields.size() > 3 && fields[3] == session && fields[0] != "Z")
                    return true;
            }

            return false;
        }

        juce::File recordFile() const { return folder.getChildFile ("call"); }

        juce::String savedPath;
    };
}
