/*
 * Tests the plug-in editor's window: its size and scaling, the order of widgets on the face, and
 * how the widgets stay bound to the processor's parameters, presets, bypass and MIDI learn state.
 * Each test opens an editor on the fixture's processor and changes the state from one side, either
 * the host parameter or the widget. It then delivers queued messages or pumps editor ticks before
 * checking, because host-side changes and preset or learn state reach the widgets only
 * asynchronously. The canvas keeps the full design bounds and is scaled by its transform, so
 * widget areas are checked in design coordinates.
 */
#include "tests/editor/EditorFixture.h"
#include "tests/editor/EditorTestSupport.h"

#include "editor/PedalStyle.h"
#include "tests/support/HostileFiles.h"

using namespace editortest;

namespace
{
    // Reads only the x scale from the affine transform; this is enough because the canvas
    // transform has no shear or offset.
    float scaleOf (const juce::Component& c) { return c.getTransform().mat00; }

    // Dereferences the lookup directly, so every id passed here must name an existing parameter.
    juce::RangedAudioParameter& parameter (DropwakeProcessor& p, const char* id) { return *p.parameters.getParameter (id); }
}

using EditorWindow = EditorTest;

TEST_F (EditorWindow, OpensAtHalfTheDesignSizeWithTheFaceScaledToTheWidth)
{
    auto& e = openEditor (false);

    // Half of the 1106 x 1387 design gives 553 wide and 693.5 high, which the editor holds as 694.
    EXPECT_EQ (e.getWidth(), 553);
    EXPECT_EQ (e.getHeight(), 694);

    auto& canvas = canvasOf (e);
    // The canvas is not laid out smaller; it keeps design-size bounds and is drawn at half size
    // through its transform.
    EXPECT_EQ (canvas.getBounds(), juce::Rectangle<int> (0, 0, 1106, 1387));
    EXPECT_FLOAT_EQ (canvas.getTransform().mat00, 0.5f);
    EXPECT_FLOAT_EQ (canvas.getTransform().mat11, 0.5f);
    EXPECT_FLOAT_EQ (canvas.getTransform().mat01, 0.0f);
    EXPECT_FLOAT_EQ (canvas.getTransform().mat02, 0.0f);

    // The window rules a host reads.
    EXPECT_TRUE (e.isResizable());
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 387);
    EXPECT_EQ (constrainer->getMinimumHeight(), 485);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1106);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1387);
    // Any accepted size must keep the design's width-to-height ratio.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1106.0 / 1387.0);

    // The face covers 553 x 693.5: the last pixel row is half face, half the editor's black.
    Rendering r (e);
    // Column 276 is mid-width and row 600 lies wholly on the face; row 693 is only half covered,
    // so it blends with the black and renders darker.
    const auto inside = r.image.getPixelAt (276, 600);
    const auto lastRow = r.image.getPixelAt (276, 693);
    EXPECT_EQ (inside.getAlpha(), 255);
    EXPECT_LT (lastRow.getBrightness(), inside.getBrightness() * 0.75f);
}

TEST_F (EditorWindow, HostSizeRequestsKeepTheRatioAndLimitsAndTheScaleFollowsTheWidth)
{
    auto& e = openEditor (false);

    struct Case { int w, h; };
    const Case requests[] = { { 1200, 900 }, { 300, 300 }, { 2000, 3000 }, { 800, 1000 }, { 1106, 1387 }, { 387, 485 } };

    for (auto& request : requests)
    {
        SCOPED_TRACE (juce::String (request.w) + " x " + juce::String (request.h));
        // Each request starts from the opening size, so a case never depends on where the previous
        // one left the window.
        e.setSize (553, 694);
        e.setBoundsConstrained ({ 0, 0, request.w, request.h });

        EXPECT_GE (e.getWidth(), 387);
        EXPECT_LE (e.getWidth(), 1106);
        EXPECT_GE (e.getHeight(), 485);
        EXPECT_LE (e.getHeight(), 1387);
        // Integer sizes allow at most one pixel of drift from the exact ratio.
        EXPECT_NEAR ((double) e.getWidth() / 1106.0 * 1387.0, (double) e.getHeight(), 1.0);
        // The scale follows the width alone: at 553 wide it is 553 / 1106 = 0.5.
        EXPECT_FLOAT_EQ (scaleOf (canvasOf (e)), (float) e.getWidth() / 1106.0f);
    }
}

TEST_F (EditorWindow, PlacesEveryWidgetOnTheFaceInStackingOrder)
{
    auto& e = openEditor (false);
    auto& canvas = canvasOf (e);

    // Twelve children: six knobs, two switches, the footswitch, the brand link, the preset bar and
    // the update button. Child order is paint order, so later ones lie on top.
    ASSERT_EQ (canvas.getNumChildComponents(), 12);
    const auto knobs = knobsOf (e);
    ASSERT_EQ (knobs.size(), 6u);

    for (size_t i = 0; i < 6; ++i)
    {
        // Knob i sits at child index i, in learn-slot order, and matches knobAreas[i].
        EXPECT_EQ (canvas.getChildComponent ((int) i), knobs[i]);
        EXPECT_EQ (knobs[i]->getBounds(), knobAreas[i]);
        EXPECT_TRUE (knobs[i]->isVisible());
    }

    auto* stereo = dynamic_cast<ImageSwitch*> (canvas.getChildComponent (6));
    auto* sync = dynamic_cast<ImageSwitch*> (canvas.getChildComponent (7));
    ASSERT_NE (stereo, nullptr);
    ASSERT_NE (sync, nullptr);
    EXPECT_EQ (stereo->getBounds(), stereoArea);
    EXPECT_EQ (sync->getBounds(), syncArea);
    EXPECT_EQ (stereo->getTooltip(), juce::String ("Mono / Stereo (ping-pong)"));
    EXPECT_EQ (sync->getTooltip(), juce::String ("Sync: lock Time to the host tempo (note values)"));

    EXPECT_EQ (canvas.getChildComponent (8), &footswitchOf (e));
    EXPECT_EQ (footswitchOf (e).getBounds(), footswitchArea);
    EXPECT_TRUE (footswitchOf (e).getTooltip().isEmpty());
    EXPECT_NE (dynamic_cast<BrandLink*> (canvas.getChildComponent (9)), nullptr);
    EXPECT_EQ (canvas.getChildComponent (9)->getBounds(), symbolArea);
    EXPECT_EQ (canvas.getChildComponent (10), &presetBarOf (e));
    EXPECT_EQ (presetBarOf (e).getBounds(), presetArea);

    // The update button lies above everything else and stays hidden without a newer version.
    EXPECT_EQ (canvas.getChildComponent (11), &updateButtonOf (e));
    EXPECT_EQ (updateButtonOf (e).getBounds(), updateArea);
    EXPECT_FALSE (updateButtonOf (e).isVisible());

    // The editor itself: the tooltip window on top, the canvas and the corner resizer.
    EXPECT_NE (childOfType<juce::TooltipWindow> (e), nullptr);
    EXPECT_NE (childOfType<juce::ResizableCornerComponent> (e), nullptr);
}

TEST_F (EditorWindow, KnobsAndSwitchesFollowTheirParametersBothWays)
{
    auto& e = openEditor (false);
    const auto knobs = knobsOf (e);

    // Learn-slot order: Time, Repeats, Mix, Fall, Wobble, Drive.
    for (size_t slot = 0; slot < 6; ++slot)
    {
        // learnIds lists parameter ids in slot order, which pairs each id with knobs[slot].
        const auto* id = DropwakeProcessor::learnIds[slot];
        SCOPED_TRACE (id);
        auto& p = parameter (*processor, id);

        // A host-side change reaches the knob only through the message queue, so the queue is
        // delivered before checking.
        p.setValueNotifyingHost (0.8f);
        testsupport::deliverQueuedMessages();
        EXPECT_NEAR (knobs[slot]->getValue(), 0.8, 1.0e-6);

        // A synchronous notification writes through to the parameter at once, with no pumping
        // needed.
        knobs[slot]->setValue (0.25, juce::sendNotificationSync);
        EXPECT_NEAR (p.getValue(), 0.25f, 1.0e-6f);
    }

    auto* stereo = dynamic_cast<ImageSwitch*> (canvasOf (e).getChildComponent (6));
    auto* sync = dynamic_cast<ImageSwitch*> (canvasOf (e).getChildComponent (7));
    // These are the defaults the fresh processor starts with: stereo on, sync off.
    EXPECT_TRUE (stereo->getToggleState());
    EXPECT_FALSE (sync->getToggleState());

    parameter (*processor, "sync").setValueNotifyingHost (1.0f);
    testsupport::deliverQueuedMessages();
    EXPECT_TRUE (sync->getToggleState());

    stereo->setToggleState (false, juce::sendNotificationSync);
    // Switch states map to a normalized boolean, where a value below 0.5 means off.
    EXPECT_LT (parameter (*processor, "stereo").getValue(), 0.5f);
}

TEST_F (EditorWindow, DoubleClickReturnsEachKnobToItsDefault)
{
    auto& e = openEditor (false);
    const auto knobs = knobsOf (e);
    // Normalized default values, in learn-slot order.
    const double defaults[] = { 0.45, 0.40, 0.50, 0.30, 0.30, 0.50 };

    for (size_t slot = 0; slot < 6; ++slot)
    {
        SCOPED_TRACE (DropwakeProcessor::learnIds[slot]);
        EXPECT_TRUE (knobs[slot]->isDoubleClickReturnEnabled());
        EXPECT_NEAR (knobs[slot]->getDoubleClickReturnValue(), defaults[slot], 1.0e-6);

        // A real double-click on the knob's centre.
        knobs[slot]->setValue (0.9, juce::sendNotificationSync);
        const juce::Point<float> centre (54.5f, 54.5f);
        // The handler is called directly with a synthesized event, and the knob's reset must reach
        // the parameter.
        knobs[slot]->mouseDoubleClick (mouseAt (*knobs[slot], centre));
        EXPECT_NEAR (parameter (*processor, DropwakeProcessor::learnIds[slot]).getValue(), (float) defaults[slot], 1.0e-6f);
    }
}

TEST_F (EditorWindow, LedFollowsTheFootswitchAndTheHostsBypass)
{
    auto& e = openEditor (false);
    auto& canvas = canvasOf (e);
    auto& footswitch = footswitchOf (e);
    // ledOn is a callback the canvas asks when painting, so the LED state is read through it.
    ASSERT_TRUE (canvas.ledOn != nullptr);

    // The repaint counter shows that each LED change also schedules a redraw.
    auto& repaints = countRepaints (canvas);

    EXPECT_TRUE (canvas.ledOn());

    // triggerClick posts its click asynchronously, hence the message delivery after it.
    footswitch.triggerClick();
    testsupport::deliverQueuedMessages();
    EXPECT_TRUE (footswitch.getToggleState());
    EXPECT_GT (parameter (*processor, "bypass").getValue(), 0.5f);
    EXPECT_FALSE (canvas.ledOn());
    EXPECT_GT (repaints.count, 0);

    // Reset so that only repaints caused by the host's bypass change are counted.
    repaints.count = 0;
    parameter (*processor, "bypass").setValueNotifyingHost (0.0f);
    testsupport::deliverQueuedMessages();
    EXPECT_FALSE (footswitch.getToggleState());
    EXPECT_TRUE (canvas.ledOn());
    EXPECT_GT (repaints.count, 0);
}

TEST_F (EditorWindow, PresetBarShowsTheCurrentPresetAndItsModifiedMarkAtTheNextTick)
{
    auto& e = openEditor (false);
    auto& bar = presetBarOf (e);
    EXPECT_EQ (bar.displayText, juce::String ("LOW TIDE"));

    // Loading changes the processor's state, but the bar reads it only on its timer tick.
    presets.loadFactory (3);
    pumpTicks();
    EXPECT_EQ (bar.displayText, juce::String ("SHIPWRECK RADIO"));

    parameter (*processor, "drive").setValueNotifyingHost (0.2f);
    pumpTicks();
    // The mark appears once a parameter differs from the loaded preset.
    EXPECT_EQ (bar.displayText, juce::String ("SHIPWRECK RADIO *"));

    // The arrows step through the presets.
    bar.onNext();
    pumpTicks();
    EXPECT_EQ (bar.displayText, juce::String ("FATHOMS"));
    // Two steps back before one tick: each call steps from the current preset, not from the text
    // on display.
    bar.onPrevious();
    bar.onPrevious();
    pumpTicks();
    EXPECT_EQ (bar.displayText, juce::String ("UNDERTOW"));

    // A second editor of the same processor starts from its state.
    DropwakeEditor second (*processor);
    EXPECT_EQ (presetBarOf (second).displayText, juce::String ("UNDERTOW"));
}

TEST_F (EditorWindow, TheArrowsStepOverPresetFilesOnWhichTheParsersSearchesFindNothing)
{
    // Between two presets, files of the whole bound on which the framework's parser searched the
    // rest of the text again from one place after another, for seconds at each read of a step.
    // Each root sets a value first, so a reader that took the file would land on it.
    writePreset ("Alpha");
    // Numbering gives each hostile file its own name, so all of them sort between Alpha and Zed.
    int number = 0;

    for (const auto& form : hostile::searchesThatFindNothing ("BRINEFALL_PRESET", "time=\"0.9\"", PresetManager::maxFileBytes))
    {
        SCOPED_TRACE (form.what);
        ASSERT_TRUE (presetFile ("Beta " + juce::String (++number)).replaceWithText (form.text));
    }

    writePreset ("Zed");
    presets.loadUser ("Alpha");

    auto& e = openEditor();
    auto& bar = presetBarOf (e);
    ASSERT_TRUE (pumpUntil ([&] { return bar.displayText == "ALPHA"; }));
    // Computes nextArea and prevArea, which the clicks below aim at.
    bar.updateLayout();

    // Stepping must skip every Beta file; a step that took one would show its name instead of ZED.
    click (e, bar, bar.nextArea.getCentre());
    EXPECT_TRUE (pumpUntil ([&] { return bar.displayText == "ZED"; })) << bar.displayText;
    click (e, bar, bar.prevArea.getCentre());
    EXPECT_TRUE (pumpUntil ([&] { return bar.displayText == "ALPHA"; })) << bar.displayText;
}

TEST_F (EditorWindow, LearnRingPulsesOnTheArmedKnobOnly)
{
    auto& e = openEditor (false);
    const auto knobs = knobsOf (e);
    // learnSlot holds the armed slot, and -1 means no slot is armed.
    auto& learnSlot = processor->learnSlot;

    // Builds one flag per knob in slot order, so "000100" means only Fall glows.
    const auto lit = [&]
    {
        juce::String s;
        for (auto* k : knobs)
            s << (k->learnGlow ? "1" : "0");
        return s;
    };

    pumpTicks();
    EXPECT_EQ (lit(), juce::String ("000000"));

    // Slot 3 is Fall; the phase grows by a quarter radian each tick.
    learnSlot.store (3);
    ASSERT_TRUE (pumpUntil ([&] { return knobs[3]->learnGlow; }));
    EXPECT_EQ (lit(), juce::String ("000100"));
    pumpTicks (4);
    const float phase = knobs[3]->pulsePhase;
    // Four ticks at a quarter radian each give at least 1.0.
    EXPECT_GE (phase, 1.0f);
    // The phase advances only in whole quarter steps.
    EXPECT_FLOAT_EQ (std::fmod (phase, 0.25f), 0.0f);

    learnSlot.store (-1);
    ASSERT_TRUE (pumpUntil ([&] { return ! knobs[3]->learnGlow; }));
    EXPECT_EQ (lit(), juce::String ("000000"));
    const float reached = knobs[3]->pulsePhase;
    pumpTicks();
    // While disarmed the phase stays frozen where it stopped.
    EXPECT_FLOAT_EQ (knobs[3]->pulsePhase, reached);

    // Armed again, it continues from the phase it reached.
    learnSlot.store (3);
    ASSERT_TRUE (pumpUntil ([&] { return knobs[3]->learnGlow; }));
    // The tick that lights the ring again adds exactly one quarter step to the phase.
    EXPECT_FLOAT_EQ (knobs[3]->pulsePhase, reached + 0.25f);

    // Moving the arming from Mix to Wobble between two ticks swaps the rings in one tick.
    learnSlot.store (2);
    ASSERT_TRUE (pumpUntil ([&] { return knobs[2]->learnGlow; }));
    EXPECT_EQ (lit(), juce::String ("001000"));
    learnSlot.store (4);
    ASSERT_TRUE (pumpUntil ([&] { return knobs[4]->learnGlow; }));
    EXPECT_EQ (lit(), juce::String ("000010"));
}

TEST_F (EditorWindow, KnobTooltipsNameTheBoundControllerAfterLearnAndForget)
{
    auto& e = openEditor (false);
    const auto knobs = knobsOf (e);

    for (auto* k : knobs)
        EXPECT_EQ (k->getTooltip(), juce::String ("Right-click for MIDI Learn"));

    // Controller 0 counts as bound, and 127 is the top of the range.
    processor->midiCC[0].store (0);
    // Only a value of -1 means unbound, so 0 shows as a bound controller.
    processor->midiCC[5].store (127);
    pumpTicks();
    EXPECT_EQ (knobs[0]->getTooltip(), juce::String ("MIDI CC 0  (right-click for MIDI Learn)"));
    EXPECT_EQ (knobs[5]->getTooltip(), juce::String ("MIDI CC 127  (right-click for MIDI Learn)"));
    EXPECT_EQ (knobs[1]->getTooltip(), juce::String ("Right-click for MIDI Learn"));

    // Storing -1 forgets the binding, and the plain learn hint returns on the next tick.
    processor->midiCC[0].store (-1);
    pumpTicks();
    EXPECT_EQ (knobs[0]->getTooltip(), juce::String ("Right-click for MIDI Learn"));

    // A new editor writes every tooltip from the bindings at once.
    DropwakeEditor second (*processor);
    EXPECT_EQ (knobsOf (second)[5]->getTooltip(), juce::String ("MIDI CC 127  (right-click for MIDI Learn)"));
}
