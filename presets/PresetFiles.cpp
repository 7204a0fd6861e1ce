#include "presets/PresetManager.h"
#include "presets/OutsideFile.h"
#include "presets/PresetFields.h"
#include "presets/XmlText.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr int fileFormatVersion = 1;
    constexpr int maxNameLength = 48;

    constexpr const char* temporaryPrefix = ".save-";
    constexpr const char* temporarySuffix = ".tmp";

    // Where a preset's new text waits before it replaces the file. The framework's own naming keeps
    // the extension, which would make the temporary file a preset of its own while it exists, and
    // for good if the program dies before the move. This name is hidden, ends in ".tmp", and keeps
    // a short length of its own, so that a long preset name cannot make it too long for the file
    // system where the preset's own name still fits.
    juce::File temporaryFileFor (const juce::File& target)
    {
        return target.getParentDirectory()
                   .getNonexistentChildFile (temporaryPrefix + juce::String::toHexString (juce::Random().nextInt()), temporarySuffix, false);
    }

    // The file that a save of this name writes: where a link (or a chain of them) leads, so that a
    // preset kept elsewhere through a link is updated there and the link stays a link. A chain
    // longer than the system's own limit on links is written as it stands, which replaces it.
    juce::File fileToWrite (const juce::File& file)
    {
        auto target = file;

        for (int links = 0; links < 40 && target.isSymbolicLink(); ++links)
            target = target.getLinkedTarget();

        return target.isSymbolicLink() ? file : target;
    }

    // The temporary files of saves that died between writing and moving. A minute is far longer
    // than any save takes, so a save still under way in another program keeps its file.
    void removeLeftoverTemporaryFiles (const juce::File& folder)
    {
        const auto now = juce::Time::getCurrentTime();

        for (const auto& leftover : folder.findChildFiles (juce::File::findFiles, false, temporaryPrefix + juce::String ("*") + temporarySuffix,
                                                           juce::File::FollowSymlinks::no))
            if (now - leftover.getLastModificationTime() > juce::RelativeTime::minutes (1))
                leftover.deleteFile();
    }
}

juce::File PresetManager::userFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
               .getChildFile ("Korvane Audio")
               .getChildFile ("Brinefall")
               .getChildFile ("Presets");
}

juce::File PresetManager::fileFor (const juce::String& presetName) const
{
    const auto fileName = presetName.removeCharacters ("/\\:") + fileExtension;

    // getChildFile takes a leading "~" as the start of an absolute path on POSIX systems; behind a
    // "./" no file name can be mistaken for one, so the file always lies in the preset folder.
    return userFolder().getChildFile (juce::String (".") + juce::File::getSeparatorString() + fileName);
}

juce::String PresetManager::cleanName (const juce::String& typed)
{
    return juce::File::createLegalFileName (typed.trim())
               .substring (0, maxNameLength)
               .trim();
}

bool PresetManager::writeFile (const juce::File& file, const Preset& preset)
{
    juce::XmlElement xml (fileRootTag);
    xml.setAttribute ("version", fileFormatVersion);
    xml.setAttribute ("name", preset.name);

    for (const auto& f : presetfields::values)
        xml.setAttribute (f.id, (double) (preset.*(f.field)));

    for (const auto& f : presetfields::switches)
        xml.setAttribute (f.id, (preset.*(f.field)) ? 1 : 0);

    // A folder that cannot be made shows up as a failed write below.
    file.getParentDirectory().createDirectory();

    const auto target = fileToWrite (file);
    removeLeftoverTemporaryFiles (target.getParentDirectory());

    // The text goes to a temporary file beside the target, which then moves over the target, so an
    // existing preset is only ever replaced by a complete new file. The framework's own file
    // writer does the same but misses a short write (a full disk, a file size limit): the stream
    // reports no error for it, so the temporary file is read back before it replaces anything.
    juce::MemoryOutputStream text;
    xml.writeTo (text);

    const juce::TemporaryFile temporary (target, temporaryFileFor (target));

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (text.getData(), text.getDataSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    juce::MemoryBlock written;

    if (! temporary.getFile().loadFileAsData (written)
        || written.getSize() != text.getDataSize()
        || std::memcmp (written.getData(), text.getData(), text.getDataSize()) != 0)
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

bool PresetManager::readFile (const juce::File& file, Preset& preset)
{
    // Only a regular file within the bound, in strict UTF-8. The framework's parser hands back an
    // element without any error for a text that ends inside the root's start tag, as a file cut
    // short does. A complete document ends with '>'.
    const auto text = outsidefile::readText (file, maxFileBytes);

    if (! text || ! text->trimEnd().endsWithChar ('>') || ! xmltext::parserCanRead (*text))
        return false;

    const auto xml = juce::XmlDocument::parse (*text);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (fileRootTag))
        return false;

    const Preset defaults;
    Preset read;
    read.name = file.getFileNameWithoutExtension();

    for (const auto& f : presetfields::values)
    {
        const auto fallback = (double) (defaults.*(f.field));
        auto value = xml->getDoubleAttribute (f.id, fallback);

        // The number reader accepts "nan", which no limit would catch.
        if (std::isnan (value))
            value = fallback;

        read.*(f.field) = (float) juce::jlimit (0.0, 1.0, value);
    }

    for (const auto& f : presetfields::switches)
        read.*(f.field) = xml->getBoolAttribute (f.id, defaults.*(f.field));

    preset = read;
    return true;
}

juce::StringArray PresetManager::userPresetNames() const
{
    juce::StringArray names;

    for (const auto& file : userFolder().findChildFiles (juce::File::findFiles, false, juce::String ("*") + fileExtension))
    {
        const auto name = file.getFileNameWithoutExtension();

        // Only names that lead back to their own file, so that loading or stepping onto any listed
        // name reads that file. Where file names are case-sensitive the framework still matches the
        // extension ignoring case, and there a name may also hold a character that fileFor drops.
        // The framework also lists pipes, devices and links to them, which are no presets.
        if (fileFor (name) == file && outsidefile::isRegularFile (file))
            names.add (name);
    }

    names.sortNatural();
    return names;
}
