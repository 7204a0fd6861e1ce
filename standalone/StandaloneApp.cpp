#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#if JUCE_LINUX
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

// The standalone program: the framework's standalone window (the processor's editor, the
// "Options" menu with the audio and MIDI settings, saving and loading the state and the reset,
// the input muted until the user unmutes it) around the same processor as the plug-in.
//
// The framework's own application class would keep its settings in a literal "~/.config" and
// lose the processor state on a quit that does not come through the window's close button; this
// one keeps them in "Brinefall" within the user's application-data folder, backed by the
// machine-wide file of the same name, and saves the processor state on every way out.
namespace
{
    constexpr const char* settingsFolderName = "Brinefall";

   #if JUCE_LINUX
    // A terminate signal (what a desktop session sends at logout, and what `kill` sends by
    // default) and a hang-up end the program as a quit request from the system does, so that the
    // state and the settings are saved as on every other way out. The framework does this for an
    // interrupt only. A signal may arrive on any thread, in the middle of anything, so its handler
    // does nothing but write one byte into a pipe; the message thread reads the pipe and asks to
    // quit. The pipe stays open for the life of the process: a signal that comes while the program
    // is already shutting down finds it still there and changes nothing.
    namespace quitsignals
    {
        int pipeEnds[2] { -1, -1 };

        void handler (int)
        {
            const auto savedErrno = errno;
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write (pipeEnds[1], &byte, 1);
            errno = savedErrno;
        }

        // From now on a terminate or hang-up signal asks the application to quit, on the message
        // thread. A signal that the starting process ignores (as `nohup` does with the hang-up)
        // stays ignored.
        void listen()
        {
            if (pipeEnds[0] < 0 && ::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
                return;

            juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [] (int fd)
            {
                char bytes[64];
                while (::read (fd, bytes, sizeof (bytes)) > 0) {}

                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });

            struct sigaction action {};
            action.sa_handler = handler;
            sigemptyset (&action.sa_mask);
            action.sa_flags = SA_RESTART;

            for (const int signalNumber : { SIGTERM, SIGHUP })
            {
                struct sigaction previous {};
                if (::sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                    ::sigaction (signalNumber, &action, nullptr);
            }
        }

        // Stops the calls; the handler stays, so a late signal still only writes into the pipe.
        void stopListening()
        {
            if (pipeEnds[0] >= 0)
                juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
        }
    }
   #endif

    class BrinefallStandaloneApp : public juce::JUCEApplication
    {
    public:
        BrinefallStandaloneApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName     = getApplicationName();
            options.filenameSuffix      = ".settings";
            options.folderName          = settingsFolderName;
            options.osxLibrarySubFolder = "Application Support";

            // The framework's default place for the user's file is not the application-data
            // folder on Linux (it ignores XDG_CONFIG_HOME), so the user's file is named here;
            // the machine-wide file stays where the framework keeps such files.
            options.commonToAllUsers = true;
            commonSettings = std::make_unique<juce::PropertiesFile> (options);

            options.commonToAllUsers = false;
            userSettings = std::make_unique<juce::PropertiesFile> (settingsFile (options), options);
            userSettings->setFallbackPropertySet (commonSettings.get());
        }

        // The user's settings file: "Brinefall" / "<program name>.settings" in the user's
        // application-data folder (~/.config on Linux, AppData\Roaming on Windows).
        static juce::File settingsFile (const juce::PropertiesFile::Options& options)
        {
            return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                       .getChildFile (options.folderName)
                       .getChildFile (options.applicationName + options.filenameSuffix);
        }

        const juce::String getApplicationName() override           { return juce::CharPointer_UTF8 (JucePlugin_Name); }
        const juce::String getApplicationVersion() override        { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override                 { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
           #if JUCE_LINUX
            quitsignals::listen();
           #endif

           #ifdef JucePlugin_PreferredChannelConfigurations
            juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
            const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations (channels, juce::numElementsInArray (channels));
           #else
            const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations;
           #endif

            // The window's holder opens the audio device from the saved set-up, restores the
            // processor's saved state and then starts audio; the settings stay owned here.
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                userSettings.get(), false, juce::String(), nullptr, channelConfigurations);

           #if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
            juce::Desktop::getInstance().setKioskModeComponent (mainWindow.get(), false);
           #endif

            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
           #if JUCE_LINUX
            quitsignals::stopListening();
           #endif

            // Every quit ends here, including those the window's close button and the system's
            // quit request do not see (on Linux the framework quits the message loop directly on
            // an interrupt signal), so the processor state is saved here as well. The window's
            // destructor then records its position and the device set-up.
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            mainWindow = nullptr;
            userSettings->saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            // An open dialog or menu is closed first; the quit is asked again once it has gone.
            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else
            {
                quit();
            }
        }

    private:
        // The machine-wide file backs the user's one: a value missing from the user's file is
        // looked up there. Declared first, so it outlives the user's file.
        std::unique_ptr<juce::PropertiesFile> commonSettings;
        std::unique_ptr<juce::PropertiesFile> userSettings;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
}

JUCE_CREATE_APPLICATION_DEFINE (BrinefallStandaloneApp)
