#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "update/UpdateChecker.h"

// The logic behind the editor's update button: whether the checker's latest version is newer than
// this build's, the button's tooltip, and where a click leads.

// This build's own version, as both deliverables report it.
inline constexpr const char* ownVersion = ProductInfo::version;

// True when latest is a newer version than own. Both are split at every "." (an empty piece counts
// as 0) and compared piece by piece as integers, a missing piece counting as 0; a piece's value is
// its leading integer, so "1.3.0-beta" equals 1.3.0 and "v1.4" reads as 0.4.
bool isNewerVersion (const juce::String& latest, const juce::String& own = ownVersion);

// The button's tooltip for a newer version and its release notes (which may be empty).
juce::String updateTooltip (const juce::String& latest, const juce::String& notes);

// The page a click opens: the feed's address only when it is an https address, otherwise the
// maker's download page.
juce::String downloadPageFor (const juce::String& url);

// The button's click action: opens the download page for the checker's latest version.
void openDownloadPage (const UpdateChecker& checker);

// The line of orange text at the top right of the pedal face, "UPDATE" and the newer version.
// The editor shows it only while a newer version is known and sets its text, tooltip and click.
class UpdateCornerButton : public juce::Button
{
public:
    UpdateCornerButton();
    ~UpdateCornerButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::String versionText;  // drawn after "UPDATE "

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCornerButton)
};
