#include "engine/DropwakeProcessor.h"
#include "engine/DelayGlide.h"
#include "engine/ExactMath.h"

#include <cmath>
#include <limits>

#if defined (__SSE2__) || defined (_M_X64) || defined (_M_AMD64)
 #include <emmintrin.h>
 #define BRINEFALL_LANES_SSE 1
#else
 #define BRINEFALL_LANES_SSE 0
#endif

// The helpers of the sample loop must stay inline even in debug builds, where the framework's own
// force-inline is a plain inline.
#if defined (_MSC_VER)
 #define BRINEFALL_ALWAYS_INLINE __forceinline
#else
 #define BRINEFALL_ALWAYS_INLINE inline __attribute__ ((always_inline))
#endif

namespace
{
    constexpr float twoPi = 6.2831855f;
    constexpr float halfPi = 1.5707964f;

    // Products 2 pi f of the fixed filter corners.
    constexpr float twoPi90Hz   = 565.4867f;
    constexpr float twoPi25Hz   = 157.07964f;
    constexpr float twoPi5000Hz = 31415.928f;
    constexpr float twoPi3500Hz = 21991.148f;

    // The delay buffer holds four seconds plus a margin for the four-point read.
    constexpr double bufferSeconds = 4.0;
    constexpr int bufferMargin = 8;

    // Factor of a one-pole smoother with a time constant of the given seconds.
    float smootherCoef (float seconds, float rate) noexcept
    {
        return 1.0f - std::exp (-1.0f / (seconds * rate));
    }

    // Factor of a one-pole low-pass, given 2 pi times its corner frequency.
    float lowPassCoefFor (float twoPiF, float rate) noexcept
    {
        return 1.0f - std::exp (-twoPiF / rate);
    }

    // Same rule as juce::jlimit, without its debug check, which would otherwise run on every
    // sample of a debug build.
    inline float limit (float lower, float upper, float value) noexcept
    {
        return value < lower ? lower : (upper < value ? upper : value);
    }

    inline bool isOn (const std::atomic<float>* raw) noexcept
    {
        return raw->load() > 0.5f;
    }

    // Whether anything but silence enters the voice: a sample that is not zero and is finite (a NaN
    // or an infinity enters as silence).
    bool carriesSound (const float* x, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const float a = std::abs (x[i]);

            if (a > 0.0f && a <= std::numeric_limits<float>::max())
                return true;
        }

        return false;
    }

    inline int wrapIndex (int index, int length) noexcept
    {
        // The callers stay within one length of the buffer on either side.
        if (index < 0)
            return index + length;

        return index >= length ? index - length : index;
    }

    // One value per delay line: lane 0 for line 0, lane 1 for line 1. Every operation works lane by
    // lane in the same single-precision arithmetic as on plain floats (and in the same order as
    // written), so each line gets exactly the result it would get on its own; the pair only lets
    // both lines share one instruction.
    struct Lanes
    {
       #if BRINEFALL_LANES_SSE
        __m128 v; // lanes 2 and 3 repeat lanes 0 and 1

        static BRINEFALL_ALWAYS_INLINE Lanes of (float left, float right) noexcept  { return { _mm_setr_ps (left, right, left, right) }; }
        static BRINEFALL_ALWAYS_INLINE Lanes all (float x) noexcept                 { return { _mm_set1_ps (x) }; }
        BRINEFALL_ALWAYS_INLINE float left() const noexcept                         { return _mm_cvtss_f32 (v); }
        BRINEFALL_ALWAYS_INLINE float right() const noexcept                        { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
        BRINEFALL_ALWAYS_INLINE Lanes swapped() const noexcept                      { return { _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)) }; }

        friend BRINEFALL_ALWAYS_INLINE Lanes operator+ (Lanes a, Lanes b) noexcept  { return { _mm_add_ps (a.v, b.v) }; }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator- (Lanes a, Lanes b) noexcept  { return { _mm_sub_ps (a.v, b.v) }; }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator* (Lanes a, Lanes b) noexcept  { return { _mm_mul_ps (a.v, b.v) }; }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator/ (Lanes a, Lanes b) noexcept  { return { _mm_div_ps (a.v, b.v) }; }
        friend BRINEFALL_ALWAYS_INLINE Lanes squareRoot (Lanes a) noexcept          { return { _mm_sqrt_ps (a.v) }; }

        // min (upper, x) picks upper only when upper < x, max (lower, m) picks lower only when
        // lower > m: the same choices as limit(), not a number included.
        friend BRINEFALL_ALWAYS_INLINE Lanes limit (float lower, float upper, Lanes a) noexcept
        {
            return { _mm_max_ps (_mm_set1_ps (lower), _mm_min_ps (_mm_set1_ps (upper), a.v)) };
        }
       #else
        float l, r;

        static Lanes of (float left, float right) noexcept  { return { left, right }; }
        static Lanes all (float x) noexcept                 { return { x, x }; }
        float left() const noexcept                         { return l; }
        float right() const noexcept                        { return r; }
        Lanes swapped() const noexcept                      { return { r, l }; }

        friend Lanes operator+ (Lanes a, Lanes b) noexcept  { return { a.l + b.l, a.r + b.r }; }
        friend Lanes operator- (Lanes a, Lanes b) noexcept  { return { a.l - b.l, a.r - b.r }; }
        friend Lanes operator* (Lanes a, Lanes b) noexcept  { return { a.l * b.l, a.r * b.r }; }
        friend Lanes operator/ (Lanes a, Lanes b) noexcept  { return { a.l / b.l, a.r / b.r }; }
        friend Lanes squareRoot (Lanes a) noexcept          { return { std::sqrt (a.l), std::sqrt (a.r) }; }

        friend Lanes limit (float lower, float upper, Lanes a) noexcept
        {
            return { ::limit (lower, upper, a.l), ::limit (lower, upper, a.r) };
        }
       #endif

        friend BRINEFALL_ALWAYS_INLINE Lanes operator+ (Lanes a, float b) noexcept  { return a + all (b); }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator- (Lanes a, float b) noexcept  { return a - all (b); }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator* (Lanes a, float b) noexcept  { return a * all (b); }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator* (float a, Lanes b) noexcept  { return all (a) * b; }
        friend BRINEFALL_ALWAYS_INLINE Lanes operator/ (Lanes a, float b) noexcept  { return a / all (b); }
    };

    // One smoother step for both lines: y + (goal - y) x k.
    BRINEFALL_ALWAYS_INLINE Lanes smooth (Lanes y, Lanes goal, float k) noexcept
    {
        return y + (goal - y) * k;
    }

    // Both delay lines read at the same fractional distance behind the write position, with a
    // four-point Catmull-Rom cubic (tangents (y2 - y0) / 2 and (y3 - y1) / 2).
    BRINEFALL_ALWAYS_INLINE Lanes readLines (const float* line0, const float* line1, int length,
                                             int position, float distance) noexcept
    {
        auto pos = static_cast<float> (position) - distance;

        if (pos < 0.0f)
            pos += static_cast<float> (length);

        const int i = static_cast<int> (pos);
        const float f = pos - static_cast<float> (i);

        Lanes y0, y1, y2, y3;

       #if BRINEFALL_LANES_SSE
        __m128 a, b;

        if (i >= 1 && i + 2 < length)
        {
            a = _mm_loadu_ps (line0 + i - 1);
            b = _mm_loadu_ps (line1 + i - 1);
        }
        else
        {
            const int i0 = wrapIndex (i - 1, length), i1 = wrapIndex (i, length);
            const int i2 = wrapIndex (i + 1, length), i3 = wrapIndex (i + 2, length);
            a = _mm_setr_ps (line0[i0], line0[i1], line0[i2], line0[i3]);
            b = _mm_setr_ps (line1[i0], line1[i1], line1[i2], line1[i3]);
        }

        // From the four points of each line to one pair per point.
        const auto low = _mm_unpacklo_ps (a, b);   // y0 of both, y1 of both
        const auto high = _mm_unpackhi_ps (a, b);  // y2 of both, y3 of both
        y0 = { low };
        y1 = { _mm_movehl_ps (low, low) };
        y2 = { high };
        y3 = { _mm_movehl_ps (high, high) };
       #else
        const int i0 = wrapIndex (i - 1, length), i1 = wrapIndex (i, length);
        const int i2 = wrapIndex (i + 1, length), i3 = wrapIndex (i + 2, length);
        y0 = Lanes::of (line0[i0], line1[i0]);
        y1 = Lanes::of (line0[i1], line1[i1]);
        y2 = Lanes::of (line0[i2], line1[i2]);
        y3 = Lanes::of (line0[i3], line1[i3]);
       #endif

        const auto c1 = 0.5f * (y2 - y0);
        const auto c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const auto c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * f + c2) * f + c1) * f + y1;
    }
}

//==============================================================================
float DropwakeProcessor::targetDelaySamples()
{
    const bool sync = isOn (syncParam);
    const float time = timeParam->load();

    if (sync)
        return syncedDelaySamples (time);

    // 40 ms at Time 0 up to 900 ms at Time 1, exponentially.
    const float seconds = std::pow (22.5f, time) * 40.0f * 0.001f;
    return seconds * static_cast<float> (sampleRate);
}

float DropwakeProcessor::syncedDelaySamples (float time)
{
    // Note lengths in beats, a beat being a quarter note.
    static constexpr float divisions[14] = {
        0.125f,       // thirty-second
        0.16666667f,  // sixteenth triplet
        0.25f,        // sixteenth
        0.33333334f,  // eighth triplet
        0.375f,       // dotted sixteenth
        0.5f,         // eighth
        0.6666667f,   // quarter triplet
        0.75f,        // dotted eighth
        1.0f,         // quarter
        1.3333334f,   // half triplet
        1.5f,         // dotted quarter
        2.0f,         // half
        3.0f,         // dotted half
        4.0f,         // whole
    };

    // A tempo outside the plausible range (or none at all) keeps the last good one.
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto hostBpm = position->getBpm())
                if (*hostBpm > 20.0 && *hostBpm < 400.0)
                    bpm = *hostBpm;

    // roundToInt rounds exact halves to the even neighbour.
    const int index = juce::jlimit (0, 13, juce::roundToInt (time * 13.0f));
    auto seconds = divisions[index] * 60.0f / static_cast<float> (bpm);
    seconds = juce::jlimit (0.02f, 2.5f, seconds);
    return seconds * static_cast<float> (sampleRate);
}

//==============================================================================
void DropwakeProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    const int length = static_cast<int> (newSampleRate * bufferSeconds) + bufferMargin;

    if (delayBuffer.getNumChannels() != 2 || delayBuffer.getNumSamples() != length)
        delayBuffer.setSize (2, length);

    // Zeroed through the write pointers, so the buffer's own "already clear" flag can never skip it.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clear (delayBuffer.getWritePointer (ch), length);

    writePos = 0;

    const auto rate = static_cast<float> (sampleRate);
    attackCoef      = smootherCoef (0.003f, rate);
    releaseCoef     = smootherCoef (0.15f, rate);
    delayGlideCoef  = smootherCoef (0.25f, rate);
    wanderGlideCoef = smootherCoef (0.03f, rate);
    highPassCoef    = lowPassCoefFor (twoPi90Hz, rate);
    dcBlockCoef     = lowPassCoefFor (twoPi25Hz, rate);
    lowPassCoef     = lowPassCoefFor (twoPi5000Hz, rate);

    for (int k = 0; k < 2; ++k)
    {
        inputPower[k] = 0.0f;
        outputPower[k] = 0.0f;
        dcState[k] = 0.0f;
        lowPassState[k] = 0.0f;
        gainComp[k] = 1.0f;
    }

    stereoWidth = isOn (stereoParam) ? 1.0f : 0.0f;

    wander = 0.0f;
    wanderTarget = 0.0f;
    smoothTail = 0.0f;
    peakHold = 0.0f;
    smoothLevel = 0.0f;
    lfoPhase = 0.0f;
    wobbleDepth = 0.0f;
    envelope = 0.0f;
    fallOffset = 0.0f;
    oldFallOffset = 0.0f;
    wanderCountdown = 0;

    for (int k = 0; k < 2; ++k)
    {
        toneState[k] = 0.0f;
        highPassState[k] = 0.0f;
    }

    crossfade = 1.0f;

    // A fresh start sits at the target delay: no glide from zero.
    smoothDelay = targetDelaySamples();

    const float mix = mixParam->load();
    enableGain = isOn (bypassParam) ? 0.0f : 1.0f;
    dryGain = juce::jmin (1.0f, 2.0f * (1.0f - mix));
    wetGain = juce::jmin (1.0f, 2.0f * mix);

    silentSincePrepare = true;
}

//==============================================================================
DropwakeProcessor::LinePair DropwakeProcessor::readDelayLine (float distance) const noexcept
{
    const auto read = readLines (delayBuffer.getReadPointer (0), delayBuffer.getReadPointer (1),
                                 delayBuffer.getNumSamples(), writePos, distance);
    return { read.left(), read.right() };
}

//==============================================================================
void DropwakeProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Before any early return, so learning works before preparation and without inputs.
    runMidiStep (midi);

    const int bufferChannels = buffer.getNumChannels();
    const int numIn = juce::jmin (getTotalNumInputChannels(), bufferChannels);
    const int numOut = juce::jmin (getTotalNumOutputChannels(), bufferChannels);
    const int n = buffer.getNumSamples();

    for (int ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, n);

    if (numIn == 0 || delayBuffer.getNumSamples() == 0)
        return;

    // A plain sum: the dry signal and the input of line 0 carry every input channel at unity gain.
    for (int ch = 1; ch < numIn; ++ch)
        buffer.addFrom (0, 0, buffer, ch, 0, n);

    // Per-block values; every parameter is read once.
    const auto rate = static_cast<float> (sampleRate);

    const float repeats = repeatsParam->load();
    const float fall = fallParam->load();
    const float mix = mixParam->load();
    const float wobble = wobbleParam->load();
    const float drive = driveParam->load();

    const float feedbackGain = repeats * 0.92f;

    float fallSemitones, fallJitter;

    if (fall <= 0.5f)
    {
        fallSemitones = (fall + fall) * 5.0f;
        fallJitter = 0.0f;
    }
    else
    {
        const float m = (fall - 0.5f) * 2.0f;
        fallSemitones = 5.0f + 31.0f * m * m;
        fallJitter = 1.2f * m;
    }

    const float targetDelay = targetDelaySamples();
    const float peakDecay = std::exp (-1.0f / (1.5f * rate));
    const float levelSmoothCoef = smootherCoef (0.05f, rate);
    const float tailSmoothCoef = smootherCoef (0.08f, rate);
    const float crossfadeStep = 1.0f / (0.03f * rate);
    const float toneCoef = lowPassCoefFor (twoPi3500Hz, rate);
    const float wobbleAmount = wobble;
    const float maxWobble = 0.0014f * rate;
    const float wobbleDepthCoef = smootherCoef (0.03f, rate);
    const float driveGain = std::pow (6.0f, drive);
    const float powerCoef = smootherCoef (0.08f, rate);
    const float dryTarget = juce::jmin (1.0f, 2.0f * (1.0f - mix));
    const float wetTarget = juce::jmin (1.0f, 2.0f * mix);
    const float mixSmoothCoef = smootherCoef (0.02f, rate);
    const float enableTarget = isOn (bypassParam) ? 0.0f : 1.0f;
    const float enableSmoothCoef = smootherCoef (0.01f, rate);
    const float widthTarget = isOn (stereoParam) ? 1.0f : 0.0f;
    const float widthSmoothCoef = smootherCoef (0.03f, rate);
    const int length = delayBuffer.getNumSamples();
    const auto maxDelay = static_cast<float> (length - 4);

    // Fixed thresholds of the restart rule, in samples.
    const float minRestartDrift = 0.001f * rate;
    const float baseDriftAllowance = 0.06f * rate;

    float* out0 = buffer.getWritePointer (0);
    float* out1 = numOut >= 2 ? buffer.getWritePointer (1) : nullptr;

    // Taken every block: the write pointers also keep the buffer's "clear" flag honest for the
    // zeroing in the prepare step.
    float* line0 = delayBuffer.getWritePointer (0);
    float* line1 = delayBuffer.getWritePointer (1);

    if (n == 0)
        return;

    // A host hands over what it sets (a restored project, the parameters of the first block, and
    // through VST3 the tempo) only after it has prepared the plug-in. Until sound first enters the
    // lines are empty and the output silent, so no jump can be heard: each block starts at its
    // targets, as the preparation does, and so does the block in which sound enters. From then on
    // everything glides. Sound counts while bypassed too: it is heard as the dry signal, so from
    // then on switching the effect in must fade.
    if (silentSincePrepare)
    {
        smoothDelay = targetDelay;
        enableGain = enableTarget;
        dryGain = dryTarget;
        wetGain = wetTarget;
        stereoWidth = widthTarget;
        silentSincePrepare = ! carriesSound (out0, n);
    }

    // The state lives in locals for the loop: the output pointers could alias members as far as
    // the compiler knows, which would otherwise force every member through memory on each sample.
    float env = envelope, peak = peakHold, level0 = smoothLevel, tail0 = smoothTail;
    float wand = wander, wandGoal = wanderTarget;
    int countdown = wanderCountdown;
    float phase = lfoPhase, depth = wobbleDepth;
    float offset = fallOffset, oldOffset = oldFallOffset, fade = crossfade;
    double glidingDelay = smoothDelay;
    float enable = enableGain, dry = dryGain, wet = wetGain, width = stereoWidth;
    auto tone = Lanes::of (toneState[0], toneState[1]);
    auto highPass = Lanes::of (highPassState[0], highPassState[1]);
    auto dc = Lanes::of (dcState[0], dcState[1]);
    auto lowPass = Lanes::of (lowPassState[0], lowPassState[1]);
    auto inPower = Lanes::of (inputPower[0], inputPower[1]);
    auto outPower = Lanes::of (outputPower[0], outputPower[1]);
    auto comp = Lanes::of (gainComp[0], gainComp[1]);
    int pos = writePos;

    const float attack = attackCoef, release = releaseCoef;
    const float delayGlide = delayGlideCoef, wanderGlide = wanderGlideCoef;
    const float highPassK = highPassCoef, dcK = dcBlockCoef, lowPassK = lowPassCoef;
    const float biasOffset = driveOffset, biasNorm = driveNorm;
    const double rateDouble = sampleRate;

    // The sample step runs in chunks, in two passes. The first pass works out everything that
    // does not depend on what the lines hold (envelope, wander, wobble, pitch fall, glide,
    // restarts, read distances, crossfade gains, smoothed controls); the second reads, filters,
    // drives and writes the lines and mixes. Every value is computed exactly as in one pass; the
    // split only lets the processor overlap the long library calls of neighbouring samples.
    constexpr int chunkSize = 64;
    float mainDistance[chunkSize], oldDistance[chunkSize];
    float newGain[chunkSize], oldGain[chunkSize];
    float enabledInput[chunkSize], drySample[chunkSize], wetScale[chunkSize], crossWidth[chunkSize];
    bool fading[chunkSize];

    // Each sample's write is made during the next sample, between that sample's reads and its
    // drive stage: the two pairs of tanh calls then run side by side instead of one after the
    // other. Reads stay at least four samples behind the write position and their outer points at
    // least two, so they never reach the slot still waiting for its write, and the values written
    // are the same as if they had been written at once.
    int pendingPos = -1;
    float pendingInput = 0.0f;
    auto pendingW = Lanes::all (0.0f);

    const auto writeLines = [&] () noexcept
    {
        // Cross-fed, soft-limited writes, from the lines before their level compensation: the
        // input enters line 0 only (ping-pong). Line 0 takes input + feedback x w of line 1, line 1
        // takes feedback x w of line 0 (adding -0 changes no number, not even a zero's sign).
        const auto feed = (Lanes::of (pendingInput, -0.0f) + feedbackGain * pendingW.swapped()) * 1.2f;
        line0[pendingPos] = exactmath::tanh (feed.left()) / 1.2f;
        line1[pendingPos] = exactmath::tanh (feed.right()) / 1.2f;
    };

    for (int chunkStart = 0; chunkStart < n; chunkStart += chunkSize)
    {
        const int chunkLength = juce::jmin (chunkSize, n - chunkStart);

        for (int j = 0; j < chunkLength; ++j)
        {
            // Input and envelope. A NaN or an infinity from upstream enters as silence: kept, it
            // would leave the envelope and with it the fall broken until the next preparation.
            const float input = out0[chunkStart + j];
            const float x = std::abs (input) <= std::numeric_limits<float>::max() ? input : 0.0f;
            const float a = std::abs (x);

            const float envK = a > env ? attack : release;
            env = env + (a - env) * envK;

            const float level = juce::jmin (5.0f * env, 1.0f);
            peak = juce::jmax (peak * peakDecay, level);
            const float tail = juce::jmin (1.5f * (peak - level), 1.0f);
            const float rise = level - level0;
            const bool transient = rise > 0.12f;
            level0 += rise * levelSmoothCoef;
            tail0 = tail0 + (tail - tail0) * tailSmoothCoef;

            // Random wander: a new goal every 40 to 240 ms.
            const int previous = countdown;
            countdown = previous - 1;

            if (previous < 2)
            {
                wandGoal = 2.0f * random.nextFloat() - 1.0f;
                const double u2 = random.nextFloat();
                countdown = static_cast<int> ((u2 * 0.2 + 0.04) * rateDouble);
            }

            wand = wand + (wandGoal - wand) * wanderGlide;

            // Wobble: deeper and faster while the input is loud. The library calls are skipped
            // only where their exact result is already known (0 or 1 to any power, a zero depth).
            const float held = juce::jmin (peak, 1.0f);
            const float shape = (held == 0.0f || held == 1.0f) ? held : exactmath::powOneAndAHalf (held);
            depth = depth + (shape * wobbleAmount * maxWobble - depth) * wobbleDepthCoef;
            const float lfoRate = 4.0f + 3.5f * shape + 0.6f * wand;
            phase = phase + lfoRate * twoPi / rate;

            if (phase > twoPi)
                phase -= twoPi;

            const float mod = depth == 0.0f ? 0.0f : (std::sin (phase) + 1.0f) * depth;

            // Pitch fall: the read point drifts back as the input decays below its held peak.
            float semis = ((0.5f * wand + 0.5f - 0.4f) * fallJitter + 1.0f) * (tail0 * fallSemitones);

            if (semis < 0.0f)
                semis = 0.0f;

            const float inc = semis == 0.0f ? 0.0f : 1.0f - std::exp2 (semis / -12.0f);
            offset += inc;

            // Delay glide and the furthest the read point may drift. The rest of the voice works
            // with the glide's length in single precision.
            glidingDelay = delayglide::step (glidingDelay, targetDelay, delayGlide);
            const auto delay = static_cast<float> (glidingDelay);
            const float driftLimit = (maxDelay - delay) - (maxWobble + maxWobble) - 8.0f;

            // Restart the fallen read point on a new note or when it has drifted too far.
            if (fade >= 1.0f && offset > minRestartDrift
                && (transient || offset > juce::jmin (baseDriftAllowance + 0.25f * delay, driftLimit)))
            {
                oldOffset = juce::jmin (driftLimit, offset);
                offset = 0.0f;
                fade = 0.0f;
            }

            offset = juce::jmin (driftLimit, offset);
            mainDistance[j] = limit (4.0f, maxDelay, offset + delay + mod);
            fading[j] = fade < 1.0f;

            // While a restart fades in, the old read point keeps falling and is read as well.
            if (fading[j])
            {
                oldOffset = juce::jmin (driftLimit, oldOffset + inc);
                oldDistance[j] = limit (4.0f, maxDelay, mod + (delay + oldOffset));
                const float angle = fade * halfPi;
                newGain[j] = std::sin (angle);
                oldGain[j] = std::cos (angle);
                fade = juce::jmin (1.0f, fade + crossfadeStep);
            }

            // Smoothed controls.
            enable = enable + (enableTarget - enable) * enableSmoothCoef;
            dry = dry + (dryTarget - dry) * mixSmoothCoef;
            wet = wet + (wetTarget - wet) * mixSmoothCoef;
            width = width + (widthTarget - width) * widthSmoothCoef;

            // The dry part becomes the whole input while bypassed.
            enabledInput[j] = enable * x;
            drySample[j] = x * (dry * enable + (1.0f - enable));
            wetScale[j] = enable * wet;
            crossWidth[j] = 1.0f - width;
        }

        for (int j = 0; j < chunkLength; ++j)
        {
            auto read = readLines (line0, line1, length, pos, mainDistance[j]);

            if (fading[j])
            {
                const auto old = readLines (line0, line1, length, pos, oldDistance[j]);
                read = read * newGain[j] + old * oldGain[j];
            }

            // Each line: tone, high-pass, biased drive, DC block, final low-pass, level
            // compensation.
            tone = smooth (tone, read, toneCoef);
            highPass = smooth (highPass, tone, highPassK);
            const auto h = tone - highPass;

            if (pendingPos >= 0)
                writeLines();

            const auto driveIn = driveGain * h + 0.6f;
            const auto driven = Lanes::of (exactmath::tanh (driveIn.left()), exactmath::tanh (driveIn.right()));
            const auto shaped = ((driven - biasOffset) * biasNorm) / driveGain;
            dc = smooth (dc, shaped, dcK);
            lowPass = smooth (lowPass, shaped - dc, lowPassK);
            const auto w = lowPass;

            inPower = smooth (inPower, h * h, powerCoef);
            outPower = smooth (outPower, w * w, powerCoef);
            const auto target = limit (0.5f, 16.0f, squareRoot ((inPower + 0.000000001f) / (outPower + 0.000000001f)));
            comp = smooth (comp, target, powerCoef);
            const auto o = comp * w;

            pendingPos = pos;
            pendingInput = enabledInput[j];
            pendingW = w;

            // Mix: both outputs carry the same dry signal.
            const int i = chunkStart + j;

            if (out1 != nullptr)
            {
                const auto mixed = (o + crossWidth[j] * o.swapped()) * wetScale[j] + drySample[j];
                out0[i] = mixed.left();
                out1[i] = mixed.right();
            }
            else
            {
                out0[i] = ((o + o.swapped()) * wetScale[j] + drySample[j]).left();
            }

            if (++pos == length)
                pos = 0;
        }
    }

    if (pendingPos >= 0)
        writeLines();

    envelope = env;
    peakHold = peak;
    smoothLevel = level0;
    smoothTail = tail0;
    wander = wand;
    wanderTarget = wandGoal;
    wanderCountdown = countdown;
    lfoPhase = phase;
    wobbleDepth = depth;
    fallOffset = offset;
    oldFallOffset = oldOffset;
    crossfade = fade;
    smoothDelay = glidingDelay;
    enableGain = enable;
    dryGain = dry;
    wetGain = wet;
    stereoWidth = width;

    const auto store = [] (Lanes lanes, float (&state)[2])
    {
        state[0] = lanes.left();
        state[1] = lanes.right();
    };

    store (tone, toneState);
    store (highPass, highPassState);
    store (dc, dcState);
    store (lowPass, lowPassState);
    store (inPower, inputPower);
    store (outPower, outputPower);
    store (comp, gainComp);

    writePos = pos;

    // Further outputs carry the first.
    for (int ch = 2; ch < numOut; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, n);
}
