// Heap and lock traffic of the audio thread, counted by replacing the allocator entry points and
// the mutex functions for this whole program. Only calls made while the current thread has its
// "in process" window open are counted, so the test framework and the set-up are free to allocate.
// This lives in its own program so that no other test runs with the replacements in place.

#include <gtest/gtest.h>

#include "tests/engine/EngineRig.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include <malloc.h>
#include <pthread.h>

// glibc's internal allocator entry points, which the replacements below call so that they never
// re-enter themselves.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    // The library's own entry points behind the public names replaced below.
    int realMutexLock (pthread_mutex_t*);
    // Raw pthread functions that the public names below forward to after counting.
    int realMutexTrylock (pthread_mutex_t*);
    int realCondWait (pthread_cond_t*, pthread_mutex_t*);
}

// Each .symver binds a local name to the versioned glibc symbol, reaching the library's function
// even though this program defines the public name.
__asm__ (".symver realMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver realMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__ (".symver realCondWait, pthread_cond_wait@GLIBC_2.3.2");

namespace
{
    // Per thread, so only the thread inside countDuring is counted, not framework or helper
    // threads.
    thread_local bool inProcess = false;

    // Atomic because any thread may call the allocator; relaxed order is enough since the totals
    // are read on the counting thread after the window closes.
    std::atomic<int> heapCalls { 0 };
    std::atomic<int> lockCalls { 0 };

    inline void countHeap() noexcept
    {
        if (inProcess)
            heapCalls.fetch_add (1, std::memory_order_relaxed);
    }

    inline void countLock() noexcept
    {
        if (inProcess)
            lockCalls.fetch_add (1, std::memory_order_relaxed);
    }

    // A zero-byte request still gets a distinct, non-null block, as operator new requires; failure
    // throws.
    void* allocateOrThrow (size_t size)
    {
        countHeap();

        if (auto* p = __libc_malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (size_t size, std::align_val_t alignment)
    {
        countHeap();

        // The alignment enum is passed to memalign as a plain size.
        if (auto* p = __libc_memalign ((size_t) alignment, size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void release (void* p) noexcept
    {
        // Freeing null is not counted, so delete on a null pointer does not register as heap
        // traffic.
        if (p != nullptr)
            countHeap();

        __libc_free (p);
    }

    // Opens the counting window for the current thread while it lives.
    struct ProcessWindow
    {
        // Not nestable: an inner window's destructor would close the outer one.
        ProcessWindow() { inProcess = true; }
        ~ProcessWindow() { inProcess = false; }
    };
}

extern "C"
{
    // Replaces the C allocation functions so that code calling malloc directly, not only new, is
    // counted.
    void* malloc (size_t size) { countHeap(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) { countHeap(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size) { countHeap(); return __libc_realloc (p, size); }
    void* memalign (size_t alignment, size_t size) { countHeap(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) { countHeap(); return __libc_memalign (alignment, size); }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        countHeap();
        *result = __libc_memalign (alignment, size);
        // posix_memalign reports failure through its return value, here ENOMEM, not through errno.
        return *result != nullptr ? 0 : ENOMEM;
    }

    void free (void* p) { release (p); }

    // Lock and trylock attempts, plus condition waits, are counted; unlocks are not.
    int pthread_mutex_lock (pthread_mutex_t* m) { countLock(); return realMutexLock (m); }
    int pthread_mutex_trylock (pthread_mutex_t* m) { countLock(); return realMutexTrylock (m); }
    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m) { countLock(); return realCondWait (c, m); }
}

void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
// Nothrow forms count the same way but return null on failure instead of throwing.
void* operator new (size_t size, const std::nothrow_t&) noexcept { countHeap(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { countHeap(); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every sized and aligned delete funnels into release, so all of them are counted and freed alike.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, size_t) noexcept { release (p); }
void operator delete[] (void* p, size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { release (p); }

using namespace enginetest;

namespace
{
    // Heap and lock calls seen during one countDuring call.
    struct Counts
    {
        int heap = 0, locks = 0;
    };

    // Reads the global counters before and after fn, taking the difference as the calls made
    // inside.
    template <typename Fn>
    Counts countDuring (Fn&& fn)
    {
        const int heapBefore = heapCalls.load(), locksBefore = lockCalls.load();

        {
            // The inner scope closes the window before the counters are read again.
            ProcessWindow window;
            fn();
        }

        return { heapCalls.load() - heapBefore, lockCalls.load() - locksBefore };
    }

    // Clears the buffer, then puts controllers at the first, middle and last sample plus a
    // note-on.
    void addControllers (juce::MidiBuffer& midi, int blockSize)
    {
        midi.clear();
        // jmax keeps positions valid for a zero-length block: all events land at sample 0. With
        // 256 samples, last is 255 and the middle is 127.
        const int last = juce::jmax (0, blockSize - 1);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 21, 127), last / 2);
        midi.addEvent (juce::MidiMessage::controllerEvent (16, 74, 0), last);
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), last);
    }
}

// Self-test of the counters: it proves they catch new, malloc and both lock types inside the
// window and nothing outside.
TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocksInsideTheWindowOnly)
{
    std::mutex mutex;
    juce::CriticalSection section;

    // Through a volatile pointer, so the compiler cannot drop the pairs.
    int* volatile number = nullptr;
    void* volatile block = nullptr;

    const auto inside = countDuring ([&]
    {
        number = new int (3);
        delete number;
        block = std::malloc (16);
        std::free (block);
        { const std::lock_guard<std::mutex> lock (mutex); }
        { const juce::ScopedLock lock (section); }
    });

    // new, delete, malloc and free make four heap calls.
    EXPECT_EQ (inside.heap, 4);
    // One std::mutex lock and one juce::CriticalSection lock, both reaching pthread_mutex_lock.
    EXPECT_EQ (inside.locks, 2);

    // Outside any window the same operations leave both counters unchanged.
    const int heapBefore = heapCalls.load(), locksBefore = lockCalls.load();
    number = new int (3);
    delete number;
    { const std::lock_guard<std::mutex> lock (mutex); }
    EXPECT_EQ (heapCalls.load(), heapBefore);
    EXPECT_EQ (lockCalls.load(), locksBefore);
}

TEST (RealtimeSafety, ProcessingNeitherAllocatesNorLocks)
{
    // Every rate and prepared-size pair gets a fresh rig, play head and settings.
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int preparedBlocks[] = { 64, 512 };

    for (auto rate : rates)
        for (auto prepared : preparedBlocks)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, prepared for " << prepared);

            TestPlayHead playHead;
            playHead.bpm = 128.0;

            EngineRig rig;
            rig.processor.setPlayHead (&playHead);
            rig.set ("fall", 1.0f);
            rig.set ("wobble", 1.0f);
            rig.set ("repeats", 0.9f);
            rig.set ("drive", 1.0f);
            rig.set ("sync", 1.0f);

            // An armed learn and a few bindings, so the MIDI step has work to do.
            rig.processor.learnSlot.store (3);
            rig.processor.midiCC[0].store (7);
            rig.processor.midiCC[5].store (74);

            rig.prepare (rate, prepared);

            // Zero, tiny, the prepared size and a block far longer than it.
            const int blockSizes[] = { 0, 1, 33, prepared, 4 * prepared + 3 };
            // Storage is sized for the largest block, so no per-block buffer needs heap memory.
            juce::AudioBuffer<float> storage (2, 4 * prepared + 3);
            juce::MidiBuffer midi;
            midi.ensureSize (4096);
            juce::Random signal (42);

            for (int round = 0; round < 40; ++round)
                for (auto blockSize : blockSizes)
                {
                    // Wraps the storage's channel pointers at the wanted length, outside the
                    // counted window.
                    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, blockSize);

                    // Notes that come and go, so restarts and crossfades happen; bypass and
                    // stereo toggle now and then.
                    const float level = (round % 8) < 2 ? 0.8f : 0.0f;

                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < blockSize; ++i)
                            block.setSample (ch, i, level * (2.0f * signal.nextFloat() - 1.0f));

                    // Bypass is on in rounds 9, 19, 29 and 39; stereo is off in rounds 6, 13, 20,
                    // 27 and 34.
                    rig.set ("bypass", round % 10 == 9 ? 1.0f : 0.0f);
                    rig.set ("stereo", round % 7 == 6 ? 0.0f : 1.0f);
                    // Tempo is present only on rounds divisible by 3, e.g. 93 BPM on round 3, so
                    // sync sees it come and go.
                    playHead.bpm = (round % 3 == 0) ? std::optional<double> (90.0 + round) : std::nullopt;
                    addControllers (midi, blockSize);

                    const auto counts = countDuring ([&] { rig.processor.processBlock (block, midi); });

                    // ASSERT stops at the first block that allocates or locks, naming its size and
                    // round.
                    ASSERT_EQ (counts.heap, 0) << "block of " << blockSize << ", round " << round;
                    ASSERT_EQ (counts.locks, 0) << "block of " << blockSize << ", round " << round;
                }
        }
}

TEST (RealtimeSafety, EarlyReturnsNeitherAllocateNorLock)
{
    struct Case { const char* what; int inputs; bool prepared; };
    // An unprepared processor, and one with no input channels, both skip the normal processing
    // path.
    const Case cases[] = { { "unprepared", 2, false }, { "no input", 0, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineRig rig (c.inputs, 2);

        if (c.prepared)
            rig.prepare (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        addControllers (midi, 256);

        const auto counts = countDuring ([&] { rig.processor.processBlock (buffer, midi); });
        EXPECT_EQ (counts.heap, 0);
        EXPECT_EQ (counts.locks, 0);
    }
}

// Repeats the allocation check from another program and adds a lock count.
TEST (RealtimeSafety, ControllerStormsAndLearnsNeitherAllocateNorLock)
{
    EngineRig rig;
    rig.prepare (48000.0, 512);
    rig.processor.midiCC[0].store (1);
    rig.processor.midiCC[3].store (2);

    juce::AudioBuffer<float> audio (2, 512);
    audio.clear();
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    for (int block = 0; block < 8; ++block)
    {
        // Filling the buffer is the host's business; only the block processing is counted.
        for (int i = 0; i < 128; ++i)
            midi.addEvent (juce::MidiMessage::controllerEvent (1 + i % 16, i % 4, i), i);

        // Armed before block 3, so the learn completes inside a counted processBlock call.
        if (block == 3)
            rig.processor.learnSlot.store (5);

        const auto counts = countDuring ([&] { rig.processor.processBlock (audio, midi); });
        EXPECT_EQ (counts.heap, 0) << "block " << block;
        EXPECT_EQ (counts.locks, 0) << "block " << block;
        // The processor empties the buffer each block, so the next block's 128 events start from
        // empty.
        EXPECT_TRUE (midi.isEmpty());
    }

    // The learn armed in block 3 completed with the first controller after it.
    EXPECT_EQ (rig.processor.learnSlot.load(), -1);
    // The first controller in block 3 has i = 0, which is number 0 % 4 = 0.
    EXPECT_EQ (rig.processor.midiCC[5].load(), 0);
}
