#include "engine/DropwakeProcessor.h"
#include "engine/StrictUtf8.h"
#include "presets/XmlText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

// The saved state is the framework's binary wrapping of the parameter tree's XML, with the six
// controller bindings added as one element. Restoring never applies a preset: the parameters come
// back exactly as saved, and only the identity of the current preset is chosen from the tree.

namespace
{
    const juce::String stateType ("PARAMS");
    const juce::String learnTag ("MIDI_LEARN");

    // The state's text is under a kilobyte; a block whose text would be longer than this is refused
    // before anything of it is copied or parsed.
    constexpr int maxTextBytes = 64 * 1024;

    // The framework's wrapping, as its reader checks it: a magic number, a text length above zero
    // and at most that many bytes of text after the eight-byte header. Four kinds of text are
    // refused here that its reader would take: a text longer than maxTextBytes, bytes that are not
    // UTF-8 (strictly), which it would decode past their end, a document cut off inside the root's
    // start tag, which its parser returns as an element without children, so every parameter would
    // go back to its default, and a document that its parser mishandles (xmltext::parserCanRead),
    // such as one nested too deeply for the thread's stack.
    bool holdsCompleteText (const void* data, int sizeInBytes)
    {
        constexpr int headerSize = 8;

        if (data == nullptr || sizeInBytes <= headerSize)
            return false;

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return false;

        const auto* text = static_cast<const char*> (data) + headerSize;
        const auto available = juce::jmin (sizeInBytes - headerSize, length);

        if (available > maxTextBytes)
            return false;

        auto end = text;

        while (end < text + available && *end != 0)
            ++end;

        if (! strictutf8::isStrictUtf8 (reinterpret_cast<const juce::uint8*> (text), (size_t) (end - text)))
            return false;

        while (end > text && juce::CharacterFunctions::isWhitespace (end[-1]))
            --end;

        return end > text && end[-1] == '>' && xmltext::parserCanRead (juce::String::fromUTF8 (text, (int) (end - text)));
    }

    // The framework's parser keeps an attribute that is given twice, which no well-formed document
    // does, and the tree made from it then holds two properties of one name: a parameter's value is
    // then read from one and saved under the other, so the saved state no longer restores what was
    // restored. Names are compared without a "base64:" prefix, which the tree drops where it can.
    // They are taken from a tree made of the document, whose properties are reached by index at
    // once, where an element's attributes are not: over thousands of attributes that walk took
    // most of a second.
    bool repeatsAProperty (const juce::ValueTree& tree)
    {
        std::vector<juce::String> names;
        names.reserve ((size_t) tree.getNumProperties());

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i).toString();
            names.push_back (name.startsWith ("base64:") ? name.substring (7) : name);
        }

        std::sort (names.begin(), names.end());

        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return true;

        for (const auto& child : tree)
            if (repeatsAProperty (child))
                return true;

        return false;
    }

    // A tree has nothing that text between elements could become; the framework drops it, but
    // asserts on the way.
    void removeText (juce::XmlElement& element)
    {
        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            removeText (*child);
    }

    bool isLearnElement (const juce::XmlElement& element)
    {
        return element.getTagName().equalsIgnoreCase (learnTag);
    }
}

void DropwakeProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    std::unique_ptr<juce::XmlElement> xml;

    {
        // The tree and the identity in it are copied as one, never halfway through a restore.
        const juce::ScopedLock sl (presets.lock);
        xml = parameters.copyState().createXml();
    }

    if (xml == nullptr)
        return;

    auto* learn = xml->createNewChildElement (learnTag);

    for (size_t slot = 0; slot < numLearnSlots; ++slot)
        learn->setAttribute (learnIds[slot], midiCC[slot].load());

    copyXmlToBinary (*xml, destData);
}

void DropwakeProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! holdsCompleteText (data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType))
        return;

    removeText (*xml);

    if (repeatsAProperty (juce::ValueTree::fromXml (*xml)))
        return;

    // The first bindings element counts. Every one is taken out, so that none ever becomes part of
    // the tree: a stale copy left there would be saved ahead of the fresh one and win the next
    // restore.
    bool bindingsRead = false;
    std::array<int, numLearnSlots> bindings {};

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();

        if (isLearnElement (*child))
        {
            if (! bindingsRead)
            {
                for (size_t slot = 0; slot < numLearnSlots; ++slot)
                {
                    const auto id = learnIds[slot];
                    const auto cc = juce::jmin (child->hasAttribute (id) ? child->getIntAttribute (id) : -1, 127);
                    bindings[slot] = cc >= 0 ? cc : -1;
                }

                bindingsRead = true;
            }

            xml->removeChildElement (child, true);
        }
        else if (child->hasAttribute ("value") && std::isnan (child->getDoubleAttribute ("value")))
        {
            // The number reader accepts "nan", and the parameters' own limits let it through to the
            // audio thread. Without a value the parameter goes back to its default.
            child->removeAttribute ("value");
        }

        child = next;
    }

    if (bindingsRead)
        for (size_t slot = 0; slot < numLearnSlots; ++slot)
            midiCC[slot].store (bindings[slot]);

    auto tree = juce::ValueTree::fromXml (*xml);
    const auto storedName = tree.getProperty ("presetName").toString();
    const auto storedIsUser = (bool) tree.getProperty ("presetIsUser", false);

    // The preset the state names: read from its file or found in the factory list. Without one,
    // the record is captured from the restored values under the stored name.
    std::optional<PresetManager::Preset> named;
    auto name = storedName;
    auto isUser = storedIsUser;

    if (storedName.isEmpty())
    {
        name = PresetManager::factory()[0].name;
        isUser = false;
    }
    else if (storedIsUser)
    {
        PresetManager::Preset fromFile;

        if (PresetManager::readFile (presets.fileFor (storedName), fromFile))
            named = fromFile;
    }
    else
    {
        for (const auto& preset : PresetManager::factory())
        {
            if (preset.name == storedName)
            {
                named = preset;
                break;
            }
        }
    }

    if (named)
        name = named->name;

    // The identity is written into the new tree before the framework takes it over. From then on
    // the framework's timer writes into the tree on the message thread under a lock of its own,
    // so a restore on any other thread must not touch the tree afterwards.
    tree.setProperty ("presetName", name, nullptr);
    tree.setProperty ("presetIsUser", isUser, nullptr);

    const juce::ScopedLock sl (presets.lock);

    parameters.replaceState (tree);
    presets.current = named ? *named : presets.capture (name);
    presets.currentIsUser = isUser;
}
