// What a VST3 host reads of the parameters and the tail from the built module itself,
// through the interfaces the module exports: its factory, the component and the edit
// controller, connected as a host connects them.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "hosted/HostedBundle.h"
#include "processor/parameters/ParameterLayout.h"

namespace
{
using namespace Steinberg;

// Holds one reference to a VST3 interface and gives it back with release() when the holder goes
// out of scope, so an ASSERT that leaves the test early still releases it; a null pointer is
// skipped. Each copy would release the same pointer, so holders are used only in place.
template <typename Interface>
struct Released
{
    // Null until the factory or queryInterface fills it; the tests write into it through &p.
    Interface* p = nullptr;
    ~Released()
    {
        if (p != nullptr) p->release();
    }
    Interface* operator->() const { return p; }
};

// The module opened as a host opens it: entry, factory, exit.
struct Module
{
    // Opens the bundle's binary, calls the module entry, then looks up GetPluginFactory; a failure
    // at any step leaves factory null, which each test asserts on first.
    Module()
    {
        juce::String error;
        // If the library does not open, entered stays false, so the destructor does not call
        // leave.
        if (! library.open (ombrix::host::moduleBinaryInBundle (ombrix::testing::builtBundle()), error))
            return;
        entered = library.enter();
        if (auto get = (IPluginFactory * (PLUGIN_API*) ()) library.symbol ("GetPluginFactory"))
            factory = get();
    }

    // Runs in reverse of the constructor: the factory reference is given back before the module's
    // exit call, so no factory reference outlives leave().
    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            library.leave();
    }

    // The class of this category, created with that interface.
    template <typename Interface>
    Interface* create (const char* category, const TUID iid) const
    {
        // Walks the factory's classes in order and returns the first one of the category that
        // createInstance can build with iid; a matching class that fails to create is passed over
        // and the search goes on. With a null factory the loop does not run.
        for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            // The category is a fixed char array in PClassInfo, compared as a C string.
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
            {
                void* object = nullptr;
                if (factory->createInstance (info.cid, iid, &object) == kResultOk)
                    return static_cast<Interface*> (object);
            }
        }
        // Nullptr when no class of the category yields the interface; the caller owns any object
        // returned.
        return nullptr;
    }

    ombrix::host::ModuleLibrary library;
    // The result of enter(), so leave() is called only after a successful enter().
    bool entered = false;
    IPluginFactory* factory = nullptr;
};
} // namespace

TEST (HostedParameterInfo, ChoicesAreListsAndTheTailIsReported)
{
    Module module;
    ASSERT_NE (module.factory, nullptr);

    // The component and the controller are separate classes, created one by one from the factory
    // as a host does.
    Released<Vst::IComponent> component { module.create<Vst::IComponent> (kVstAudioEffectClass, Vst::IComponent::iid) };
    Released<Vst::IEditController> controller { module.create<Vst::IEditController> (kVstComponentControllerClass,
                                                                                     Vst::IEditController::iid) };
    ASSERT_NE (component.p, nullptr);
    ASSERT_NE (controller.p, nullptr);
    // A null host context is passed, so nothing in either class may rely on one.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    Released<Vst::IConnectionPoint> componentPoint, controllerPoint;
    // queryInterface adds its own reference, which this holder releases apart from the
    // component's.
    component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint.p);
    controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint.p);
    ASSERT_NE (componentPoint.p, nullptr);
    ASSERT_NE (controllerPoint.p, nullptr);
    // Connected both ways, so messages can pass in either direction; the disconnects at the end
    // undo this before terminate.
    componentPoint->connect (controllerPoint.p);
    controllerPoint->connect (componentPoint.p);

    // The table's parameters come first, in its order.
    const auto& table = ombrix::parameterTable();
    // GE rather than EQ: the controller may list parameters after the table's own.
    ASSERT_GE (controller->getParameterCount(), (int32) table.size());
    int lists = 0;
    for (size_t i = 0; i < table.size(); ++i)
    {
        Vst::ParameterInfo info {};
        // Index i in the controller is taken to be index i in the table; a change of order fails
        // here.
        ASSERT_EQ (controller->getParameterInfo ((int32) i, info), kResultOk);
        const bool isChoice = table[i].kind == ombrix::ParameterSpec::Kind::choice;
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsList) != 0, isChoice) << table[i].id;
        lists += isChoice ? 1 : 0;
        if (isChoice)
        {
            // A list's stepCount is one less than its choices: three choices give stepCount 2, at
            // normalised 0, 0.5 and 1.
            EXPECT_EQ (info.stepCount, (int32) table[i].choices.size() - 1) << table[i].id;
            Vst::String128 text {};
            // Normalised 1.0 is the last step, so its text must be the last choice.
            ASSERT_EQ (controller->getParamStringByValue (info.id, 1.0, text), kResultOk);
            // String128 holds UTF-16 units, read through CharPointer_UTF16 for comparison.
            EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) text)),
                       juce::String (table[i].choices.back()))
                << table[i].id;
        }
    }
    // The number of choice parameters the table is expected to hold.
    EXPECT_EQ (lists, 13);

    Released<Vst::IAudioProcessor> processor;
    component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor.p);
    ASSERT_NE (processor.p, nullptr);
    // Fields in order: process mode, 32-bit samples, at most 512 samples per block, 48 kHz.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    // The tail is set up from the sample rate, so it is read after setupProcessing: 1.5 seconds at
    // 48 kHz is 72000 samples.
    EXPECT_EQ (processor->getTailSamples(), (uint32) (1.5 * 48000.0));

    // Disconnected in reverse order before either side is terminated.
    controllerPoint->disconnect (componentPoint.p);
    componentPoint->disconnect (controllerPoint.p);
    controller->terminate();
    component->terminate();
}
