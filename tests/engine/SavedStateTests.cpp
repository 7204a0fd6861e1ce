/*
 * Tests how the processor saves its state into a block and restores it. The cases cover the
 * block's layout, round trips between processors, and refusal of unusable or oversized blocks
 * without any change or host notification. They also cover MIDI_LEARN bindings and how a preset
 * name and user flag are resolved without applying the preset. `observe` snapshots everything a
 * restore may change, so each test compares snapshots before and after. `wrap` builds blocks by
 * hand with any text and length field, and `edited` alters a real saved block through its parsed
 * XML.
 */
#include <gtest/gtest.h>

#include "tests/engine/EngineTestSupport.h"
#include "presets/XmlText.h"
#include "tests/support/HostileFiles.h"

#include <cstring>

using namespace enginetest;
using Preset = PresetManager::Preset;

namespace
{
    // `observe` reads the parameters in this order. The layout test compares them only after
    // sorting, because the saved order is the framework tree's.
    const char* const parameterIds[] = { "time", "repeats", "fall", "mix", "wobble", "drive", "stereo", "sync", "bypass" };

    // Everything a restore may change, to show that a refused block changes none of it.
    struct Observed
    {
        std::vector<float> parameters;
        std::vector<int> bindings;
        juce::String name, treeName;
        bool isUser = false;
        juce::var treeIsUser;
        float time = 0, repeats = 0, mix = 0, fall = 0, wobble = 0, drive = 0;
        bool stereo = false, sync = false;

        bool operator== (const Observed& o) const
        {
            return parameters == o.parameters && bindings == o.bindings && name == o.name && treeName == o.treeName
                && isUser == o.isUser && treeIsUser == o.treeIsUser && time == o.time && repeats == o.repeats
                && mix == o.mix && fall == o.fall && wobble == o.wobble && drive == o.drive
                && stereo == o.stereo && sync == o.sync;
        }
    };

    // The snapshot gathers four sources: the raw parameter values, the binding atomics, the preset
    // manager's current snapshot, and the two identity properties on the tree. A restore that
    // touches any of them therefore shows.
    Observed observe (DropwakeProcessor& p)
    {
        Observed o;

        for (auto* id : parameterIds)
            o.parameters.push_back (raw (p, id));

        for (auto& cc : p.midiCC)
            o.bindings.push_back (cc.load());

        const auto now = p.presets.currentSnapshot();
        o.name = now.preset.name;
        o.isUser = now.isUser;
        o.time = now.preset.time;     o.repeats = now.preset.repeats; o.mix = now.preset.mix;
        o.fall = now.preset.fall;     o.wobble = now.preset.wobble;   o.drive = now.preset.drive;
        o.stereo = now.preset.stereo; o.sync = now.preset.sync;
        o.treeName = p.parameters.state.getProperty ("presetName").toString();
        o.treeIsUser = p.parameters.state.getProperty ("presetIsUser");
        return o;
    }

    juce::MemoryBlock save (DropwakeProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (DropwakeProcessor& p, const juce::MemoryBlock& block)
    {
        // The size is passed as an int, as the framework's call takes it.
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The framework's wrapping written by hand, so a test can give any bytes and any length field.
    juce::MemoryBlock wrapBytes (const void* text, size_t size, juce::uint32 lengthField, bool terminate = true)
    {
        juce::MemoryOutputStream out;
        // The framework's magic number comes first, then the length field, then the text.
        // `MemoryOutputStream` writes ints little-endian, which the layout test reads back with
        // `littleEndianInt`.
        out.writeInt ((int) 0x21324356);
        out.writeInt ((int) lengthField);
        out.write (text, size);

        // With `terminate` false, the block ends on the text's last byte, so a sequence cut at the
        // end has nothing after it.
        if (terminate)
            out.writeByte (0);

        return out.getMemoryBlock();
    }

    juce::MemoryBlock wrap (const juce::String& text, juce::uint32 lengthField)
    {
        return wrapBytes (text.toRawUTF8(), text.getNumBytesAsUTF8(), lengthField);
    }

    // Bytes as they stand, which need not be text the framework's strings take.
    juce::MemoryBlock wrapRaw (const char* bytes)
    {
        // `strlen` stops at the first zero byte, so the bytes given here must contain none. The
        // length field equals the byte count.
        const auto size = std::strlen (bytes);
        return wrapBytes (bytes, size, (juce::uint32) size);
    }

    juce::MemoryBlock wrap (const juce::String& text)
    {
        // The length field matches the text, so only the callers that pass their own field build a
        // mismatch.
        return wrap (text, (juce::uint32) text.getNumBytesAsUTF8());
    }

    // A saved state as XML text, edited by the callback before it is wrapped again.
    juce::MemoryBlock edited (DropwakeProcessor& p, const std::function<void (juce::XmlElement&)>& edit)
    {
        const auto block = save (p);
        // This assumes the saved block parses; the callbacks dereference the result without a
        // check.
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        edit (*xml);
        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    void setParameter (DropwakeProcessor& p, const char* id, float value)
    {
        p.parameters.getParameter (id)->setValueNotifyingHost (value);
    }

    // A processor moved away from every default: values, switches, bindings and preset.
    void makeDistinct (DropwakeProcessor& p)
    {
        p.presets.loadFactory (6);   // "Lighthouse"
        setParameter (p, "time", 0.91f);
        setParameter (p, "drive", 0.07f);
        setParameter (p, "stereo", 0.0f);
        setParameter (p, "bypass", 1.0f);

        // The slot order is time, repeats, mix, fall, wobble, drive, as the MIDI_LEARN attributes
        // show. The values include none (−1) and both ends of the range, 0 and 127.
        const int bindings[] = { 7, -1, 0, 127, 64, 12 };

        for (size_t slot = 0; slot < 6; ++slot)
            p.midiCC[slot].store (bindings[slot]);
    }

    class SavedState : public ::testing::Test
    {
    protected:
        void SetUp() override    { clean(); }
        void TearDown() override { clean(); }

        static void clean()
        {
            // Deletes two levels above the user folder before and after each test, so user presets
            // written by one test never reach another.
            PresetManager::userFolder().getParentDirectory().getParentDirectory().deleteRecursively();
        }

        static void writeUserPreset (const juce::String& name, const Preset& values)
        {
            DropwakeProcessor p;
            // A failing `ASSERT` here returns only from this helper; the test goes on and fails
            // later on the missing file.
            ASSERT_TRUE (PresetManager::writeFile (p.presets.fileFor (name), values));
        }
    };
}

TEST_F (SavedState, AFreshProcessorRoundTripsIntoAnotherOne)
{
    DropwakeProcessor source, target;
    // The target is moved away from the defaults first, so a match afterwards shows the restore
    // overwrote both the value and the preset.
    setParameter (target, "mix", 0.9f);
    target.presets.loadFactory (2);

    restore (target, save (source));

    EXPECT_TRUE (observe (target) == observe (source));
    EXPECT_EQ (target.presets.current.name, juce::String ("Low Tide"));
    EXPECT_FALSE (target.presets.currentIsUser);
    EXPECT_FALSE (target.presets.isModified());

    for (auto& cc : target.midiCC)
        EXPECT_EQ (cc.load(), -1);
}

TEST_F (SavedState, EveryParameterBindingAndTheIdentityComeBackAndSaveToTheSameBytes)
{
    DropwakeProcessor source;
    makeDistinct (source);
    const auto block = save (source);

    DropwakeProcessor target;
    restore (target, block);

    EXPECT_TRUE (observe (target) == observe (source));
    EXPECT_EQ (target.presets.current.name, juce::String ("Lighthouse"));
    EXPECT_TRUE (target.presets.isModified());
    // Saving the restored processor gives the same bytes, so the format holds steady through a
    // round trip.
    EXPECT_EQ (save (target), block);
}

TEST_F (SavedState, TheBlockIsTheFrameworksWrappingOfOneLineOfXmlWithTheBindingsLast)
{
    DropwakeProcessor processor;
    makeDistinct (processor);

    juce::MemoryBlock block;
    // The block is filled with 0xee beforehand, so any leftover bytes would show in the size
    // check.
    block.setSize (4096);
    block.fillWith (0xee);
    processor.getStateInformation (block);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 ((const char*) bytes), 4), juce::String ("VC2!"));

    const auto n = juce::ByteOrder::littleEndianInt (bytes + 4);
    // Eight header bytes, n bytes of text and one terminating zero.
    EXPECT_EQ (block.getSize(), (size_t) n + 9);   // the old contents are replaced, not appended to
    EXPECT_EQ (bytes[8 + n], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) n);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS presetName=\"Lighthouse\" presetIsUser=\"0\">"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    // Nine PARAM elements, then MIDI_LEARN as the tenth.
    EXPECT_EQ (xml->getNumChildElements(), 10);

    auto* learn = xml->getChildElement (9);
    ASSERT_EQ (learn->getTagName(), juce::String ("MIDI_LEARN"));
    ASSERT_EQ (learn->getNumAttributes(), 6);

    const char* names[] = { "time", "repeats", "mix", "fall", "wobble", "drive" };
    const char* values[] = { "7", "-1", "0", "127", "64", "12" };

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (learn->getAttributeName (i), juce::String (names[i]));
        EXPECT_EQ (learn->getAttributeValue (i), juce::String (values[i]));
    }

    // One element per parameter, in the order the framework's tree keeps them.
    juce::StringArray ids, expectedIds (parameterIds, 9);

    for (int i = 0; i < 9; ++i)
    {
        auto* param = xml->getChildElement (i);
        EXPECT_EQ (param->getTagName(), juce::String ("PARAM"));
        EXPECT_TRUE (param->hasAttribute ("value"));
        ids.add (param->getStringAttribute ("id"));
    }

    // Both lists are sorted, so only the set of ids is checked, not the tree's order.
    ids.sort (false);
    expectedIds.sort (false);
    EXPECT_EQ (ids, expectedIds);
}

TEST_F (SavedState, ABlockThatCannotBeUsedChangesNothing)
{
    DropwakeProcessor reference;
    const auto good = save (reference);
    const auto goodText = xmlOf (good)->toString (juce::XmlElement::TextFormat().singleLine());

    auto withMagic = good;
    // Only the first byte of an otherwise good block is changed.
    static_cast<char*> (withMagic.getData())[0] = 'X';

    juce::MemoryBlock eightBytes (good.getData(), 8);
    juce::MemoryBlock empty;

    // Bytes that are not UTF-8 inside an otherwise fine document, and a multi-byte sequence cut by
    // the end of the block.
    auto notUtf8 = wrap (goodText);
    // Index 40 counts the 8-byte header, so the changed byte lies inside the text. 0xff never
    // occurs in UTF-8.
    static_cast<juce::uint8*> (notUtf8.getData())[40] = 0xff;
    const char cut[] = "<PARAMS presetName=\"x\"/>\xc3";
    // The length field leaves out the terminator, and no terminator is written, so the lead byte
    // 0xc3 is the block's last byte.
    const auto cutSequence = wrapBytes (cut, sizeof (cut) - 1, (juce::uint32) sizeof (cut) - 1, false);

    // A block cut short keeps its length field; the text then ends inside the root's start tag, or
    // inside its list of parameters.
    const juce::MemoryBlock cutInRootTag (good.getData(), 8 + (size_t) goodText.indexOf ("presetIsUser"));
    const juce::MemoryBlock cutInParameters (good.getData(), good.getSize() / 2);

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "empty",                 empty },
        { "eight bytes",           eightBytes },
        { "another magic number",  withMagic },
        { "length zero",           wrap (goodText, 0) },
        { "negative length",       wrap (goodText, 0xffffffffu) },
        { "broken XML",            wrap ("<PARAMS presetName=\"Riptide\"><PARAM id=\"time\" value=\"0.1\"></PARAMS>") },
        { "text that is no XML",   wrap ("presetName=Riptide") },
        { "another root",          wrap ("<PARAMETERS presetName=\"Riptide\"><MIDI_LEARN time=\"5\"/></PARAMETERS>") },
        { "root of a preset file", wrap ("<BRINEFALL_PRESET time=\"0.1\"/>") },
        { "not UTF-8",             notUtf8 },
        { "cut UTF-8 sequence",    cutSequence },
        { "cut in the root tag",   cutInRootTag },
        { "cut in the parameters", cutInParameters },
        { "root tag never closed", wrap ("<PARAMS presetName=\"Riptide\" presetIsUser=\"0\" ") },

        // Not well-formed, though the framework's parser takes them: an attribute given twice.
        { "an id given twice",     wrap ("<PARAMS presetName=\"Riptide\"><PARAM id=\"repeats\" id=\"mix\" value=\"0.9\"/></PARAMS>") },
        { "a value given twice",   wrap ("<PARAMS><PARAM id=\"time\" value=\"0.1\" base64:value=\"AAAA\"/></PARAMS>") },
        { "a binding given twice", wrap ("<PARAMS><MIDI_LEARN time=\"5\" drive=\"6\" time=\"9\"/></PARAMS>") },
        { "a root name twice",     wrap ("<PARAMS presetName=\"Riptide\" presetName=\"Fathoms\"/>") },

        // The framework's parser would go round for ever on an instruction followed by text.
        { "instruction inside",    wrap ("<PARAMS presetName=\"Riptide\"><?pi?>text</PARAMS>") },
        { "declared entities",     wrap ("<!DOCTYPE PARAMS [<!ENTITY r \"Riptide\">]><PARAMS presetName=\"&r;\"/>") },
        { "overlong UTF-8",        wrapRaw ("<PARAMS presetName=\"Riptide\" pres\xc1\x8cUser=\"1\"/>") },
        { "a UTF-8 surrogate",     wrapRaw ("<PARAMS presetName=\"Rip\xed\xa0\x80tide\"/>") },
        { "markup as an entity",   wrap ("<PARAMS presetName=\"Riptide\">&<PARAM id=\"time\" value=\"0.1\">&#x4;</PARAMS>") },
    };

    // Each case starts from a fresh processor moved away from every default. The recorder shows
    // that a refused block also sends no parameter change to the host.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DropwakeProcessor processor;
        makeDistinct (processor);
        const auto before = observe (processor);

        HostRecorder host;
        processor.addListener (&host);
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        processor.removeListener (&host);

        EXPECT_TRUE (observe (processor) == before);
        EXPECT_TRUE (host.changed.empty());
    }

    DropwakeProcessor processor;
    const auto before = observe (processor);
    // A null pointer with a nonzero size is refused too.
    processor.setStateInformation (nullptr, 100);
    EXPECT_TRUE (observe (processor) == before);
}

TEST_F (SavedState, RootAndBindingsElementMatchIgnoringCaseButAttributeNamesDoNot)
{
    DropwakeProcessor processor;
    // The root and MIDI_LEARN tags are lower case, and the time binding is named TIME.
    restore (processor, wrap ("<params presetName=\"Riptide\" presetIsUser=\"0\">"
                              "<PARAM id=\"time\" value=\"0.25\"/>"
                              "<midi_learn TIME=\"3\" repeats=\"4\" mix=\"5\" fall=\"6\" wobble=\"7\" drive=\"8\"/></params>"));

    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.25f);
    // TIME does not match "time", so slot 0 keeps its −1. Slots 1 to 5 get 4 to 8, which is slot +
    // 3.
    EXPECT_EQ (processor.midiCC[0].load(), -1);

    for (size_t slot = 1; slot < 6; ++slot)
        EXPECT_EQ (processor.midiCC[slot].load(), (int) slot + 3);

    EXPECT_EQ (processor.presets.current.name, juce::String ("Riptide"));
    EXPECT_FALSE (processor.presets.currentIsUser);
    EXPECT_FALSE (processor.parameters.state.getChildWithName ("midi_learn").isValid());
}

TEST_F (SavedState, BindingsAreClampedAndAMissingOneIsNone)
{
    struct Case { const char* text; int expected; };
    // Bindings clamp to [−1, 127]. Text is read as a leading integer: "abc" and "" give 0, leading
    // spaces and a plus sign are skipped, and "42xyz" gives 42 and "3.9" gives 3.
    const Case cases[] = {
        { "200", 127 }, { "127", 127 }, { "128", 127 }, { "-5", -1 }, { "-1", -1 }, { "0", 0 },
        { "abc", 0 }, { "", 0 }, { "  12", 12 }, { "+9", 9 }, { "42xyz", 42 }, { "3.9", 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        DropwakeProcessor processor;
        // Both slots start at values no case expects, so a restore that skipped them would show.
        processor.midiCC[0].store (55);
        processor.midiCC[1].store (56);

        restore (processor, edited (processor, [&] (juce::XmlElement& xml)
        {
            auto* learn = xml.getChildByName ("MIDI_LEARN");
            learn->setAttribute ("time", c.text);
            // With its attribute gone, slot 1 becomes −1 rather than keeping 56.
            learn->removeAttribute ("repeats");
        }));

        EXPECT_EQ (processor.midiCC[0].load(), c.expected);
        EXPECT_EQ (processor.midiCC[1].load(), -1);
    }
}

TEST_F (SavedState, WithoutABindingsElementTheBindingsStayAsTheyWere)
{
    DropwakeProcessor processor;
    processor.midiCC[2].store (9);

    const auto block = edited (processor, [] (juce::XmlElement& xml) { xml.deleteAllChildElementsWithTagName ("MIDI_LEARN"); });
    // These changes come after the save, so the values after the restore show the bindings were
    // left alone.
    processor.midiCC[2].store (33);
    processor.midiCC[4].store (1);
    restore (processor, block);

    EXPECT_EQ (processor.midiCC[2].load(), 33);
    EXPECT_EQ (processor.midiCC[4].load(), 1);
}

TEST_F (SavedState, ARestoredDoubleBindingQueuesBothSlotsFromOneMessage)
{
    DropwakeProcessor processor;
    restore (processor, edited (processor, [] (juce::XmlElement& xml)
    {
        auto* learn = xml.getChildByName ("MIDI_LEARN");
        learn->setAttribute ("time", 7);
        learn->setAttribute ("drive", 7);
    }));

    EXPECT_EQ (processor.midiCC[0].load(), 7);
    EXPECT_EQ (processor.midiCC[5].load(), 7);

    // One message on controller 7 at its top value queues a full value for both slots bound to 7.
    processWithMidi (processor, { controller (2, 7, 127) });
    EXPECT_EQ (processor.pendingCC[0].load(), 1.0f);
    EXPECT_EQ (processor.pendingCC[5].load(), 1.0f);

    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    EXPECT_FLOAT_EQ (raw (processor, "time"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "drive"), 1.0f);
}

TEST_F (SavedState, ARestoreLeavesAnArmedLearnAndWaitingValuesAlone)
{
    DropwakeProcessor processor;
    const auto block = save (processor);
    // An armed learn slot and a waiting value for repeats, set after the save.
    processor.learnSlot.store (3);
    processor.pendingCC[1].store (0.75f);

    restore (processor, block);

    EXPECT_EQ (processor.learnSlot.load(), 3);
    EXPECT_EQ (processor.pendingCC[1].load(), 0.75f);
    ASSERT_TRUE (pumpUntil ([&] { return nothingPending (processor); }));
    // The waiting value is still applied once the pump runs.
    EXPECT_FLOAT_EQ (raw (processor, "repeats"), 0.75f);
}

TEST_F (SavedState, TheBindingsElementNeverBecomesPartOfTheTree)
{
    DropwakeProcessor processor;

    // A hand-made block with the element twice: the first counts and neither stays in the tree.
    restore (processor, edited (processor, [] (juce::XmlElement& xml)
    {
        xml.getChildByName ("MIDI_LEARN")->setAttribute ("mix", 40);
        // The second element differs only in letter case and is appended after the first.
        xml.createNewChildElement ("Midi_Learn")->setAttribute ("mix", 41);
    }));

    EXPECT_EQ (processor.midiCC[2].load(), 40);

    for (const auto& child : processor.parameters.state)
        EXPECT_FALSE (child.getType().toString().equalsIgnoreCase ("MIDI_LEARN"));

    // The bindings are changed after the restore, so the next save must write them from the slots,
    // not from an element kept in the tree.
    processor.midiCC[2].store (50);
    const auto again = xmlOf (save (processor));
    int count = 0;

    for (auto* child : again->getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("MIDI_LEARN"))
            ++count;

    EXPECT_EQ (count, 1);
    EXPECT_EQ (again->getChildByName ("MIDI_LEARN")->getIntAttribute ("mix"), 50);
}

// Text between the elements has no place in a tree. The framework drops it but reports an assertion
// on the way, which fails this program.
TEST_F (SavedState, TextBetweenTheElementsIsLeftOut)
{
    DropwakeProcessor processor;
    restore (processor, wrap ("<PARAMS presetName=\"Riptide\" presetIsUser=\"0\">stray"
                              "<PARAM id=\"time\" value=\"0.25\">inner</PARAM> text <MIDI_LEARN mix=\"9\"/></PARAMS>"));

    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.25f);
    EXPECT_EQ (processor.midiCC[2].load(), 9);
    EXPECT_EQ (processor.presets.currentSnapshot().preset.name, juce::String ("Riptide"));
    // No text survives into the next save.
    EXPECT_EQ (xmlOf (save (processor))->getAllSubText(), juce::String());
}

TEST_F (SavedState, AParameterValueThatIsNotANumberRestoresAsTheDefault)
{
    DropwakeProcessor processor;
    setParameter (processor, "time", 0.8f);
    setParameter (processor, "mix", 0.2f);

    restore (processor, edited (processor, [] (juce::XmlElement& xml)
    {
        for (auto* param : xml.getChildWithTagNameIterator ("PARAM"))
        {
            if (param->getStringAttribute ("id") == "time")  param->setAttribute ("value", "nan");
            if (param->getStringAttribute ("id") == "mix")   param->setAttribute ("value", "1.7");
            if (param->getStringAttribute ("id") == "fall")  param->removeAttribute ("value");
        }
    }));

    // A value that is no number restores as the default, 0.45 for time. 1.7 clamps to 1, and a
    // missing value gives fall's default of 0.30.
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.45f);
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "fall"), 0.30f);
}

TEST_F (SavedState, AParameterMissingFromTheStateGoesBackToItsDefault)
{
    DropwakeProcessor processor;
    makeDistinct (processor);

    restore (processor, wrap ("<PARAMS presetName=\"Fathoms\" presetIsUser=\"0\"><PARAM id=\"mix\" value=\"0.11\"/></PARAMS>"));

    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.11f);
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.45f);
    EXPECT_FLOAT_EQ (raw (processor, "stereo"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "bypass"), 0.0f);
    EXPECT_EQ (processor.midiCC[0].load(), 7);   // no bindings element: the bindings stay
}

TEST_F (SavedState, TheIdentityIsChosenFromTheStoredNameAndFlagWithoutApplyingAPreset)
{
    Preset mine;
    mine.time = 0.12f; mine.repeats = 0.34f; mine.mix = 0.56f; mine.fall = 0.78f;
    mine.wobble = 0.9f; mine.drive = 0.01f; mine.stereo = false; mine.sync = true;
    writeUserPreset ("Harbour Fog", mine);
    writeUserPreset ("Riptide", mine);

    // Index 5 of the factory list is the preset named Riptide.
    const auto& riptide = PresetManager::factory()[5];

    struct Case
    {
        const char* what;
        const char* name;      // nullptr: no "presetName" at all
        const char* isUser;    // nullptr: no "presetIsUser" at all
        juce::String expectedName;
        bool expectedUser;
        const Preset* expectedValues;   // nullptr: the restored parameter values
    };

    // Factory names match only in their exact case, and an unknown name is kept as stored. "1",
    // "yes", "TRUE" and "2" count as user, and "no" does not. A missing or empty name falls back
    // to Low Tide as a factory preset, whatever the flag says.
    const Case cases[] = {
        { "factory name, factory flag",     "Riptide",     "0",    "Riptide",     false, &riptide },
        { "factory name in lower case",     "riptide",     "0",    "riptide",     false, nullptr },
        { "factory name, no flag",          "Riptide",     nullptr, "Riptide",    false, &riptide },
        { "unknown factory name",           "Sandbar",     "0",    "Sandbar",     false, nullptr },
        { "user preset with its file",      "Harbour Fog", "1",    "Harbour Fog", true,  &mine },
        { "user flag as a word",            "Harbour Fog", "yes",  "Harbour Fog", true,  &mine },
        { "user flag as TRUE",              "Harbour Fog", "TRUE", "Harbour Fog", true,  &mine },
        { "user flag as a number",          "Harbour Fog", "2",    "Harbour Fog", true,  &mine },
        { "user name in other letter case", "harbour fog", "1",    "harbour fog", true,  nullptr },
        { "user preset without a file",     "Sea Glass",   "1",    "Sea Glass",   true,  nullptr },
        { "user preset named like factory", "Riptide",     "1",    "Riptide",     true,  &mine },
        { "user flag not a number or word", "Riptide",     "no",   "Riptide",     false, &riptide },
        { "no name",                        nullptr,       "1",    "Low Tide",    false, nullptr },
        { "empty name",                     "",            "1",    "Low Tide",    false, nullptr },
        { "no name and no flag",            nullptr,       nullptr, "Low Tide",   false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // The saved values differ from every preset involved, so a preset applied by mistake shows.
        DropwakeProcessor source;
        setParameter (source, "time", 0.66f);
        setParameter (source, "wobble", 0.13f);
        setParameter (source, "sync", 1.0f);
        // The captured values serve as the expectation when no preset is found under the stored
        // name.
        const auto savedValues = source.presets.capture ("");

        DropwakeProcessor processor;
        // The target starts on another factory preset, so an identity left over from before the
        // restore would show.
        processor.presets.loadFactory (9);

        restore (processor, edited (source, [&] (juce::XmlElement& xml)
        {
            xml.removeAttribute ("presetName");
            xml.removeAttribute ("presetIsUser");

            if (c.name != nullptr)   xml.setAttribute ("presetName", c.name);
            if (c.isUser != nullptr) xml.setAttribute ("presetIsUser", c.isUser);
        }));

        const auto now = processor.presets.currentSnapshot();
        EXPECT_EQ (now.preset.name, c.expectedName);
        EXPECT_EQ (now.isUser, c.expectedUser);

        const auto& values = c.expectedValues != nullptr ? *c.expectedValues : savedValues;
        EXPECT_EQ (now.preset.time, values.time);
        EXPECT_EQ (now.preset.repeats, values.repeats);
        EXPECT_EQ (now.preset.mix, values.mix);
        EXPECT_EQ (now.preset.fall, values.fall);
        EXPECT_EQ (now.preset.wobble, values.wobble);
        EXPECT_EQ (now.preset.drive, values.drive);
        EXPECT_EQ (now.preset.stereo, values.stereo);
        EXPECT_EQ (now.preset.sync, values.sync);

        // The parameters stay as saved; the mark shows only where a found preset differs.
        EXPECT_FLOAT_EQ (raw (processor, "time"), 0.66f);
        EXPECT_FLOAT_EQ (raw (processor, "wobble"), 0.13f);
        EXPECT_FLOAT_EQ (raw (processor, "sync"), 1.0f);
        // `isModified` holds exactly where a preset was found, because the saved values differ
        // from every preset used here.
        EXPECT_EQ (processor.presets.isModified(), c.expectedValues != nullptr);

        // The tree and the next saved block carry the chosen identity.
        const auto& state = processor.parameters.state;
        EXPECT_EQ (state.getProperty ("presetName").toString(), c.expectedName);
        EXPECT_EQ ((bool) state.getProperty ("presetIsUser"), c.expectedUser);

        const auto saved = xmlOf (save (processor));
        EXPECT_EQ (saved->getStringAttribute ("presetName"), c.expectedName);
        EXPECT_EQ (saved->getStringAttribute ("presetIsUser"), juce::String (c.expectedUser ? "1" : "0"));
    }
}

namespace
{
    // Runs work on a thread of its own with the given stack, as a host may restore state on one.
    void onThreadWithStack (size_t stackBytes, std::function<void()> work)
    {
        struct Runner : juce::Thread
        {
            Runner (size_t stack, std::function<void()> w) : juce::Thread ("state restore", stack), job (std::move (w)) {}
            void run() override { job(); }
            std::function<void()> job;
        };

        Runner runner (stackBytes, std::move (work));
        ASSERT_TRUE (runner.startThread());
        // A restore that neither ends nor fails within 60 s counts as hung.
        ASSERT_TRUE (runner.waitForThreadToExit (60000)) << "the restore on its own thread did not end within 60 s";
    }

    // A saved state with a chain of further elements inside the root, so that its deepest element
    // is at the given level.
    juce::MemoryBlock nestedTo (const juce::MemoryBlock& saved, int levels)
    {
        // Skips the 8-byte header and reads the text up to the block's terminating zero.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8);
        const auto at = text.indexOf ("<PARAM ");
        // The chain has levels − 1 elements because the root counts as the first level. It goes in
        // before the first PARAM, so the rest of the document stays as saved.
        return wrap (text.substring (0, at) + hostile::nestedXml (levels - 1, "a") + text.substring (at));
    }
}

TEST_F (SavedState, OnAThreadWithA256KiBStackOrdinaryStatesRestoreAndDeeplyNestedOnesAreRefused)
{
    DropwakeProcessor source;
    makeDistinct (source);
    const auto saved = save (source);

    struct Case { const char* what; juce::MemoryBlock block; bool taken; };
    // `xmltext::maxDepth` itself is accepted and one level more is refused. Even 9000 levels fit
    // within the 64 KiB length bound, so depth alone decides.
    const Case cases[] = {
        { "an ordinary state",               saved,                                 true },
        { "nested to the bound",             nestedTo (saved, xmltext::maxDepth),     true },
        { "one level deeper",                nestedTo (saved, xmltext::maxDepth + 1), false },
        { "nested 9,000 deep within 64 KiB", nestedTo (saved, 9000),                 false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Keeping every case within the length bound ensures no case is refused for its size.
        ASSERT_LE (c.block.getSize(), (size_t) 64 * 1024);

        DropwakeProcessor processor;
        const auto before = observe (processor);
        onThreadWithStack (256 * 1024, [&] { restore (processor, c.block); });

        EXPECT_TRUE (observe (processor) == (c.taken ? observe (source) : before));
    }
}

TEST_F (SavedState, AStateLongerThanTheBoundIsRefusedBeforeItIsCopied)
{
    DropwakeProcessor source;
    makeDistinct (source);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (save (source).getData()) + 8);

    // The same document, padded after its root with white space to a given length of text.
    const auto padded = [&] (size_t length)
    {
        // The block is zero-filled, so the byte after the padded text is already the terminator.
        juce::MemoryBlock block (8 + length + 1, true);
        auto* bytes = static_cast<char*> (block.getData());
        // `swapIfBigEndian` writes the magic number and length little-endian on any host, as the
        // framework's block expects.
        const juce::uint32 header[] = { juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356),
                                        juce::ByteOrder::swapIfBigEndian ((juce::uint32) length) };
        std::memcpy (bytes, header, sizeof header);
        std::memcpy (bytes + 8, text.toRawUTF8(), text.getNumBytesAsUTF8());
        // Pads with spaces after the root. The document must be shorter than every length used.
        std::memset (bytes + 8 + text.getNumBytesAsUTF8(), ' ', length - text.getNumBytesAsUTF8());
        return block;
    };

    struct Case { const char* what; size_t length; bool taken; };
    const Case cases[] = {
        { "at the bound",     64 * 1024,     true },
        { "one byte over",    64 * 1024 + 1, false },
        { "96 MiB",           96 << 20,      false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto block = padded (c.length);
        DropwakeProcessor processor;
        const auto before = observe (processor);
        const auto peak = hostile::peakMemoryKiB();

        restore (processor, block);

        EXPECT_TRUE (observe (processor) == (c.taken ? observe (source) : before));
        // The 96 MiB block already exists before `peak` is taken, so growth under 16 MiB shows the
        // refusal did not copy or parse it.
        EXPECT_LT (hostile::peakMemoryKiB() - peak, 16 * 1024) << "peak memory grew by KiB";
    }
}

TEST_F (SavedState, AStateNamingAUserPresetThatIsNoFileToReadRestoresAtOnceUnderTheStoredName)
{
    DropwakeProcessor namer;
    const auto folder = PresetManager::userFolder();
    ASSERT_TRUE (folder.createDirectory());

    // Four user presets that cannot be read as ordinary files: a pipe, a link to an endless
    // device, a 512 MiB sparse file and a file nested 9000 deep.
    const auto pipe = namer.presets.fileFor ("Drain");
    ASSERT_TRUE (hostile::makePipe (pipe));
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (namer.presets.fileFor ("Endless"), false));
    ASSERT_TRUE (hostile::makeSparse (namer.presets.fileFor ("Colossal"), (juce::int64) 512 << 20,
                                      "<BRINEFALL_PRESET time=\"0.2\"/>"));
    ASSERT_TRUE (namer.presets.fileFor ("Bottomless").replaceWithText (hostile::nestedXml (9000, "BRINEFALL_PRESET", "time=\"0.2\"")));

    for (auto* name : { "Drain", "Endless", "Colossal", "Bottomless" })
    {
        SCOPED_TRACE (name);
        DropwakeProcessor source;
        makeDistinct (source);
        source.presets.makeCurrent (source.presets.capture (name), true);
        const auto block = save (source);

        DropwakeProcessor processor;
        const auto peak = hostile::peakMemoryKiB();
        hostile::PipeWatch watch (pipe, 10000);
        onThreadWithStack (256 * 1024, [&] { restore (processor, block); });
        // The watch frees the pipe after 10 s, and a true result means the restore had blocked on
        // it.
        EXPECT_FALSE (watch.finish()) << "the restore blocked on a pipe until it was freed after 10 s";
        EXPECT_LT (hostile::peakMemoryKiB() - peak, 16 * 1024) << "peak memory grew by KiB";

        const auto now = processor.presets.currentSnapshot();
        EXPECT_EQ (now.preset.name, juce::String (name));
        EXPECT_TRUE (now.isUser);
        // `makeDistinct` set time to 0.91, so the restore keeps its own values and reads none of
        // the files.
        EXPECT_FLOAT_EQ (now.preset.time, 0.91f) << "the restored values, not the file's";
        EXPECT_FALSE (processor.presets.isModified());
    }
}
