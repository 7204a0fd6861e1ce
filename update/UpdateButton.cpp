/*
 * Compares the feed's latest version with this build's, words the update button's tooltip and
 * chooses the page a click hands to the desktop opener. UpdateCornerButton only draws the version
 * text the editor sets on it.
 */
#include "update/UpdateButton.h"

#include "editor/PedalStyle.h"
#include "update/DesktopLauncher.h"

#include <climits>
#include <cstdlib>

namespace
{
    // The leading integer of a version piece, as atoi reads it (white space, sign, digits), but
    // held at the ends of the int range where atoi's result would be undefined.
    int pieceValue (const juce::String& piece)
    {
        const auto value = std::strtol (piece.toRawUTF8(), nullptr, 10);
        // strtol already stops at the ends of the long range; the clamp then holds a piece such as
        // "99999999999" at INT_MAX wherever long is wider than int.
        return (int) juce::jlimit ((long) INT_MIN, (long) INT_MAX, value);
    }

    juce::StringArray versionPieces (const juce::String& version)
    {
        juce::StringArray pieces;
        pieces.addTokens (version.trim(), ".", {});
        return pieces;
    }
}

bool isNewerVersion (const juce::String& latest, const juce::String& own)
{
    if (latest.isEmpty())
        return false;

    const auto a = versionPieces (latest);
    const auto b = versionPieces (own);

    // Pieces are compared up to the longer list's length, a missing one as 0: "1.10" against "1.9"
    // is newer at 10 > 9, while "1.3" against "1.3.0" stays equal and ends false.
    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
    {
        const auto x = i < a.size() ? pieceValue (a[i]) : 0;
        const auto y = i < b.size() ? pieceValue (b[i]) : 0;

        if (x != y)
            return x > y;
    }

    return false;
}

juce::String updateTooltip (const juce::String& latest, const juce::String& notes)
{
    auto text = "Brinefall " + latest + " is available";

    if (notes.isNotEmpty())
        text << ": " << notes;

    return text + ". Click to open the download page.";
}

juce::String downloadPageFor (const juce::String& url)
{
    // Only an https address from the feed or cache is used; a plain http one, or an empty one,
    // falls back to the default page.
    return url.startsWith ("https://") ? url : juce::String (UpdateChecker::defaultDownloadPage);
}

void openDownloadPage (const UpdateChecker& checker)
{
    openWithDesktop (downloadPageFor (checker.url));
}

UpdateCornerButton::UpdateCornerButton()
    : juce::Button ("Update")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

UpdateCornerButton::~UpdateCornerButton() = default;

void UpdateCornerButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float alpha = shouldDrawButtonAsDown ? 1.0f : shouldDrawButtonAsHighlighted ? 0.95f : 0.75f;

    g.setColour (uiOrange.withAlpha (alpha));
    g.setFont (uiFont (13.0f, 0.18f));
    g.drawText ("UPDATE " + versionText, getLocalBounds().toFloat(), juce::Justification::centred, true);
}
