// The parameter set: what is registered, field by field, how a refusing host stops it, and
// reading values at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "params/params.h"
#include "support/fake_host.h"

namespace fendrolith {
namespace {

using test::FakeHost;

// Checks how the parameter set reaches a host and how values are read back, with a FakeHost that
// records the calls made on it. Expected definitions start from an all-zero record and set only
// the stated fields, so they can be compared with the received ones as raw bytes. The registration
// tests then make the host refuse one add and check where RegisterParams stops. The reading tests
// preset raw values, a function of time or a failure, and look at the recorded checkouts and
// checkins. Each case gets a fresh host, so no calls carry over.
ParamDefinition Zeroed() {
    ParamDefinition def;
    std::memset(&def, 0, sizeof def);
    return def;
}

// The name must fit the array with its NUL, because strcpy does not check. The bytes after it stay
// zero from Zeroed, which the memcmp of whole records depends on.
ParamDefinition Named(int32_t identifier, int32_t type, const char* name) {
    ParamDefinition def = Zeroed();
    def.identifier = identifier;
    def.type = type;
    std::strcpy(def.name, name);
    return def;
}

// The four definitions as the host must receive them; every field not set here is zero.
ParamDefinition ExpectedScatter() {
    ParamDefinition def = Named(1, 2, "Scatter");
    // The bit pattern of -10000 in 16.16: 0x100000000 - 0xD8F00000 = 0x27100000 = 10000 * 65536.
    // It goes through an unsigned literal, hence the cast.
    def.u.slider.validMin = static_cast<Fixed16>(0xD8F00000u);
    def.u.slider.validMax = 0x27100000;
    def.u.slider.sliderMin = 0;
    // 100 * 65536: the slider spans 0 to 100 while typed values may go to 10000 either way.
    def.u.slider.sliderMax = 0x00640000;
    def.u.slider.precision = 1;
    return def;
}

// Takes the pointer the host received, because memcmp compares the address and not the text behind
// it. The text is checked separately with EXPECT_STREQ.
ParamDefinition ExpectedPopup(const char* choices) {
    ParamDefinition def = Named(4, 7, "Transfer Mode");
    def.u.popup.value = 1;
    def.u.popup.numChoices = 4;
    def.u.popup.defaultValue = 1;
    def.u.popup.choices = choices;
    return def;
}

TEST(RegisterParamsTest, AddsTheFourDefinitionsFieldByField) {
    FakeHost host;
    // Starts at 1 and must come out as 5, one more for each of the four definitions.
    host.out.numParams = 1;
    ASSERT_EQ(RegisterParams(&host.in, &host.out), 0);
    ASSERT_EQ(host.addedParams.size(), 4u);
    EXPECT_EQ(host.out.numParams, 5);
    for (const auto& call : host.addParamCalls) EXPECT_EQ(call.index, -1);

    const ParamDefinition& scatter = host.addedParams[0];
    EXPECT_EQ(scatter.identifier, 1);
    EXPECT_EQ(scatter.type, ParamTypeFixedSlider);
    EXPECT_STREQ(scatter.name, "Scatter");
    EXPECT_EQ(scatter.u.slider.value, 0);
    EXPECT_EQ(static_cast<uint32_t>(scatter.u.slider.validMin), 0xD8F00000u);
    EXPECT_EQ(scatter.u.slider.validMax, 0x27100000);
    EXPECT_EQ(scatter.u.slider.sliderMin, 0);
    EXPECT_EQ(scatter.u.slider.sliderMax, 0x00640000);
    EXPECT_EQ(scatter.u.slider.defaultValue, 0);
    EXPECT_EQ(scatter.u.slider.precision, 1);
    EXPECT_EQ(scatter.u.slider.displayFlags, 0);
    EXPECT_STREQ(scatter.u.slider.valueText, "");
    EXPECT_STREQ(scatter.u.slider.descriptionText, "");

    const ParamDefinition& popup = host.addedParams[3];
    ASSERT_NE(popup.u.popup.choices, nullptr);
    EXPECT_STREQ(popup.u.popup.choices, "Composite|Screen|Add|Alpha Add");
    EXPECT_EQ(popup.u.popup.value, 1);
    EXPECT_EQ(popup.u.popup.numChoices, 4);
    EXPECT_EQ(popup.u.popup.defaultValue, 1);

    // Whole records, byte for byte: the names carry their NUL and everything unnamed is zero.
    // ParamDefinition has no padding outside its value block, which is copied as it is.
    const ParamDefinition expected[] = {
        ExpectedScatter(),
        Named(2, 3, "Right Twist"),
        Named(3, 3, "Left Twist"),
        ExpectedPopup(popup.u.popup.choices),
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(&host.addedParams[i], &expected[i], sizeof(ParamDefinition)), 0)
            << "parameter " << i + 1 << " \"" << expected[i].name << "\"";
        // A full-length name would leave no terminator, so the last byte of the array has to be
        // NUL.
        EXPECT_EQ(host.addedParams[i].name[sizeof expected[i].name - 1], '\0');
    }
}

TEST(RegisterParamsTest, RefusedAddStopsWithTheHostsCode) {
    for (int32_t refused = 1; refused <= 4; ++refused) {
        FakeHost host;
        // An arbitrary count that a refused registration must leave as it was.
        host.out.numParams = 42;
        // With refused = 3 the result is 1003, two definitions are stored and three calls were
        // made: the refused call counts, and no fourth follows.
        host.FailAddParamAt(refused, 1000 + refused);
        EXPECT_EQ(RegisterParams(&host.in, &host.out), 1000 + refused) << refused;
        EXPECT_EQ(host.addedParams.size(), static_cast<std::size_t>(refused - 1)) << refused;
        EXPECT_EQ(host.addParamCalls.size(), static_cast<std::size_t>(refused)) << refused;
        EXPECT_EQ(host.out.numParams, 42) << refused;
    }
}

TEST(RegisterParamsTest, HostRefusingTheThirdKeepsTheFirstTwo) {
    FakeHost host;
    host.out.numParams = 0;
    // A negative code comes back unchanged too, and the definitions added before it are not taken
    // back.
    host.FailAddParamAt(3, -3);
    EXPECT_EQ(RegisterParams(&host.in, &host.out), -3);
    ASSERT_EQ(host.addedParams.size(), 2u);
    EXPECT_STREQ(host.addedParams[0].name, "Scatter");
    EXPECT_STREQ(host.addedParams[1].name, "Right Twist");
    EXPECT_EQ(host.out.numParams, 0);
}

TEST(ReadParamValueTest, ConvertsTheFixedPointValue) {
    struct Case {
        ParamIndex index;
        int32_t raw;
        double expected;
    };
    // Raw divided by 65536: 12 * 65536 + 32768 gives 12.5. A double holds each of these quotients
    // exactly, down to the last bit of INT32_MAX, so plain equality is right.
    const Case cases[] = {
        {ParamRightTwist, -90 * 65536, -90.0},
        {ParamLeftTwist, 720 * 65536, 720.0},
        {ParamScatter, 12 * 65536 + 32768, 12.5},
        {ParamScatter, 1, 1.0 / 65536.0},
        {ParamScatter, INT32_MIN, -32768.0},
        {ParamScatter, INT32_MAX, 32768.0 - 1.0 / 65536.0},
    };
    for (const Case& c : cases) {
        FakeHost host;
        host.SetParamRaw(c.index, c.raw);
        EXPECT_EQ(ReadParamValue(&host.in, c.index, 0), c.expected) << c.raw;
    }
}

TEST(ReadParamValueTest, ChecksOutAtTheTimeWithTheHostsStepAndScaleAndChecksIn) {
    FakeHost host;
    // Differs from the 137 asked for below, so a read at the host's current time would show.
    host.in.currentTime = 100;
    host.in.timeStep = 25;
    host.in.timeScale = 600;
    host.SetParamFunction(ParamScatter, [](int32_t time) { return time * 65536; });

    EXPECT_EQ(ReadParamValue(&host.in, ParamScatter, 137), 137.0);
    ASSERT_EQ(host.checkouts.size(), 1u);
    EXPECT_EQ(host.checkouts[0].index, ParamScatter);
    EXPECT_EQ(host.checkouts[0].time, 137);
    EXPECT_EQ(host.checkouts[0].timeStep, 25);
    EXPECT_EQ(host.checkouts[0].timeScale, 600);
    ASSERT_EQ(host.checkins.size(), 1u);
    EXPECT_EQ(host.checkins[0].identifier, 1);
    EXPECT_EQ(host.checkins[0].u.slider.value, 137 * 65536);
}

TEST(ReadTransferModeTest, ReturnsThePopupValueUnconverted) {
    // Values outside the choices 1 to 4 come back as they are, so range handling is left to the
    // caller.
    for (int32_t raw : {1, 2, 3, 4, 0, 99, -5}) {
        FakeHost host;
        host.SetParamRaw(ParamTransferMode, raw);
        EXPECT_EQ(ReadTransferMode(&host.in, 12), raw);
        ASSERT_EQ(host.checkouts.size(), 1u);
        EXPECT_EQ(host.checkouts[0].index, ParamTransferMode);
        EXPECT_EQ(host.checkouts[0].time, 12);
        EXPECT_EQ(host.OutstandingCheckouts(), 0);
    }
}

TEST(ReadParamValueTest, FailedCheckoutReadsZeroAndChecksNothingIn) {
    FakeHost host;
    // Nonzero presets, so the zeros below can only come from the failed checkout.
    host.SetParamFixed(ParamScatter, 50.0);
    host.SetParamRaw(ParamTransferMode, 3);
    host.FailCheckout(-1);
    EXPECT_EQ(ReadParamValue(&host.in, ParamScatter, 0), 0.0);
    EXPECT_EQ(ReadTransferMode(&host.in, 0), 0);
    EXPECT_EQ(host.checkouts.size(), 2u);
    // Nothing was checked out, so there is nothing to hand back.
    EXPECT_TRUE(host.checkins.empty());
}

}  // namespace
}  // namespace fendrolith
