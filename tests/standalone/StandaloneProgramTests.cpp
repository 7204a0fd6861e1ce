#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "editor/PedalStyle.h"
#include "engine/DropwakeProcessor.h"
#include "tests/standalone/ProgramRig.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/TestEnvironment.h"
#include "update/UpdateChecker.h"

#include <cmath>
#include <csignal>
#include <sys/wait.h>

// The built standalone program, started as a user would start it: under a private X server, with
// a private JACK server as its audio device, its settings and state in the test's temporary home.
// The test plays into its inputs and listens to its outputs through a JACK client of its own.

using namespace programtest;

namespace
{
    // Blocks of 1024 frames (21 ms) for the JACK server and the program: a sanitizer build on a
    // loaded machine finishes each in time, where blocks of 256 leave it so little room that the
    // server reports xruns every second.
    constexpr int sampleRate = 48000;
    constexpr int blockSize = 1024;

    // The program the tests start: the built one, unless BRINEFALL_STANDALONE_PROGRAM in the
    // environment names another copy (the installation test starts an installed one).
    std::string programPath()
    {
        const auto named = juce::SystemStats::getEnvironmentVariable ("BRINEFALL_STANDALONE_PROGRAM", {});
        return (named.isNotEmpty() ? named : juce::String (BRINEFALL_STANDALONE_PROGRAM)).toStdString();
    }

    // Where the program keeps its settings: "Brinefall" in the user's application-data folder.
    juce::File settingsFile()
    {
        return testsupport::temporaryHome().getChildFile (".config/Brinefall/Brinefall.settings");
    }

    juce::File logFolder()
    {
        auto folder = testsupport::temporaryHome().getChildFile ("logs");
        folder.createDirectory();
        return folder;
    }

    std::unique_ptr<juce::PropertiesFile> openSettings()
    {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        return std::make_unique<juce::PropertiesFile> (settingsFile(), options);
    }

    // Settings that hold only what the framework's device set-up dialog would have stored: the
    // JACK server's own ports, both ways, at its rate and block size, and, when asked for, the
    // input unmuted.
    void writeSettings (bool unmuteInput)
    {
        settingsFile().deleteFile();
        auto settings = openSettings();

        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        setup.setAttribute ("audioOutputDeviceName", "system");
        setup.setAttribute ("audioInputDeviceName", "system");
        setup.setAttribute ("audioDeviceRate", sampleRate);
        setup.setAttribute ("audioDeviceBufferSize", blockSize);
        settings->setValue ("audioSetup", &setup);

        if (unmuteInput)
            settings->setValue ("shouldMuteInput", false);

        ASSERT_TRUE (settings->save());
    }

    // The processor state the program saved into its settings, as the parameter tree's XML.
    std::unique_ptr<juce::XmlElement> savedState()
    {
        juce::MemoryBlock data;
        if (! data.fromBase64Encoding (openSettings()->getValue ("filterState")) || data.getSize() == 0)
            return {};

        return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    }

    double savedParameter (const juce::XmlElement& state, const juce::String& id)
    {
        for (auto* p : state.getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == id)
                return p->getDoubleAttribute ("value", -1.0);

        return -1.0;
    }

    // A signal of constant magnitude with random signs: white, so the output's correlation with it
    // is the program's impulse response, and of a steady level, so the repeats do not fall in
    // pitch. Quiet, so the wobble stays shallow.
    std::vector<float> binaryNoise (int length, float level)
    {
        juce::Random random (20240611);
        std::vector<float> s ((size_t) length);
        for (auto& x : s)
            x = random.nextBool() ? level : -level;
        return s;
    }

    // The impulse response from what was played to what was heard, lags 0 to length - 1:
    // their cross-correlation divided by the energy played.
    std::vector<float> responseOf (const std::vector<float>& played, const std::vector<float>& heard)
    {
        const int length = (int) played.size();
        int order = 1;
        while ((1 << order) < 2 * length)
            ++order;

        const int size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> p ((size_t) (2 * size), 0.0f), h ((size_t) (2 * size), 0.0f);
        std::copy (played.begin(), played.end(), p.begin());
        std::copy (heard.begin(), heard.end(), h.begin());

        fft.performRealOnlyForwardTransform (p.data());
        fft.performRealOnlyForwardTransform (h.data());

        for (int k = 0; k <= size / 2; ++k)
        {
            const std::complex<float> a (h[(size_t) (2 * k)], h[(size_t) (2 * k + 1)]);
            const std::complex<float> b (p[(size_t) (2 * k)], p[(size_t) (2 * k + 1)]);
            const auto c = a * std::conj (b);
            h[(size_t) (2 * k)] = c.real();
            h[(size_t) (2 * k + 1)] = c.imag();
        }

        fft.performRealOnlyInverseTransform (h.data());

        double energy = 0.0;
        for (auto x : played)
            energy += (double) x * x;

        std::vector<float> response ((size_t) length);
        for (int i = 0; i < length; ++i)
            response[(size_t) i] = (float) (h[(size_t) i] / energy);

        return response;
    }

    int argMaxAbs (const std::vector<float>& s, int from, int to)
    {
        from = juce::jlimit (0, (int) s.size(), from);
        to = juce::jlimit (from, (int) s.size(), to);
        int best = from;
        for (int i = from; i < to; ++i)
            if (std::abs (s[(size_t) i]) > std::abs (s[(size_t) best]))
                best = i;
        return best;
    }

    float peakAbs (const std::vector<float>& s, int from, int to)
    {
        return std::abs (s[(size_t) argMaxAbs (s, from, to)]);
    }

    // The delay in samples of a free Time value: 40 ms x 22.5^time.
    double freeDelaySamples (double time)
    {
        return 0.040 * std::pow (22.5, time) * sampleRate;
    }

    // Where the repeats were heard, relative to the dry signal, and how loud.
    struct Repeats
    {
        int dryLag = -1;           // the way through JACK and back, in samples
        int firstOnLeft = -1;      // lag of the first repeat on the left, after the dry signal
        int secondOnRight = -1;    // lag of the second repeat on the right
        float dry = 0.0f, first = 0.0f, rightAtFirst = 0.0f, second = 0.0f;
        float floor = 0.0f;        // RMS of the response where nothing should be

        juce::String describe() const
        {
            return "dry at " + juce::String (dryLag) + " (" + juce::String (dry, 3) + "), first repeat on the left at +"
                   + juce::String (firstOnLeft) + " (" + juce::String (first, 3) + "), right side there "
                   + juce::String (rightAtFirst, 3) + ", second repeat on the right at +" + juce::String (secondOnRight)
                   + " (" + juce::String (second, 3) + "), noise " + juce::String (floor, 4);
        }
    };

    // Searches the response for the repeats of a delay of about `expected` samples: the first
    // within half a delay either side of one delay, the second likewise around two.
    Repeats findRepeats (const Recording& r, double expected)
    {
        Repeats found;
        const auto heardLeft = responseOf (r.played, r.left);
        found.dryLag = argMaxAbs (heardLeft, 0, 4 * blockSize);

        // The dry signal is by far the loudest part of what comes back, and its chance likeness
        // to the played signal at other lags would hide the quieter repeats, so it is taken out
        // (the same on both sides) before they are looked for.
        auto wetLeft = r.left, wetRight = r.right;
        const auto dryLevel = heardLeft[(size_t) found.dryLag];
        found.dry = dryLevel;

        for (size_t i = (size_t) found.dryLag; i < r.played.size(); ++i)
        {
            wetLeft[i] -= dryLevel * r.played[i - (size_t) found.dryLag];
            wetRight[i] -= dryLevel * r.played[i - (size_t) found.dryLag];
        }

        const auto left = responseOf (r.played, wetLeft);
        const auto right = responseOf (r.played, wetRight);
        const int d = (int) expected;

        const int firstAt = argMaxAbs (left, found.dryLag + d / 2, found.dryLag + d + d / 2);
        found.firstOnLeft = firstAt - found.dryLag;
        found.first = std::abs (left[(size_t) firstAt]);
        found.rightAtFirst = peakAbs (right, firstAt - 64, firstAt + 64);

        // The estimate's own noise: its RMS between the dry signal and the first repeat, on both
        // sides, where nothing was sent.
        double sum = 0.0;
        int count = 0;
        for (int i = found.dryLag + 64; i < found.dryLag + d / 2; ++i, count += 2)
            sum += (double) left[(size_t) i] * left[(size_t) i] + (double) right[(size_t) i] * right[(size_t) i];
        found.floor = (float) std::sqrt (sum / juce::jmax (1, count));

        const int secondAt = argMaxAbs (right, found.dryLag + d + d / 2, found.dryLag + 2 * d + d / 2);
        found.secondOnRight = secondAt - found.dryLag;
        found.second = std::abs (right[(size_t) secondAt]);
        return found;
    }

    // The repeats of a stereo preset: the first on the left only, within a few samples of the
    // delay (the wobble and the line filters add a little), the second one delay later on the
    // right, each well above the estimate's noise.
    void expectRepeatsOf (const Repeats& repeats, double delay)
    {
        EXPECT_GT (repeats.dry, 0.2f);
        EXPECT_GE (repeats.firstOnLeft, delay - 4.0);
        EXPECT_LE (repeats.firstOnLeft, delay + 24.0);
        EXPECT_GT (repeats.first, 20.0f * repeats.floor);
        EXPECT_LT (repeats.rightAtFirst, 0.1f * repeats.first);
        EXPECT_GE (repeats.secondOnRight, 2.0 * delay - 8.0);
        EXPECT_LE (repeats.secondOnRight, 2.0 * delay + 48.0);
        EXPECT_GT (repeats.second, 5.0f * repeats.floor);
    }

    // The editor's place in the program's window on its first start: at its first size, 553 x 694,
    // with the window's border equal on the sides and at the bottom; above it the window's title
    // bar and, while the input is muted, the framework's notice.
    juce::Rectangle<int> editorArea (juce::Rectangle<int> window)
    {
        const int border = (window.getWidth() - 553) / 2;
        return { window.getX() + border, window.getBottom() - border - 694, 553, 694 };
    }

    // A point of the pedal face, in design pixels, on the screen.
    juce::Point<int> onScreen (juce::Rectangle<int> editor, juce::Point<float> design)
    {
        const float scale = (float) editor.getWidth() / 1106.0f;
        return editor.getPosition() + (design * scale).roundToInt();
    }

    // The centre of the standalone bar's previous chevron for a name, in design pixels: 18 left
    // of the name, which is centred in the bar, and 47 below the bar's top.
    juce::Point<float> previousChevron (const juce::String& shownName)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (uiFont (19.0f, 0.12f), shownName, 0.0f, 0.0f);
        const float nameWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
        const auto bar = standalonePresetArea.toFloat();
        return { bar.getX() + bar.getWidth() / 2.0f - nameWidth / 2.0f - 18.0f, bar.getY() + 47.0f };
    }

    // One start of the program, from its start to its quit.
    class ProgramRun
    {
    public:
        // Starts the program, or the given command that starts it.
        ProgramRun (XServer& x, const JackServer& jack, const std::vector<std::string>& command = { programPath() })
            : xServer (x)
        {
            static int runs = 0;
            log = logFolder().getChildFile ("program-" + juce::String (++runs) + ".log");

            juce::String error;
            if (! program.start (command,
                                 { { "DISPLAY", x.displayName().toStdString() },
                                   { "JACK_DEFAULT_SERVER", jack.name() },
                                   { "JACK_NO_START_SERVER", "1" } },
                                 log))
            {
                failure = "the program could not be started";
                return;
            }

            if (! waitUntil (30000, [&] { return ! program.isRunning() || (window = x.findWindow ("Brinefall")) != 0; }, 50)
                || window == 0)
            {
                failure = program.isRunning() ? "no program window within 30 s" : "the program ended at start";
                return;
            }

            // Every test starts from the painted window, at its place and size: until the program
            // paints it, the window shows the root's black.
            const auto face = x.watch ([this] { return windowArea(); }, "the program's window").settled();
            if (! face.reached())
            {
                failure = face.failure;
                return;
            }

            if (! probe.open (jack.name(), error) || ! probe.connect ("Brinefall", 20000, error))
                failure = error;
        }

        bool ready() const { return failure.isEmpty(); }

        // What went wrong, with the end of the program's own output.
        juce::String report() const
        {
            juce::StringArray all, lines;
            all.addLines (program.logText());
            for (auto& l : all)
                if (l.isNotEmpty() && ! l.contains ("BadAtom"))
                    lines.add (l);
            lines.removeRange (0, lines.size() - 40);
            return failure + "\n--- program output (last lines, X atom warnings left out) ---\n" + lines.joinIntoString ("\n");
        }

        // Plays the test signal into the program and records what comes out. A block that the
        // program or the probe missed (an xrun, as a loaded machine can cause) moves everything
        // after it, so a recording with one is made again, up to three times.
        bool record (int length, Recording& result)
        {
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                const int before = probe.xrunCount();

                if (! probe.playAndRecord (binaryNoise (length, 0.05f), 5000 + 1000 * length / sampleRate, result))
                {
                    failure = "the JACK probe did not finish its recording";
                    return false;
                }

                if (probe.xrunCount() == before)
                    break;
            }

            return true;
        }

        juce::Rectangle<int> windowArea() const { return xServer.screenArea (window); }

        enum class QuitBy { interrupt, terminate, hangUp, closingTheWindow };

        // Quits as a user or the system does: at a terminal with an interrupt, with a terminate
        // signal (what a desktop session sends at logout, and `kill`), with a hang-up (its
        // terminal closing), or by closing the window. True when the program then ended normally.
        bool quit (QuitBy how = QuitBy::interrupt)
        {
            switch (how)
            {
                case QuitBy::interrupt:        program.sendSignal (SIGINT); break;
                case QuitBy::terminate:        program.sendSignal (SIGTERM); break;
                case QuitBy::hangUp:           program.sendSignal (SIGHUP); break;
                case QuitBy::closingTheWindow: xServer.close (window); break;
            }

            int status = 0;

            if (! program.waitForExit (30000, status))
                failure = "the program did not end within 30 s of the quit request";
            else if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
                failure = "the program did not end normally (wait status " + juce::String (status) + ")";

            return ready();
        }

        // Sends the program a signal; true when it still runs and ignores that signal, so that
        // the kernel has dropped it and nothing in the program hears of it.
        bool ignores (int signalNumber)
        {
            program.sendSignal (signalNumber);
            const auto disposition = program.signalDisposition (signalNumber);

            if (program.isRunning() && disposition == "ignored")
                return true;

            failure = juce::String ("after the signal the program ") + (program.isRunning() ? "runs" : "has ended")
                      + ", the signal's disposition: " + disposition;
            return false;
        }

        juce::String output() const { return program.logText(); }

        juce::String failure;
        Window window = 0;
        int xruns() const { return probe.xrunCount(); }

    private:
        XServer& xServer;
        Child program;
        JackProbe probe;
        juce::File log;
    };

    // The standalone preset bar on the screen, less its outermost pixels: where the repaint after
    // a click ends, they blend a shade apart from a whole window's first paint.
    juce::Rectangle<int> barArea (const ProgramRun& run)
    {
        const auto editor = editorArea (run.windowArea());
        return juce::Rectangle<int> (onScreen (editor, standalonePresetArea.getTopLeft().toFloat()),
                                     onScreen (editor, standalonePresetArea.getBottomRight().toFloat()))
            .reduced (2);
    }

    // Where the pointer rests while it is not needed: off the program's window, which the
    // framework centres on the screen, so that no part of the window shows itself hovered.
    constexpr juce::Point<int> pointerOffTheWindow { 0, 0 };

    // One X server and one JACK server for all the starts of the program.
    class StandaloneProgram : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            xServer = std::make_unique<XServer>();
            jack = std::make_unique<JackServer>();

            if (! juce::File (programPath()).existsAsFile())
            {
                setupError = "no program at " + programPath();
                return;
            }

            if (! xServer->start (logFolder().getChildFile ("xvfb.log"), setupError))
                return;

            xServer->movePointer (pointerOffTheWindow);

            jack->start (sampleRate, blockSize, logFolder().getChildFile ("jackd.log"), setupError);
        }

        static void TearDownTestSuite()
        {
            jack.reset();
            xServer.reset();
        }

        void SetUp() override
        {
            ASSERT_TRUE (setupError.isEmpty()) << setupError;
        }

        // Clicks the bar's previous chevron as a user does, with the pointer leaving the window
        // again right after, and waits until the bar has settled on a picture other than its
        // painted one before the click: the picture of the preset it stepped to.
        static testsupport::PictureWait stepBackInTheBar (const ProgramRun& run)
        {
            const auto watch = xServer->watch (barArea (run), "the preset bar");
            const auto before = watch.settled();
            if (! before.reached())
                return before;

            if (! xServer->click (onScreen (editorArea (run.windowArea()), previousChevron ("LOW TIDE")), pointerOffTheWindow))
                return { {}, "the test's X server has no test extension" };

            auto after = watch.changedFrom (before.picture);
            if (! after.reached())
                after.failure = "after the click on the previous chevron, " + after.failure;
            return after;
        }

        static void expectCleanOutput (const ProgramRun& run)
        {
            const auto text = run.output();
            EXPECT_FALSE (text.contains ("JUCE Assertion failure")) << run.report();
            EXPECT_FALSE (text.contains ("Leaked objects detected")) << run.report();
        }

        static inline std::unique_ptr<XServer> xServer;
        static inline std::unique_ptr<JackServer> jack;
        static inline juce::String setupError;
    };
}

// With nothing but the device set-up in its settings, the program keeps its input muted: what is
// played into it does not come out. When its window is closed it writes its own settings, the
// processor state among them, into its folder.
TEST_F (StandaloneProgram, MutesItsInputByDefaultAndKeepsItsSettingsInItsFolder)
{
    writeSettings (false);

    {
        ProgramRun run (*xServer, *jack);
        ASSERT_TRUE (run.ready()) << run.report();

        Recording heard;
        ASSERT_TRUE (run.record (sampleRate / 2, heard)) << run.report();
        EXPECT_EQ (peakAbs (heard.left, 0, (int) heard.left.size()), 0.0f);
        EXPECT_EQ (peakAbs (heard.right, 0, (int) heard.right.size()), 0.0f);

        ASSERT_TRUE (run.quit (ProgramRun::QuitBy::closingTheWindow)) << run.report();
        expectCleanOutput (run);
    }

    auto settings = openSettings();
    EXPECT_TRUE (settings->getBoolValue ("shouldMuteInput", false));
    EXPECT_TRUE (settings->containsKey ("windowX"));
    EXPECT_NE (savedState(), nullptr) << "no processor state in " << settingsFile().getFullPathName();

    // Not where the framework's own application class would have put it.
    EXPECT_FALSE (testsupport::temporaryHome().getChildFile (".config/Brinefall.settings").exists());
}

// Unmuted, the default preset repeats the input after 162.4 ms (7795 samples at 48 kHz) on the
// left and once more on the right.
TEST_F (StandaloneProgram, RepeatsTheInputAtTheDefaultPresetsDelay)
{
    writeSettings (true);

    ProgramRun run (*xServer, *jack);
    ASSERT_TRUE (run.ready()) << run.report();

    Recording heard;
    ASSERT_TRUE (run.record (sampleRate, heard)) << run.report();

    const double delay = freeDelaySamples (0.45);
    const auto repeats = findRepeats (heard, delay);
    SCOPED_TRACE (repeats.describe() + ", " + juce::String (run.xruns()) + " xruns since the probe joined");

    expectRepeatsOf (repeats, delay);

    // A picture of the window for people to look at.
    const auto shown = xServer->watch (run.windowArea(), "the program's window").settled();
    ASSERT_TRUE (shown.reached()) << shown.failure;
    const auto& picture = shown.picture;
    const juce::File snapshots (BRINEFALL_SNAPSHOT_DIR);
    snapshots.createDirectory();
    const auto file = snapshots.getChildFile ("standalone.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    ASSERT_TRUE (run.quit()) << run.report();
    expectCleanOutput (run);
}

// A click on the bar's previous chevron in the program's window steps from "Low Tide" to the last
// factory preset, "Doldrums". After a normal quit the state in the settings holds it, and the next
// start restores it: the repeats come at its delay (Time 0.35: 118.9 ms).
TEST_F (StandaloneProgram, RestoresAtItsNextStartAPresetChosenInItsWindow)
{
    writeSettings (true);

    {
        ProgramRun run (*xServer, *jack);
        ASSERT_TRUE (run.ready()) << run.report();

        // The bar shows the new name once the program has taken the click.
        const auto stepped = stepBackInTheBar (run);
        EXPECT_TRUE (stepped.reached()) << stepped.failure << "\n" << run.report();

        ASSERT_TRUE (run.quit()) << run.report();
        expectCleanOutput (run);
    }

    const auto state = savedState();
    ASSERT_NE (state, nullptr) << "no processor state in " << settingsFile().getFullPathName();
    EXPECT_EQ (state->getStringAttribute ("presetName"), "Doldrums");
    EXPECT_NEAR (savedParameter (*state, "time"), 0.35, 1.0e-6);

    ProgramRun run (*xServer, *jack);
    ASSERT_TRUE (run.ready()) << run.report();

    Recording heard;
    ASSERT_TRUE (run.record (sampleRate, heard)) << run.report();

    const double delay = freeDelaySamples (0.35);
    const auto repeats = findRepeats (heard, delay);
    SCOPED_TRACE (repeats.describe() + ", " + juce::String (run.xruns()) + " xruns since the probe joined");
    expectRepeatsOf (repeats, delay);

    ASSERT_TRUE (run.quit()) << run.report();
    expectCleanOutput (run);
}

// The same choice survives a quit by a terminate signal (what a desktop session sends at logout,
// and `kill`) and by a hang-up (the program's terminal closing): the program saves its state into
// its settings on the way out, and the next start shows the preset chosen before in its bar.
TEST_F (StandaloneProgram, RestoresAtItsNextStartAPresetChosenBeforeATerminateSignalOrAHangUp)
{
    const auto chooseQuitAndStartAgain = [] (ProgramRun::QuitBy quitBy)
    {
        writeSettings (true);
        juce::Image chosen;

        {
            ProgramRun run (*xServer, *jack);
            ASSERT_TRUE (run.ready()) << run.report();

            // The bar as it shows the choice, without the pointer over it.
            const auto stepped = stepBackInTheBar (run);
            ASSERT_TRUE (stepped.reached()) << stepped.failure << "\n" << run.report();
            chosen = stepped.picture;

            ASSERT_TRUE (run.quit (quitBy)) << run.report();
            expectCleanOutput (run);
        }

        const auto state = savedState();
        ASSERT_NE (state, nullptr) << "no processor state in " << settingsFile().getFullPathName();
        EXPECT_EQ (state->getStringAttribute ("presetName"), "Doldrums");
        EXPECT_NEAR (savedParameter (*state, "time"), 0.35, 1.0e-6);

        ProgramRun run (*xServer, *jack);
        ASSERT_TRUE (run.ready()) << run.report();
        const auto shown = xServer->watch (barArea (run), "the preset bar").showing (chosen);
        EXPECT_TRUE (shown.reached()) << "the bar does not show the preset chosen before the quit: " << shown.failure;

        ASSERT_TRUE (run.quit()) << run.report();
        expectCleanOutput (run);
    };

    const struct { const char* name; ProgramRun::QuitBy quitBy; } cases[] = {
        { "terminate signal (SIGTERM)", ProgramRun::QuitBy::terminate },
        { "hang-up (SIGHUP)", ProgramRun::QuitBy::hangUp },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("quit by a ") + c.name);
        chooseQuitAndStartAgain (c.quitBy);
    }
}

// Started through nohup, as a user starts a program that is to outlive its terminal, the program
// keeps running through a hang-up. A terminate signal still quits it, and it saves its state.
TEST_F (StandaloneProgram, KeepsRunningThroughAHangUpWhenStartedToIgnoreIt)
{
    writeSettings (false);

    {
        ProgramRun run (*xServer, *jack, { "nohup", programPath() });
        ASSERT_TRUE (run.ready()) << run.report();

        EXPECT_TRUE (run.ignores (SIGHUP)) << run.report();
        ASSERT_TRUE (run.quit (ProgramRun::QuitBy::terminate)) << run.report();
        expectCleanOutput (run);
    }

    EXPECT_NE (savedState(), nullptr) << "no processor state in " << settingsFile().getFullPathName();
}

// The state in the program's settings names a user preset that cannot be read as one: nested
// deeper than any stack holds, a named pipe, a link to /dev/zero. The program starts, shows its
// window, joins the audio server, quits normally when asked and keeps the state's own values under
// that name.
TEST_F (StandaloneProgram, StartsAndStaysUpWhenItsStateNamesAUserPresetThatCannotBeRead)
{
    const auto folder = PresetManager::userFolder();
    ASSERT_TRUE (folder.isAChildOf (testsupport::temporaryHome()));

    // A check made just now, so that no update check is under way when the program is told to
    // quit soon after its start.
    const auto cacheFile = UpdateChecker::cacheFile();
    ASSERT_TRUE (cacheFile.isAChildOf (testsupport::temporaryHome()));
    juce::XmlElement cache ("UPDATE");
    cache.setAttribute ("checked", juce::String (juce::Time::currentTimeMillis()));
    ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory() && cache.writeTo (cacheFile));

    struct Case { const char* name; std::function<bool (const juce::File&)> make; };
    const Case cases[] = {
        { "Gulf",    [] (const juce::File& f) { return f.replaceWithText (hostile::nestedXml (100000, "BRINEFALL_PRESET")); } },
        { "Drain",   [] (const juce::File& f) { return hostile::makePipe (f); } },
        { "Endless", [] (const juce::File& f) { return juce::File ("/dev/zero").createSymbolicLink (f, false); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());

        DropwakeProcessor source;
        const auto file = source.presets.fileFor (c.name);
        ASSERT_TRUE (c.make (file));
        source.parameters.getParameter ("time")->setValueNotifyingHost (0.35f);
        source.presets.makeCurrent (source.presets.capture (c.name), true);
        juce::MemoryBlock state;
        source.getStateInformation (state);

        writeSettings (true);
        {
            auto settings = openSettings();
            settings->setValue ("filterState", state.toBase64Encoding());
            ASSERT_TRUE (settings->save());
        }

        {
            hostile::PipeWatch watch (file, 20000);
            ProgramRun run (*xServer, *jack);
            ASSERT_TRUE (run.ready()) << run.report();
            EXPECT_FALSE (watch.finish()) << "the program's start blocked on a pipe until it was freed after 20 s";

            ASSERT_TRUE (run.quit()) << run.report();
            expectCleanOutput (run);
        }

        const auto saved = savedState();
        ASSERT_NE (saved, nullptr) << "no processor state in " << settingsFile().getFullPathName();
        EXPECT_EQ (saved->getStringAttribute ("presetName"), juce::String (c.name));
        EXPECT_TRUE (saved->getBoolAttribute ("presetIsUser"));
        EXPECT_NEAR (savedParameter (*saved, "time"), 0.35, 1.0e-6);
    }

    folder.deleteRecursively();
    cacheFile.deleteFile();
}
