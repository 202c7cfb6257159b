// The host kit's module session and parameter binding, which every host of ours (the tool, the
// plug-ins) renders through: what it reads from the module's own definitions, and what a
// check-out answers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "api/effect_names.h"
#include "api/world.h"
#include "host/module_session.h"
#include "host/param_binding.h"
#include "host/plugin_effect.h"

namespace fendrolith {
namespace {

// Builds a definition as a module would register it. Zeroing the whole record first also
// terminates the name, as strncpy adds no terminator when it fills its limit. The value goes into
// the first four bytes of the union, whatever member the type uses.
ParamDefinition Definition(int32_t type, const char* name, int32_t firstWord) {
    ParamDefinition definition;
    std::memset(&definition, 0, sizeof definition);
    definition.type = type;
    std::strncpy(definition.name, name, sizeof definition.name - 1);
    std::memcpy(&definition.u, &firstWord, sizeof firstWord);
    return definition;
}

// Bound parameters come in the order the names are asked for, while index keeps the module's own
// position: slot 0 here is the transfer mode at index 4, slot 1 the scatter at index 1.
TEST(ParamBinding, ReadsRangesAndDefaultsFromTheModulesDefinitions) {
    host::ModuleSession session = host::OpenModuleSession(FENDROLITH_REAL_MODULE);
    const host::ParamBinding binding(
        session.definitions, {kTransferModeName, kScatterName, kRightTwistName, kLeftTwistName});
    ASSERT_EQ(binding.size(), 4u);
    const host::BoundParam& mode = binding[0];
    EXPECT_EQ(mode.index, 4);
    EXPECT_EQ(mode.type, ParamTypePopup);
    EXPECT_EQ(mode.choices, static_cast<int32_t>(kTransferModeNames.size()));
    EXPECT_EQ(mode.defaultValue, ModeComposite);
    const host::BoundParam& scatter = binding[1];
    EXPECT_EQ(scatter.index, 1);
    EXPECT_TRUE(scatter.ranged);
    EXPECT_EQ(scatter.minimum, -10000.0);
    EXPECT_EQ(scatter.maximum, 10000.0);
    EXPECT_EQ(scatter.defaultValue, 0.0);
    // A ranged parameter is held to its limits, whereas Clamped leaves an unranged one alone, so
    // the twist below returns -1e9 as given. CheckRange is the strict counterpart: it throws for
    // 10000.5 instead of pulling it back to 10000.
    EXPECT_EQ(scatter.Clamped(1e9), 10000.0);
    const host::BoundParam& twist = binding[2];
    EXPECT_EQ(twist.index, 2);
    EXPECT_FALSE(twist.ranged);  // an angle: what a Fixed16 word holds, and not held
    EXPECT_EQ(twist.maximum, host::kFixedValueLimit);
    EXPECT_EQ(twist.Clamped(-1e9), -1e9);
    EXPECT_THROW(scatter.CheckRange(host::Track(10000.5), "--scatter"), host::InputError);
    EXPECT_NO_THROW(twist.CheckRange(host::Track(-32767.0), "--left-twist"));
}

// Indices count from 1, so index 2 is the second definition, "Wanted". The callback gets the slot
// in the binding, 0 here, not the index: 1000 * (0 + 1) + 10 + 20 + 30 = 1060.
TEST(ParamBinding, SourceAnswersBoundSlotsAndRegisteredValuesByIndex) {
    const std::vector<ParamDefinition> definitions = {
        Definition(ParamTypeAngle, "Other", 77),
        Definition(ParamTypeFixedSlider, "Wanted", 5),
    };
    // The lambda is called at once, so the binding is destroyed before the source is used; a
    // source that kept a reference to its binding would read a dead object.
    const host::ParamValueSource source = [&] {
        const host::ParamBinding binding(definitions, {"Wanted"});
        return binding.Source([](size_t slot, int32_t time, int32_t step, int32_t scale) {
            return static_cast<int32_t>(1000 * (slot + 1) + time + step + scale);
        });
    }();  // the source outlives its binding
    EXPECT_EQ(source(2, 10, 20, 30), 1060);
    EXPECT_EQ(source(1, 10, 20, 30), 77);  // not bound: the registered value
    // Index 0 and indices past the definitions answer 0 instead of reading outside the list.
    for (const int32_t outside : {0, 3, -1}) EXPECT_EQ(source(outside, 0, 1, 1), 0) << outside;
}

// The first name exists and the second does not, so the message must pick out the missing one.
TEST(ParamBinding, AMissingNameIsNamed) {
    const std::vector<ParamDefinition> definitions = {Definition(ParamTypeAngle, "Right Twist", 0)};
    try {
        host::ParamBinding binding(definitions, {"Right Twist", "Scatter"});
        FAIL() << "bound a name the module lacks";
    } catch (const host::BindingError& error) {
        EXPECT_STREQ(error.what(), "the module has no parameter named \"Scatter\"");
    }
}

// A module that can be mapped but lacks the entry point counts as a failed load, and the message
// names the symbol.
TEST(ModuleSession, SaysWhichStepFailed) {
    try {
        host::OpenModuleSession(FENDROLITH_NO_ENTRY_MODULE);
        FAIL() << "opened a module without MainEntry";
    } catch (const host::SessionError& error) {
        EXPECT_EQ(error.step(), host::SessionError::Step::Load);
        EXPECT_NE(std::string(error.what()).find("MainEntry"), std::string::npos) << error.what();
    }
    const host::ModuleSession session = host::OpenModuleSession(FENDROLITH_PROBE_MODULE);
    EXPECT_EQ(session.definitions.size(), 4u);
}

// The CMakeCache.txt in the root is what marks a build tree. Without it the sole candidate is the
// path relative to the plug-in's directory; with it the module in the root comes first. The
// process id in the name keeps parallel runs apart.
TEST(ModuleSession, CandidatesPreferTheBuildTreeOnlyInsideOne) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("fendrolith-candidates-" +
                                                      std::to_string(::getpid()));
    fs::create_directories(root / "frei0r-1");
    // Evaluated anew at each call, so the second call sees the cache file written in between.
    const auto candidates = [&] {
        return host::ModuleCandidates(root / "frei0r-1", root, "Fendrolith.so",
                                      "../fendrolith/Fendrolith.so");
    };
    EXPECT_EQ(candidates(), std::vector<fs::path>{root / "fendrolith" / "Fendrolith.so"});
    { std::ofstream(root / "CMakeCache.txt") << "#\n"; }
    EXPECT_EQ(candidates(), (std::vector<fs::path>{root / "Fendrolith.so",
                                                   root / "fendrolith" / "Fendrolith.so"}));
    // Reached even when a comparison above fails, since EXPECT_ checks carry on; an ASSERT_ there
    // would leave the directory behind.
    fs::remove_all(root);
    // Where this test's own code lies: the test binary's directory.
    EXPECT_FALSE(host::DirectoryOfCode(reinterpret_cast<const void*>(&Definition)).empty());
}

// The plug-ins' one log line: the module named once, and whether it loaded at all (a module
// that does not load leaves the frames as they come).
TEST(PluginEffect, FailuresNameTheModuleOnce) {
    // Counts occurrences of part, moving on by one character after each match.
    const auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const std::string missing = std::string(FENDROLITH_REAL_MODULE) + ".missing";
    host::PluginEffectFailure failure;
    EXPECT_EQ(host::OpenPluginEffect(missing, {kScatterName}, &failure), nullptr);
    EXPECT_FALSE(failure.loaded);
    EXPECT_TRUE(failure.message.starts_with("cannot load the effect module " + missing + ": "))
        << failure.message;
    EXPECT_EQ(count(failure.message, missing), 1u) << failure.message;

    // Cleared so that values left from the first failure cannot satisfy the checks below. This
    // time the module loads and binding the unknown name fails, hence loaded is true and the
    // message starts with the path itself.
    failure = {};
    EXPECT_EQ(host::OpenPluginEffect(FENDROLITH_REAL_MODULE, {"No Such Parameter"}, &failure), nullptr);
    EXPECT_TRUE(failure.loaded);
    EXPECT_TRUE(failure.message.starts_with(std::string(FENDROLITH_REAL_MODULE) + ": ")) << failure.message;

    const auto effect = host::OpenPluginEffect(FENDROLITH_REAL_MODULE, {kScatterName}, &failure);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->binding.size(), 1u);
}

}  // namespace
}  // namespace fendrolith
