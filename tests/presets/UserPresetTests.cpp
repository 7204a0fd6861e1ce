/*
 * Tests user presets kept as files in the preset folder of the temporary home. It covers loading
 * one by name, reading bare or broken files, and stepping through a cycle of the ten factory
 * presets followed by the readable user presets in natural order. Each test starts from an empty
 * folder through PresetFolderTest and writes files with writeUser or writeText. It then sets the
 * current preset with loadFactory, loadUser or makeCurrent over a capture, and checks the identity
 * that currentSnapshot reports. Listeners show that a failed read sends nothing and that a step
 * applies exactly one preset. The last tests use deeply nested files, pipes, links and sparse
 * files to show that stepping and loading pass over them without blocking or reading them whole.
 */
#include "tests/presets/PresetTestSupport.h"
#include "presets/XmlText.h"
#include "tests/support/HostileFiles.h"

using Preset = PresetManager::Preset;

namespace
{
    // Reads the parameter's current value in its own range, as in the factory tests.
    float raw (DropwakeProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    // The identity of the current preset, so a factory preset and a user preset with the same name
    // count as different.
    struct Identity
    {
        juce::String name;
        bool isUser;

        bool operator== (const Identity& o) const { return name == o.name && isUser == o.isUser; }
    };

    // googletest finds this by argument lookup and prints a failed Identity as, for example, user
    // Alpha.
    void PrintTo (const Identity& i, std::ostream* os) { *os << (i.isUser ? "user " : "factory ") << i.name; }

    Identity identityOf (DropwakeProcessor& p)
    {
        // Takes name and user flag from one snapshot, so the two belong together.
        const auto now = p.presets.currentSnapshot();
        return { now.preset.name, now.isUser };
    }

    Identity factoryPreset (const char* name) { return { name, false }; }
    Identity userPreset (const char* name)    { return { name, true }; }

    struct GestureCounter : juce::AudioProcessorListener
    {
        // Counts changes and gesture begins only. One applied preset sends eight of each, one per
        // preset field.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        int changes = 0, gestures = 0;
    };

    struct PropertyRecorder : juce::ValueTree::Listener
    {
        // Records names written to the state tree, so a test can show that a failed load writes no
        // identity.
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override { properties.add (property.toString()); }
        juce::StringArray properties;
    };
}

class UserPresets : public PresetFolderTest
{
protected:
    DropwakeProcessor processor;

    // values defaults to a fresh Preset, so without a second argument the file holds Low Tide's
    // values under the given name. The file goes to the path fileFor gives, which is where
    // loadUser and stepping look.
    void writeUser (const juce::String& name, Preset values = {})
    {
        values.name = name;
        ASSERT_TRUE (PresetManager::writeFile (processor.presets.fileFor (name), values));
    }

    void loadFactoryNamed (const juce::String& name)
    {
        // Scans every factory preset. If no name matched, the assertion below marks the test
        // failed.
        for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
            if (PresetManager::factory()[(size_t) i].name == name)
                processor.presets.loadFactory (i);

        ASSERT_EQ (identityOf (processor), (Identity { name, false }));
    }
};

TEST_F (UserPresets, LoadingAUserPresetAppliesItMakesItCurrentAndWritesTheTree)
{
    Preset values;
    values.time = 0.91f; values.repeats = 0.08f; values.mix = 0.27f; values.fall = 0.64f;
    values.wobble = 0.5f; values.drive = 0.99f; values.stereo = false; values.sync = true;
    writeUser ("Harbour Fog", values);
    processor.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);

    GestureCounter host;
    processor.addListener (&host);
    // The load must apply all eight fields, one gesture each, and must leave bypass at 1.
    processor.presets.loadUser ("Harbour Fog");
    processor.removeListener (&host);

    EXPECT_EQ (host.gestures, 8);
    EXPECT_EQ (identityOf (processor), userPreset ("Harbour Fog"));
    EXPECT_FALSE (processor.presets.isModified());
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.91f);
    EXPECT_FLOAT_EQ (raw (processor, "drive"), 0.99f);
    EXPECT_FLOAT_EQ (raw (processor, "stereo"), 0.0f);
    EXPECT_FLOAT_EQ (raw (processor, "sync"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "bypass"), 1.0f);

    const auto& state = processor.parameters.state;
    EXPECT_EQ (state.getProperty ("presetName").toString(), juce::String ("Harbour Fog"));
    EXPECT_TRUE ((bool) state.getProperty ("presetIsUser"));
}

TEST_F (UserPresets, AFileWithOnlyTheRootAppliesTheDefaultsUnderTheFilesName)
{
    loadFactoryNamed ("Shipwreck Radio");
    // The root calls itself Not This, but the identity must come from the file name, Bare. The
    // missing attributes take Low Tide's values.
    writeText ("Bare.brfp", presetXml ("name=\"Not This\""));

    processor.presets.loadUser ("Bare");

    EXPECT_EQ (identityOf (processor), userPreset ("Bare"));
    // Low Tide's six continuous values, the ones a fresh Preset holds.
    const float expected[] = { 0.45f, 0.40f, 0.50f, 0.30f, 0.30f, 0.50f };
    const char* ids[] = { "time", "repeats", "mix", "fall", "wobble", "drive" };

    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (raw (processor, ids[i]), expected[i]) << ids[i];

    EXPECT_FLOAT_EQ (raw (processor, "stereo"), 1.0f);
    EXPECT_FLOAT_EQ (raw (processor, "sync"), 0.0f);
}

TEST_F (UserPresets, AUserPresetThatCannotBeReadChangesNothing)
{
    loadFactoryNamed ("Fathoms");
    // Mix is moved off Fathoms' value, so any apply from a failed load would show.
    processor.parameters.getParameter ("mix")->setValueNotifyingHost (0.12f);

    // The four failures are no file, an empty file, cut-off XML, and well-formed XML whose root
    // tag is not the preset tag.
    writeText ("Empty.brfp", "");
    writeText ("Garbled.brfp", "<BRINEFALL_PRESET time=");
    writeText ("Foreign.brfp", presetXml ("time=\"0.1\"", "OTHER_PRESET"));

    for (auto* name : { "Missing", "Empty", "Garbled", "Foreign" })
    {
        SCOPED_TRACE (name);
        GestureCounter host;
        PropertyRecorder tree;
        processor.addListener (&host);
        processor.parameters.state.addListener (&tree);

        processor.presets.loadUser (name);

        processor.parameters.state.removeListener (&tree);
        processor.removeListener (&host);

        // Each failed load sends no change or gesture, writes no tree property and keeps Fathoms
        // current.
        EXPECT_EQ (host.changes, 0);
        EXPECT_EQ (host.gestures, 0);
        EXPECT_TRUE (tree.properties.isEmpty());
        EXPECT_EQ (identityOf (processor), factoryPreset ("Fathoms"));
        EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.12f);
    }
}

TEST_F (UserPresets, WithoutUserPresetsSteppingWrapsAroundTheFactoryList)
{
    const auto& list = PresetManager::factory();

    // Forwards through all ten and back to the start.
    for (int i = 1; i <= PresetManager::numFactoryPresets; ++i)
    {
        processor.presets.step (1);
        // i % 10 sends the tenth step back to index 0, Low Tide.
        EXPECT_EQ (identityOf (processor), factoryPreset (list[(size_t) (i % 10)].name.toRawUTF8()));
    }

    // From Low Tide, one step back wraps to Doldrums, the last factory preset.
    processor.presets.step (-1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Doldrums"));
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Low Tide"));

    // Stepping applies what it lands on.
    processor.presets.step (-1);
    // 0.35 is Doldrums' time, so the step applied the preset it landed on.
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.35f);
    EXPECT_FALSE (processor.presets.isModified());
}

TEST_F (UserPresets, UserPresetsFollowTheFactoryListInNaturalOrder)
{
    // Written out of order. Stepping must sort them naturally, ignoring case and comparing digits
    // as numbers, so take 2 comes before Take 10.
    writeUser ("Take 10");
    writeUser ("take 2");
    writeUser ("Alpha");

    loadFactoryNamed ("Doldrums");
    // Doldrums is the last factory preset, so the next step enters the user presets at Alpha.
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), userPreset ("Alpha"));
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), userPreset ("take 2"));
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), userPreset ("Take 10"));
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Low Tide"));
    processor.presets.step (-1);
    EXPECT_EQ (identityOf (processor), userPreset ("Take 10"));
    processor.presets.step (-1);
    // Back from Take 10 the steps go to take 2, then Alpha, then out of the user presets to
    // Doldrums.
    processor.presets.step (-1);
    processor.presets.step (-1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Doldrums"));
}

TEST_F (UserPresets, SteppingFromAPresetOutsideTheCycleLandsOnLowTide)
{
    writeUser ("Alpha");
    writeUser ("Beta");

    struct Case { const char* what; Identity current; int delta; };
    // Each identity here matches no entry. There is a user preset with no file, names that differ
    // only in case, and a factory name that does not exist. The case cases show that matching is
    // case-sensitive.
    const Case cases[] = {
        { "removed user preset, forwards",  userPreset ("Gone"),        1 },
        { "removed user preset, backwards", userPreset ("Gone"),       -1 },
        { "name in other case",             userPreset ("alpha"),       1 },
        { "factory name in other case",     factoryPreset ("riptide"), -1 },
        { "unknown factory name",           factoryPreset ("Sandbar"),  1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        loadFactoryNamed ("Fathoms");
        // capture gives the live parameters under the case's name. makeCurrent then marks that
        // record current as user or factory without reading any file.
        processor.presets.makeCurrent (processor.presets.capture (c.current.name), c.current.isUser);

        processor.presets.step (c.delta);

        EXPECT_EQ (identityOf (processor), factoryPreset ("Low Tide"));
        // Both directions land on Low Tide, and its time of 0.45 shows it was applied.
        EXPECT_FLOAT_EQ (raw (processor, "time"), 0.45f);
    }

    // The current user preset's file removed outside the system.
    processor.presets.loadUser ("Beta");
    // Deleting the current preset's file takes it out of the cycle, so either direction again
    // lands on Low Tide.
    processor.presets.fileFor ("Beta").deleteFile();
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Low Tide"));

    processor.presets.loadUser ("Alpha");
    processor.presets.fileFor ("Alpha").deleteFile();
    processor.presets.step (-1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Low Tide"));
}

TEST_F (UserPresets, AUserPresetNamedLikeAFactoryPresetIsAnEntryOfItsOwn)
{
    writeUser ("Riptide");
    writeUser ("Zephyr");

    loadFactoryNamed ("Riptide");
    processor.presets.step (1);
    // From factory Riptide the step follows the factory list to Lighthouse; the user file with the
    // same name plays no part.
    EXPECT_EQ (identityOf (processor), factoryPreset ("Lighthouse"));

    processor.presets.loadUser ("Riptide");
    EXPECT_EQ (identityOf (processor), userPreset ("Riptide"));
    processor.presets.step (1);
    EXPECT_EQ (identityOf (processor), userPreset ("Zephyr"));
    processor.presets.step (-1);
    // Back from Zephyr the steps go to user Riptide, then out to Doldrums.
    processor.presets.step (-1);
    EXPECT_EQ (identityOf (processor), factoryPreset ("Doldrums"));
}

TEST_F (UserPresets, SteppingPassesOverPresetsThatCannotBeReadInBothDirections)
{
    // In natural order: an unreadable file first, between two presets, and last.
    writeText ("Aft.brfp", "not xml");
    // In natural order the files are Aft, Alpha, Broken, Foreign, Zed and Zulu; only Alpha and Zed
    // can be read.
    writeUser ("Alpha");
    writeText ("Broken.brfp", "<BRINEFALL_PRESET time=");
    writeText ("Foreign.brfp", presetXml ("time=\"0.1\"", "OTHER_PRESET"));
    Preset zed;
    zed.wobble = 0.77f;
    writeUser ("Zed", zed);
    writeText ("Zulu.brfp", "");

    struct Case { const char* what; Identity from; int delta; Identity to; };
    const Case cases[] = {
        { "forwards over the first",             factoryPreset ("Doldrums"), +1, userPreset ("Alpha") },
        { "forwards over two in the middle",     userPreset ("Alpha"),       +1, userPreset ("Zed") },
        { "forwards over the last, round",       userPreset ("Zed"),         +1, factoryPreset ("Low Tide") },
        { "backwards over the last, round",      factoryPreset ("Low Tide"), -1, userPreset ("Zed") },
        { "backwards over two in the middle",    userPreset ("Zed"),         -1, userPreset ("Alpha") },
        { "backwards over the first",            userPreset ("Alpha"),       -1, factoryPreset ("Doldrums") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.presets.makeCurrent (processor.presets.capture (c.from.name), c.from.isUser);
        // Mix is moved before each step, so a false isModified afterwards shows that the landed
        // preset was applied.
        processor.parameters.getParameter ("mix")->setValueNotifyingHost (0.12f);

        GestureCounter host;
        processor.addListener (&host);
        processor.presets.step (c.delta);
        processor.removeListener (&host);

        // Only the preset landed on is applied, once.
        EXPECT_EQ (identityOf (processor), c.to);
        // Eight gestures mean exactly one preset was applied; trying an unreadable file applies
        // nothing.
        EXPECT_EQ (host.gestures, 8);
        EXPECT_FALSE (processor.presets.isModified());
        EXPECT_EQ (processor.parameters.state.getProperty ("presetName").toString(), juce::String (c.to.name));
    }
}

TEST_F (UserPresets, WhenNoUserPresetCanBeReadSteppingGoesRoundTheFactoryList)
{
    writeUser ("Alpha");
    writeUser ("Beta");

    // Both damaged after Alpha was loaded, so Alpha is still current and still listed.
    processor.presets.loadUser ("Alpha");
    // Alpha, Beta and Gamma stay in the folder, but none can be read: cut-off XML, an empty file,
    // and a root tag other than the preset tag.
    writeText ("Alpha.brfp", "<BRINEFALL_PRESET");
    writeText ("Beta.brfp", "");
    writeText ("Gamma.brfp", presetXml ("", "PARAMS"));

    struct Case { const char* what; Identity from; int delta; Identity to; };
    const Case cases[] = {
        { "from the unreadable current, forwards",  userPreset ("Alpha"),       +1, factoryPreset ("Low Tide") },
        { "from the unreadable current, backwards", userPreset ("Alpha"),       -1, factoryPreset ("Doldrums") },
        { "from the last factory preset",           factoryPreset ("Doldrums"), +1, factoryPreset ("Low Tide") },
        { "from the first factory preset",          factoryPreset ("Low Tide"), -1, factoryPreset ("Doldrums") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.presets.makeCurrent (processor.presets.capture (c.from.name), c.from.isUser);
        processor.presets.step (c.delta);
        EXPECT_EQ (identityOf (processor), c.to);
    }

    // Once a file is a preset again the same step reaches it.
    writeUser ("Beta");
    // The last case left Doldrums current, so this step passes over unreadable Alpha and reaches
    // the rewritten Beta.
    processor.presets.step (+1);
    EXPECT_EQ (identityOf (processor), userPreset ("Beta"));
}

TEST_F (UserPresets, AFileWhoseNameWouldNotLeadBackToItIsNoEntryOfTheCycle)
{
    // File names are case-sensitive on this system and may hold a colon; fileFor would name another
    // file for either, so stepping onto them would get stuck.
    writeUser ("Alpha");
    // For an upper-case extension or a name with a colon, fileFor would give a different path, so
    // neither file is listed.
    writeText ("Beta.BRFP", presetXml (""));
    writeText ("Half:Time.brfp", presetXml (""));

    processor.presets.loadUser ("Alpha");
    processor.presets.step (1);
    // Forwards from Alpha both files are passed over and the cycle wraps to Low Tide.
    EXPECT_EQ (identityOf (processor), factoryPreset ("Low Tide"));
    processor.presets.step (-1);
    EXPECT_EQ (identityOf (processor), userPreset ("Alpha"));
}

TEST_F (UserPresets, SteppingPassesOverPresetsNestedTooDeeply)
{
    // One within the size bound whose levels a host thread's stack could not hold, and one whose
    // levels overflow the program's own stack.
    writeUser ("Alpha");
    writeText ("Bottomless.brfp", hostile::nestedXml (9000, PresetManager::fileRootTag, "time=\"0.9\""));
    writeText ("Gulf.brfp", hostile::nestedXml (100000, PresetManager::fileRootTag, "time=\"0.9\""));
    writeUser ("Omega");
    // A file at exactly xmltext::maxDepth must still be read, so the bound includes that value.
    writeText ("Shallow.brfp", hostile::nestedXml (xmltext::maxDepth, PresetManager::fileRootTag, "time=\"0.9\""));

    struct Case { const char* what; Identity from; int delta; Identity to; };
    const Case cases[] = {
        { "forwards",                          userPreset ("Alpha"), +1, userPreset ("Omega") },
        { "backwards",                         userPreset ("Omega"), -1, userPreset ("Alpha") },
        { "onto one nested within the bound",  userPreset ("Omega"), +1, userPreset ("Shallow") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.presets.makeCurrent (processor.presets.capture (c.from.name), c.from.isUser);
        processor.presets.step (c.delta);
        EXPECT_EQ (identityOf (processor), c.to);
    }

    // 0.9 is Shallow's time, so that file was parsed and applied.
    EXPECT_FLOAT_EQ (raw (processor, "time"), 0.9f);
}

TEST_F (UserPresets, OnlyRegularFilesWithinTheBoundAreListedAndReadAndSteppingPassesOverTheRest)
{
    writeUser ("Alpha");
    const auto folder = PresetManager::userFolder();
    // A folder outside the preset folder, used as the target of two links.
    const auto shared = testsupport::temporaryHome().getChildFile ("Shared Presets");
    ASSERT_TRUE (shared.createDirectory());

    Preset far;
    far.mix = 0.83f;
    ASSERT_TRUE (PresetManager::writeFile (shared.getChildFile ("Far.brfp"), far));

    // The pipe's path is kept so each PipeWatch can tell whether a step blocked on it.
    const auto pipe = processor.presets.fileFor ("Drain");
    ASSERT_TRUE (hostile::makePipe (pipe));
    // Endless links to the endless /dev/zero device and Elsewhere links to a folder. Neither may
    // be listed.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (processor.presets.fileFor ("Endless"), false));
    ASSERT_TRUE (shared.createSymbolicLink (processor.presets.fileFor ("Elsewhere"), false));
    // Far Harbour links to a regular preset file outside the folder; it is listed and can be read.
    ASSERT_TRUE (shared.getChildFile ("Far.brfp").createSymbolicLink (processor.presets.fileFor ("Far Harbour"), false));

    // A sparse file of 2 GiB, a preset at its start, and one just past the bound.
    const auto preset = presetXml ("time=\"0.9\"");
    // The cast comes before the shift: 2 << 30 is 2147483648, or 2 GiB, which overflows a 32-bit
    // int.
    ASSERT_TRUE (hostile::makeSparse (processor.presets.fileFor ("Colossal"), (juce::int64) 2 << 30, preset));
    // Just Over is one byte past maxFileBytes and Just In is exactly at it, so a file equal to the
    // bound is still read.
    ASSERT_TRUE (hostile::makeSparse (processor.presets.fileFor ("Just Over"), (juce::int64) PresetManager::maxFileBytes + 1, preset));
    ASSERT_TRUE (hostile::makeSparse (processor.presets.fileFor ("Just In"), (juce::int64) PresetManager::maxFileBytes, preset));

    // Pipes, devices and folders are no presets; files too long to read still are, unreadable.
    EXPECT_EQ (processor.presets.userPresetNames().joinIntoString ("|"), juce::String ("Alpha|Colossal|Far Harbour|Just In|Just Over"));

    // Peak memory is sampled before the steps, so small growth at the end shows that the sparse
    // files were not read whole.
    const auto before = hostile::peakMemoryKiB();

    struct Case { const char* what; Identity from; int delta; Identity to; };
    const Case cases[] = {
        { "forwards over a huge file",  userPreset ("Alpha"),       +1, userPreset ("Far Harbour") },
        { "onto the bound",             userPreset ("Far Harbour"), +1, userPreset ("Just In") },
        { "forwards over one too long", userPreset ("Just In"),     +1, factoryPreset ("Low Tide") },
        { "backwards over a huge file", userPreset ("Far Harbour"), -1, userPreset ("Alpha") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.presets.makeCurrent (processor.presets.capture (c.from.name), c.from.isUser);
        hostile::PipeWatch watch (pipe, 10000);
        processor.presets.step (c.delta);
        // finish reports whether the step blocked on the pipe until the watch freed it.
        EXPECT_FALSE (watch.finish()) << "the step blocked on a pipe until it was freed after 10 s";
        EXPECT_EQ (identityOf (processor), c.to);
    }

    // Named directly, as a saved state or an old menu may name them, none is read and none blocks.
    for (auto* name : { "Drain", "Endless", "Elsewhere", "Colossal" })
    {
        SCOPED_TRACE (name);
        hostile::PipeWatch watch (pipe, 10000);
        processor.presets.loadUser ("Alpha");
        // Alpha is loaded first, so a failed load must leave Alpha current.
        processor.presets.loadUser (name);
        EXPECT_FALSE (watch.finish()) << "reading the preset blocked on a pipe until it was freed after 10 s";
        EXPECT_EQ (identityOf (processor), userPreset ("Alpha"));
    }

    // 64 * 1024 KiB is 64 MiB, a small fraction of Colossal's 2 GiB.
    EXPECT_LT (hostile::peakMemoryKiB() - before, 64 * 1024) << "peak memory grew by KiB";
    // 0.50 is Alpha's default mix, so none of the skipped files was applied.
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.50f);

    processor.presets.loadUser ("Far Harbour");
    EXPECT_EQ (identityOf (processor), userPreset ("Far Harbour"));
    // Loaded through the link, Far Harbour applies its mix of 0.83.
    EXPECT_FLOAT_EQ (raw (processor, "mix"), 0.83f);
}
