#include "engine/DropwakeProcessor.h"

#include <cmath>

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

    inline int wrapIndex (int index, int length) noexcept
    {
        // The callers stay within one length of the buffer on either side.
        if (index < 0)
            return index + length;

        return index >= length ? index - length : index;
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
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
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
}

//==============================================================================
DropwakeProcessor::LinePair DropwakeProcessor::readLines (const float* line0, const float* line1, int length,
                                                          int position, float distance) noexcept
{
    auto pos = static_cast<float> (position) - distance;

    if (pos < 0.0f)
        pos += static_cast<float> (length);

    const int i = static_cast<int> (pos);
    const float f = pos - static_cast<float> (i);

    const int i0 = wrapIndex (i - 1, length);
    const int i1 = wrapIndex (i, length);
    const int i2 = wrapIndex (i + 1, length);
    const int i3 = wrapIndex (i + 2, length);

    // Catmull-Rom: a cubic through y1 and y2 whose tangents come from the outer neighbours.
    const auto interpolate = [f] (float y0, float y1, float y2, float y3) noexcept
    {
        const float c1 = 0.5f * (y2 - y0);
        const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
        const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
        return ((c3 * f + c2) * f + c1) * f + y1;
    };

    return { interpolate (line0[i0], line0[i1], line0[i2], line0[i3]),
             interpolate (line1[i0], line1[i1], line1[i2], line1[i3]) };
}

DropwakeProcessor::LinePair DropwakeProcessor::readDelayLine (float distance) const noexcept
{
    return readLines (delayBuffer.getReadPointer (0), delayBuffer.getReadPointer (1),
                      delayBuffer.getNumSamples(), writePos, distance);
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

    // The state lives in locals for the loop: the output pointers could alias members as far as
    // the compiler knows, which would otherwise force every member through memory on each sample.
    float env = envelope, peak = peakHold, level0 = smoothLevel, tail0 = smoothTail;
    float wand = wander, wandGoal = wanderTarget;
    int countdown = wanderCountdown;
    float phase = lfoPhase, depth = wobbleDepth;
    float offset = fallOffset, oldOffset = oldFallOffset, fade = crossfade;
    float delay = smoothDelay;
    float enable = enableGain, dry = dryGain, wet = wetGain, width = stereoWidth;
    float tone[2] { toneState[0], toneState[1] };
    float highPass[2] { highPassState[0], highPassState[1] };
    float dc[2] { dcState[0], dcState[1] };
    float lowPass[2] { lowPassState[0], lowPassState[1] };
    float inPower[2] { inputPower[0], inputPower[1] };
    float outPower[2] { outputPower[0], outputPower[1] };
    float comp[2] { gainComp[0], gainComp[1] };
    int pos = writePos;

    const float attack = attackCoef, release = releaseCoef;
    const float delayGlide = delayGlideCoef, wanderGlide = wanderGlideCoef;
    const float highPassK = highPassCoef, dcK = dcBlockCoef, lowPassK = lowPassCoef;
    const float biasOffset = driveOffset, biasNorm = driveNorm;
    const double rateDouble = sampleRate;

    for (int i = 0; i < n; ++i)
    {
        // Input and envelope.
        const float x = out0[i];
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

        // Wobble: deeper and faster while the input is loud. The library calls are skipped only
        // where their exact result is already known (0 to any power, 1 to any power, a zero depth).
        const float held = juce::jmin (peak, 1.0f);
        const float shape = (held == 0.0f || held == 1.0f) ? held : std::pow (held, 1.5f);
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

        // Delay glide and the furthest the read point may drift.
        delay = delay + (targetDelay - delay) * delayGlide;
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
        auto read = readLines (line0, line1, length, pos, limit (4.0f, maxDelay, offset + delay + mod));

        if (fade < 1.0f)
        {
            oldOffset = juce::jmin (driftLimit, oldOffset + inc);
            const auto old = readLines (line0, line1, length, pos, limit (4.0f, maxDelay, mod + (delay + oldOffset)));
            const float angle = fade * halfPi;
            const float newGain = std::sin (angle);
            const float oldGain = std::cos (angle);
            read.left = read.left * newGain + old.left * oldGain;
            read.right = read.right * newGain + old.right * oldGain;
            fade = juce::jmin (1.0f, fade + crossfadeStep);
        }

        // Smoothed controls.
        enable = enable + (enableTarget - enable) * enableSmoothCoef;
        dry = dry + (dryTarget - dry) * mixSmoothCoef;
        wet = wet + (wetTarget - wet) * mixSmoothCoef;
        width = width + (widthTarget - width) * widthSmoothCoef;

        // Each line: tone, high-pass, biased drive, DC block, final low-pass, level compensation.
        float w[2], o[2];
        const float r[2] { read.left, read.right };

        for (int k = 0; k < 2; ++k)
        {
            tone[k] = tone[k] + (r[k] - tone[k]) * toneCoef;
            const float t = tone[k];
            highPass[k] = highPass[k] + (t - highPass[k]) * highPassK;
            const float h = t - highPass[k];
            const float s = ((std::tanh (driveGain * h + 0.6f) - biasOffset) * biasNorm) / driveGain;
            dc[k] = dc[k] + (s - dc[k]) * dcK;
            const float s2 = s - dc[k];
            lowPass[k] = lowPass[k] + (s2 - lowPass[k]) * lowPassK;
            w[k] = lowPass[k];
            inPower[k] = inPower[k] + (h * h - inPower[k]) * powerCoef;
            outPower[k] = outPower[k] + (w[k] * w[k] - outPower[k]) * powerCoef;
            const float target = limit (0.5f, 16.0f, std::sqrt ((inPower[k] + 0.000000001f) / (outPower[k] + 0.000000001f)));
            comp[k] = comp[k] + (target - comp[k]) * powerCoef;
            o[k] = comp[k] * w[k];
        }

        // Cross-fed, soft-limited writes: the input enters line 0 only (ping-pong).
        line0[pos] = std::tanh ((enable * x + feedbackGain * w[1]) * 1.2f) / 1.2f;
        line1[pos] = std::tanh ((w[0] * feedbackGain) * 1.2f) / 1.2f;

        // Mix; the dry part becomes the whole input while bypassed.
        const float drySample = x * (dry * enable + (1.0f - enable));
        const float wetScale = enable * wet;

        if (out1 != nullptr)
        {
            out0[i] = (o[0] + (1.0f - width) * o[1]) * wetScale + drySample;
            out1[i] = (o[1] + (1.0f - width) * o[0]) * wetScale + drySample;
        }
        else
        {
            out0[i] = (o[0] + o[1]) * wetScale + drySample;
        }

        if (++pos == length)
            pos = 0;
    }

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
    smoothDelay = delay;
    enableGain = enable;
    dryGain = dry;
    wetGain = wet;
    stereoWidth = width;

    for (int k = 0; k < 2; ++k)
    {
        toneState[k] = tone[k];
        highPassState[k] = highPass[k];
        dcState[k] = dc[k];
        lowPassState[k] = lowPass[k];
        inputPower[k] = inPower[k];
        outputPower[k] = outPower[k];
        gainComp[k] = comp[k];
    }

    writePos = pos;

    // Further outputs carry the first.
    for (int ch = 2; ch < numOut; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, n);
}
