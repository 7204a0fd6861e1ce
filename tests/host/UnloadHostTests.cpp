#include <gtest/gtest.h>

#include "tests/host/PluginHost.h"
#include "tests/support/TestEnvironment.h"
#include "tests/update/SlowResolver.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>
#include <netdb.h>

#include <cstring>

// A host that unloads the plug-in's module as soon as its last instance has gone, while the update
// check the editor started is still held by a name lookup that does not answer. The framework's
// own hosting keeps every module it opened until the process ends, so this test talks to the
// module through the bare VST3 interfaces, in a program of its own (no other test has the module
// loaded there).
using namespace Steinberg;

namespace
{
    juce::File moduleFile()
    {
        return pluginhost::bundle().getChildFile ("Contents").getChildFile ("x86_64-linux")
                   .getChildFile (pluginhost::bundle().getFileNameWithoutExtension() + ".so");
    }

    // The threads of this process with the given name, as the kernel lists them.
    int threadsNamed (const juce::String& name)
    {
        int count = 0;
        for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
            count += task.getFile().getChildFile ("comm").loadFileAsString().trim() == name ? 1 : 0;
        return count;
    }

    // The name the update check gives its request's thread.
    constexpr const char* requestThread = "Brinefall feed";

    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk
                   ? static_cast<Interface*> (result) : nullptr;
    }
}

TEST (HostedUnload, AHungLookupNeitherHoldsTheEditorsCloseNorOutlivesTheModule)
{
    // Lookups of the feed's host hang in this program, until the test lets them fail, and never
    // reach a real resolver.
    ASSERT_EQ (::dlsym (RTLD_DEFAULT, "getaddrinfo"), reinterpret_cast<void*> (&::getaddrinfo))
        << "the slow resolver does not stand in for the C library's";
    slowresolver::alsoSlow = BRINEFALL_WEB_HOST;
    slowresolver::delayMs = 60000;

    // No cache file: the editor starts a check.
    juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Korvane Audio").deleteRecursively();

    const auto path = moduleFile().getFullPathName();
    ASSERT_EQ (::dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module is loaded already";

    auto* module = ::dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();

    using Entry = bool (*) (void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<Entry> (::dlsym (module, "ModuleEntry"));
    const auto exit = reinterpret_cast<Exit> (::dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (::dlsym (module, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr);
    ASSERT_TRUE (entry (module));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    PClassInfo info {};
    bool found = false;

    for (int32 i = 0; i < factory->countClasses() && ! found; ++i)
        found = factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, "Audio Module Class") == 0;

    ASSERT_TRUE (found);

    Vst::IComponent* component = nullptr;
    ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    TUID controllerId {};
    ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    auto* componentPoint = query<Vst::IConnectionPoint> (component);
    auto* controllerPoint = query<Vst::IConnectionPoint> (controller);
    ASSERT_TRUE (componentPoint != nullptr && controllerPoint != nullptr);
    controllerPoint->connect (componentPoint);
    componentPoint->connect (controllerPoint);

    // The view's construction makes the editor, which starts the check.
    const auto begun = slowresolver::begun.load();
    auto* view = controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);

    // Polled without a message loop: the module serves its own messages.
    ASSERT_TRUE (testsupport::pollUntil ([&] { return slowresolver::begun.load() > begun; }, 10000)) << "the check never looked up its host within 10 s";
    ASSERT_GE (threadsNamed (requestThread), 1) << "no request thread named \"" << requestThread << "\" runs the lookup";

    // The last editor closes while the lookup hangs.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    view->release();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "[ measured ] closing the last editor during a hung lookup took " << closeMs << " ms\n";
    EXPECT_LT (closeMs, 1000.0);

    // The host lets go of everything and unloads the module. It lets the plug-in's image cache
    // give the face's pictures up first: unloading before that trips a framework assertion in
    // Debug builds (see EditorHostTests.cpp). The framework's cache lets a picture go 5 s after
    // its last use and looks every 2 s, and nothing outside the module shows when it has, so the
    // host waits out that span. The lookup still hangs: it fails only when the test lets it.
    juce::Thread::sleep (7500);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
    factory->release();
    EXPECT_TRUE (exit());
    EXPECT_EQ (::dlclose (module), 0);
    EXPECT_LT (slowresolver::ended.load(), slowresolver::begun.load()) << "the lookup ended before the module was unloaded";

    // The lookup answers; the request's thread goes on in the module's code and ends. The module
    // has stayed mapped for it.
    slowresolver::answerWaitingLookups();
    ASSERT_TRUE (slowresolver::waitForLookups (10000));
    EXPECT_TRUE (testsupport::pollUntil ([] { return threadsNamed (requestThread) == 0; }, 10000))
        << "the request's thread still ran 10 s after its lookup failed";
    EXPECT_NE (::dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
