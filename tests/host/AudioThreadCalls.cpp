/*
 * Replaces the program's allocation and mutex entry points with versions that record calls made on
 * a thread whose Window is open, then pass each call to the C library's own function. record finds
 * the caller in the callers table and, rationing unwinds, adds to a chain's count in table. take,
 * called after the window closes, maps each chain's frames to the plug-in or harness binary, runs
 * addr2line over them, builds one Call per chain and empties both tables. The thread-local
 * recording flag keeps allocations and locks made while recording from being counted themselves.
 * Without BRINEFALL_COUNT_AUDIO_THREAD_CALLS the interface compiles to stubs that count nothing.
 */
#include "tests/host/AudioThreadCalls.h"

#if BRINEFALL_COUNT_AUDIO_THREAD_CALLS

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <new>

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>

extern "C"
{
    // The C library's underlying allocator functions, called directly so that the replacements
    // below do not call back into themselves.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    // The library's own entry points behind the public names replaced below.
    int realMutexLock (pthread_mutex_t*);
    int realMutexTrylock (pthread_mutex_t*);
}

// Binds the two names to the library's versioned symbols, so the real lock functions are reached
// even though this file defines pthread_mutex_lock and pthread_mutex_trylock.
__asm__ (".symver realMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver realMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");

namespace
{
    // Calls are counted by call chain: the interposer's caller and the frames outside it. Only
    // threads with a window open record, and only the audio thread opens one, so the tables have
    // one writer; joining that thread makes its counts visible to the reader.
    //
    // Unwinding costs far more than the calls themselves, so it is rationed: each caller gets a
    // full chain for its first calls and for every 64th after that, and the calls in between are
    // counted against the caller's last chain. The counts per chain are therefore estimates where
    // one caller (a lock's constructor, say) serves several chains; the total is exact.
    constexpr int chainLength = 12;
    // Slots per table, probed linearly; when a table is full the call still counts in the total
    // but gets no entry.
    constexpr int tableSize = 4096;
    // A caller's first 256 calls each unwind a full chain; after that only every 64th does. For
    // example, calls 257 to 319 add to the last chain, and call 320 unwinds again.
    constexpr long fullChains = 256;
    constexpr long chainEvery = 64;

    // One distinct call chain: heap or lock, its frames starting at the interposer's caller, and
    // how many calls it stands for; a count of zero marks a free slot.
    struct Entry
    {
        bool heap;
        int depth;
        void* chain[chainLength];
        long count;
    };

    // Rationing state per return address and kind: calls counts every call, and lastChain is the
    // entry that calls between unwinds are added to; zero calls marks a free slot.
    struct CallerEntry
    {
        void* caller;
        bool heap;
        long calls;
        Entry* lastChain;
    };

    Entry table[tableSize];
    CallerEntry callers[tableSize];
    // Every recorded call, including those that found no free slot; take reads and zeroes it.
    std::atomic<long> counted { 0 };

    // Set only by a Window on its own thread; record returns at once on any other thread.
    thread_local bool inWindow = false;
    // Set while record runs, so the allocations or locks that backtrace and the table work make
    // are neither counted nor recursed into.
    thread_local bool recording = false;

    // Returns the first slot from hash onward that matches accepts, which is the key's own slot or
    // the first free one, or tableSize after all tableSize slots were probed.
    template <typename Key, typename Equal>
    size_t slotFor (size_t hash, Key* entries, Equal&& matches)
    {
        for (size_t probe = 0; probe < tableSize; ++probe)
        {
            const auto slot = (hash + probe) % tableSize;

            if (matches (entries[slot]))
                return slot;
        }

        return tableSize;
    }

    // Unwinds the stack, skips frames up to the one equal to caller, and counts up to chainLength
    // frames from there as one chain in table, adding it if new; returns null when the table is
    // full.
    Entry* countChain (bool heap, void* caller)
    {
        void* frames[chainLength + 8];
        // The extra eight frames leave room for record, countChain and the interposer above the
        // caller.
        const int depth = backtrace (frames, chainLength + 8);
        int first = 0;

        // If caller is never found, first ends at depth and the chain is empty, so all such calls
        // of one kind share one entry.
        while (first < depth && frames[first] != caller)
            ++first;

        Entry key {};
        key.heap = heap;
        key.depth = std::min (chainLength, depth - first);
        // The seeds differ by kind, so heap and lock chains with the same frames hash apart; the
        // match compares heap too.
        size_t hash = heap ? 1 : 2;

        for (int i = 0; i < key.depth; ++i)
        {
            key.chain[i] = frames[first + i];
            hash = hash * 1000003u ^ (size_t) key.chain[i];
        }

        const auto slot = slotFor (hash, table, [&] (const Entry& e)
        {
            // A free slot also matches; since entries are removed only by take, reaching one means
            // the chain is new.
            return e.count == 0 || (e.heap == key.heap && e.depth == key.depth && std::equal (e.chain, e.chain + e.depth, key.chain));
        });

        if (slot == tableSize)
            return nullptr;

        auto& e = table[slot];

        // A new slot takes the key with count zero, and the increment then makes it one.
        if (e.count == 0)
            e = key;

        ++e.count;
        return &e;
    }

    // noinline and outside the interposers, so that each interposer's own return address is the
    // address in its caller.
    __attribute__ ((noinline)) void record (bool heap, void* caller) noexcept
    {
        // Outside a window, or a call that record itself caused.
        if (! inWindow || recording)
            return;

        recording = true;
        counted.fetch_add (1);

        // The return address tagged by kind, so heap and lock calls from one address never share a
        // slot.
        const auto hash = (size_t) caller * 31u + (heap ? 1u : 2u);
        const auto slot = slotFor (hash, callers, [&] (const CallerEntry& c)
        {
            return c.calls == 0 || (c.caller == caller && c.heap == heap);
        });

        // With the callers table full, the call shows only in the total.
        if (slot < tableSize)
        {
            auto& c = callers[slot];

            if (c.calls == 0)
            {
                c.caller = caller;
                c.heap = heap;
            }

            ++c.calls;

            // A null lastChain, left when countChain found table full, forces a fresh unwind, so
            // the else branch never increments through null.
            if (c.calls <= fullChains || c.calls % chainEvery == 0 || c.lastChain == nullptr)
                c.lastChain = countChain (heap, caller);
            else
                ++c.lastChain->count;
        }

        recording = false;
    }

    // For the throwing forms of operator new: a size of zero is raised to one so that a non-null
    // pointer comes back, and a failure throws std::bad_alloc.
    void* allocateOrThrow (size_t size, void* caller)
    {
        record (true, caller);

        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (size_t size, std::align_val_t alignment, void* caller)
    {
        record (true, caller);

        // memalign takes the alignment as a plain size.
        if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    // Freeing null does nothing, so it is not counted; the pointer is still passed on.
    void release (void* p, void* caller) noexcept
    {
        if (p != nullptr)
            record (true, caller);

        __libc_free (p);
    }

    // backtrace loads its unwinder on first use, which allocates; that happens here, before any
    // window opens.
    const bool unwinderLoaded = []
    {
        void* frames[4];
        return backtrace (frames, 4) > 0;
    }();
}

// Evaluated inside each replacement, this is the address in its caller, which countChain looks for
// in the unwound stack.
#define CALLER __builtin_return_address (0)

extern "C"
{
    // Each replacement records first and then forwards to the C library; outside a window, record
    // returns at once.
    void* malloc (size_t size) { record (true, CALLER); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) { record (true, CALLER); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size) { record (true, CALLER); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size) { record (true, CALLER); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { record (true, CALLER); return __libc_memalign (alignment, size); }

    // A null result is reported as ENOMEM.
    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        record (true, CALLER);
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    void free (void* p) { release (p, CALLER); }

    // Locks are recorded with heap false; only lock and trylock are replaced, so unlocks are not
    // counted.
    int pthread_mutex_lock (pthread_mutex_t* m) { record (false, CALLER); return realMutexLock (m); }
    int pthread_mutex_trylock (pthread_mutex_t* m) { record (false, CALLER); return realMutexTrylock (m); }
}

// Every form of operator new and delete is replaced so that C++ allocations reach record; the
// nothrow forms return null instead of throwing.
void* operator new (size_t size) { return allocateOrThrow (size, CALLER); }
void* operator new[] (size_t size) { return allocateOrThrow (size, CALLER); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { record (true, CALLER); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { record (true, CALLER); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a, CALLER); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a, CALLER); }
void operator delete (void* p) noexcept { release (p, CALLER); }
void operator delete[] (void* p) noexcept { release (p, CALLER); }
void operator delete (void* p, size_t) noexcept { release (p, CALLER); }
void operator delete[] (void* p, size_t) noexcept { release (p, CALLER); }
void operator delete (void* p, std::align_val_t) noexcept { release (p, CALLER); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p, CALLER); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p, CALLER); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p, CALLER); }

namespace audiothreadcalls
{
    namespace
    {
        // The binary an address lies in and its load base; the file is empty and the base null
        // when dladdr finds none.
        struct Module
        {
            juce::String file;
            void* base = nullptr;
        };

        Module moduleOf (void* address)
        {
            Dl_info info {};

            if (dladdr (address, &info) == 0)
                return {};

            return { juce::String (info.dli_fname != nullptr ? info.dli_fname : ""), info.dli_fbase };
        }

        // "function at file:line" for each address, from the binary's debug information, in one
        // run of addr2line per binary.
        std::map<void*, juce::String> describeAll (const juce::String& binary, void* base, const std::vector<void*>& addresses)
        {
            std::map<void*, juce::String> result;

            // With no addresses, no child process is started.
            if (addresses.empty())
                return result;

            // For each address, addr2line prints a function line and then a file:line line, in
            // order; -f asks for the function and -C demangles it.
            juce::StringArray command { "addr2line", "-f", "-C", "-e", binary };

            // One before each return address, so that the line is that of the call.
            for (auto* a : addresses)
                command.add ("0x" + juce::String::toHexString ((juce::int64) ((char*) a - (char*) base) - 1));

            juce::ChildProcess addr2line;

            // If addr2line cannot start, no address is described, and take shows empty places.
            if (! addr2line.start (command))
                return result;

            const auto lines = juce::StringArray::fromLines (addr2line.readAllProcessOutput().trim());

            for (size_t i = 0; i < addresses.size(); ++i)
                result[addresses[i]] = lines[(int) (2 * i)] + " at " + lines[(int) (2 * i + 1)];

            return result;
        }

        // Keeps the function and cuts the path to what follows its last /modules/. For example,
        // ".../modules/juce_core/x.cpp:5" becomes "juce_core/x.cpp:5"; other paths stay whole.
        juce::String shortened (const juce::String& where)
        {
            const auto path = where.fromLastOccurrenceOf (" at ", false, false);
            return where.upToLastOccurrenceOf (" at ", true, false)
                 + (path.contains ("/modules/") ? path.fromLastOccurrenceOf ("/modules/", false, false) : path);
        }

        // Takes the file out of "function at file:line" and reports whether it lies inside any of
        // the product folders.
        bool isProductSource (const juce::String& where, const juce::Array<juce::File>& productFolders)
        {
            const juce::File source (where.fromLastOccurrenceOf (" at ", false, false).upToFirstOccurrenceOf (":", false, false));

            for (const auto& folder : productFolders)
                if (source.isAChildOf (folder))
                    return true;

            return false;
        }
    }

    bool available() { return true; }

    // A Window only sets the thread-local flag, so windows do not nest: closing an inner one also
    // closes the outer.
    Window::Window()  { inWindow = true; }
    Window::~Window() { inWindow = false; }

    Taken take (const juce::File& pluginBinary, const juce::Array<juce::File>& productFolders)
    {
        // take reads the tables without synchronising with record, so the window must be closed
        // and the audio thread joined first.
        jassert (! inWindow);

        Taken taken;
        // exchange reads and zeroes the total in one step.
        taken.total = (int) counted.exchange (0);

        // The harness is the module that holds take itself; its file, for addr2line, is the
        // running executable.
        const auto harness = moduleOf ((void*) &take);
        const auto harnessFile = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        // Taken from any frame found in the plug-in; it stays null only when no frame was, and
        // then pluginAddresses is empty too.
        void* pluginBase = nullptr;

        // The frames of each chain that lie in the plug-in or the harness, innermost first.
        struct Framed { const Entry* entry; std::vector<std::pair<void*, bool>> frames; };   // (address, in the plug-in)
        std::vector<Framed> framed;
        std::vector<void*> pluginAddresses, harnessAddresses;

        // Frames in any other module are dropped; a chain with no frames kept still yields a Call
        // with side other and an empty where.
        for (const auto& e : table)
        {
            if (e.count == 0)
                continue;

            Framed f { &e, {} };

            for (int i = 0; i < e.depth; ++i)
            {
                const auto module = moduleOf (e.chain[i]);

                // The plug-in is recognised by its full path matching dladdr's file name.
                if (module.file == pluginBinary.getFullPathName())
                {
                    pluginBase = module.base;
                    f.frames.push_back ({ e.chain[i], true });
                    pluginAddresses.push_back (e.chain[i]);
                }
                else if (module.base == harness.base)
                {
                    f.frames.push_back ({ e.chain[i], false });
                    harnessAddresses.push_back (e.chain[i]);
                }
            }

            framed.push_back (std::move (f));
        }

        // Sorted and made unique, so that each address is described only once.
        const auto dedupe = [] (std::vector<void*>& v) { std::sort (v.begin(), v.end()); v.erase (std::unique (v.begin(), v.end()), v.end()); };
        dedupe (pluginAddresses);
        dedupe (harnessAddresses);

        auto described = describeAll (pluginBinary.getFullPathName(), pluginBase, pluginAddresses);
        const auto inHarness = describeAll (harnessFile, harness.base, harnessAddresses);
        described.insert (inHarness.begin(), inHarness.end());

        for (const auto& f : framed)
        {
            Call call;
            call.heap = f.entry->heap;
            call.count = (int) f.entry->count;

            // The first frame in the plug-in or the harness names the side; it and the next two
            // are where the call was made.
            for (size_t i = 0; i < f.frames.size(); ++i)
            {
                // operator[] gives an empty string for any address that addr2line did not
                // describe.
                const auto& text = described[f.frames[i].first];

                // The side comes from the innermost frame kept, that is, the nearest caller in the
                // plug-in or the harness.
                if (i == 0)
                    call.side = f.frames[i].second ? Side::plugin : Side::host;

                // Only a plug-in frame whose source lies in a product folder sets fromProduct;
                // harness frames never do.
                if (f.frames[i].second && isProductSource (text, productFolders))
                    call.fromProduct = true;

                // At most three places, e.g. "f at a.cpp:3 < g at b.cpp:9 < h at c.cpp:1".
                if (i < 3)
                    call.where << (i == 0 ? "" : " < ") << shortened (text);
            }

            taken.calls.push_back (call);
        }

        // Both tables are emptied so the next take starts afresh; this is the only place entries
        // are removed.
        for (auto& e : table)
            e = Entry {};

        for (auto& c : callers)
            c = CallerEntry {};

        return taken;
    }
}

#else

namespace audiothreadcalls
{
    // Without counting, available reports false and take returns no calls with a zero total.
    bool available() { return false; }
    Window::Window() {}
    Window::~Window() {}
    Taken take (const juce::File&, const juce::Array<juce::File>&) { return {}; }
}

#endif
