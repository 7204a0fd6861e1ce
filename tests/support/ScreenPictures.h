#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

typedef struct _XDisplay Display;

// Pictures of what an X server shows, and waits for what a window shows. A window here has no
// background of its own and there is no window manager: until the program paints it, the server
// shows the root window's black through it, so an unpainted window (or an unpainted part of one)
// looks all black.
namespace testsupport
{
    // What the X server shows in a screen area, read through the given connection, as an RGB
    // picture. Invalid when the area is not on the screen.
    juce::Image grabScreen (Display* display, juce::Rectangle<int> area);

    // True when every pixel has the same colour, as an unpainted window's have.
    bool isUniform (const juce::Image& picture);

    // A picture of a painted face: valid, not all one colour, and at most half of it the
    // unpainted black (more is a window painted in part, or resized and not yet painted at its
    // new size).
    bool isPainted (const juce::Image& picture);

    // The number of pixels in which two pictures differ; -1 when one is invalid or their sizes
    // differ.
    int pixelsApart (const juce::Image& a, const juce::Image& b);

    // A few words on what a picture shows, for failure messages.
    juce::String describePicture (const juce::Image& picture);

    // What a wait for a picture ended with: the last picture taken and, when the wait did not
    // reach what it waited for, a message that says what it waited for and what it saw.
    struct PictureWait
    {
        juce::Image picture;
        juce::String failure;

        bool reached() const { return failure.isEmpty(); }
    };

    // Takes pictures of one place on the screen until they show what is waited for. Each wait
    // ends as soon as that holds, or fails at its limit, which only a real fault reaches.
    class ScreenWatch
    {
    public:
        // Generous: a sanitizer build on a loaded machine takes seconds for its first paint.
        static constexpr int limitMs = 30000;

        // takePicture photographs the place (it may look up where the place is each time);
        // pause lets the given milliseconds pass between pictures (a sleep, or a run of the
        // message loop when the window belongs to this process); what names the place in
        // failure messages ("the preset bar").
        ScreenWatch (std::function<juce::Image()> takePicture, std::function<void (int)> pause, juce::String what);

        // Until the place shows a painted face.
        PictureWait painted (int limit = limitMs) const;

        // Until the place shows a painted face that has stopped changing: the same in two
        // pictures in a row.
        PictureWait settled (int limit = limitMs) const;

        // Until the place has settled on a painted face that differs from before, which must be
        // a painted picture itself (so that a first paint does not count as a change).
        PictureWait changedFrom (const juce::Image& before, int limit = limitMs) const;

        // Until the place shows exactly the expected picture, which must be a painted one.
        PictureWait showing (const juce::Image& expected, int limit = limitMs) const;

    private:
        using Reached = std::function<bool (const juce::Image& now, const juce::Image& previous)>;
        using Describe = std::function<juce::String (const juce::Image& now, const juce::Image& previous)>;

        PictureWait waitFor (const juce::String& goal, int limit, const Reached& reached, const Describe& describe) const;

        std::function<juce::Image()> take;
        std::function<void (int)> pause;
        juce::String what;
    };

    // Runs the message loop until the component's window is mapped and viewable on the X server,
    // or the limit passes; false then.
    bool waitUntilWindowShown (juce::Component& component, int limitMs = ScreenWatch::limitMs);
}
