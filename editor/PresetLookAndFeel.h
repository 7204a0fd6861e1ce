#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the editor's popup menus and in-editor dialogs: near-black panels, cream text, orange
// accents and the pedal's typeface, every menu item and header in capitals. Menus follow the size
// of the pedal through scale (the editor's width / 553), which the menu code sets just before it
// shows a menu; the dialog fonts do not depend on it. Never installed on the editor or its widgets.
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();
    ~PresetLookAndFeel() override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                             const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool isHighlighted,
                                       const juce::PopupMenu::Item& item, const juce::PopupMenu::Options& options) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName,
                                                const juce::PopupMenu::Options& options) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                               int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options& options) override;

    // The framework of this version has no size call of its own for section headers (it makes
    // them one and a half item heights high); headers added through addSectionHeader below are
    // sized by this instead.
    void getIdealPopupMenuSectionHeaderSizeWithOptions (const juce::String& sectionName, int standardMenuItemHeight,
                                                        int& idealWidth, int& idealHeight,
                                                        const juce::PopupMenu::Options& options);

    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options& options) override;

    // Adds a section header that this look sizes and draws. Menus that use this look add their
    // headers here rather than with juce::PopupMenu::addSectionHeader.
    static void addSectionHeader (juce::PopupMenu& menu, const juce::String& sectionName);

    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};
