# Names, codes and addresses shared by both deliverables. Changing a code or the product name
# changes the identity hosts store in their projects, so these never change lightly.
set(BRINEFALL_PRODUCT_NAME      "Brinefall")
set(BRINEFALL_COMPANY_NAME      "Korvane Audio")
set(BRINEFALL_MANUFACTURER_CODE "Kvrn")
set(BRINEFALL_PLUGIN_CODE       "Brnf")
set(BRINEFALL_VERSION           "${PROJECT_VERSION}")
set(BRINEFALL_VST3_CATEGORIES   Fx Delay Stereo)

set(BRINEFALL_WEB_HOST "korvane-audio.com" CACHE STRING
    "Host name of the maker's web site: the update feed, the download page and the home page")

# Compile definitions for every target that compiles the product's sources or JUCE for it.
# Modal loops stay available only so that test programs can run the message loop for a while;
# the product itself never runs one.
set(BRINEFALL_JUCE_DEFINITIONS
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_CURL=1
    JUCE_JACK=1
    JUCE_MODAL_LOOPS_PERMITTED=1)
