// The property list read back as a host reads it, checked against the registration table, and
// the built Linux module's copy and answers checked against it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/effect_host.h"
#include "host/module_loader.h"
#include "tests/resources/module_pipl.h"
#include "tests/resources/pipl_reader.h"
#include "resources/pipl.h"
#include "shell/identity.h"

namespace fendrolith::host {
namespace {

// Copies the built-in list into a vector, the type ParsePipl takes and one the tests can cut and
// alter.
std::vector<uint8_t> ListBytes() {
    return std::vector<uint8_t>(pipl::kBytes.begin(), pipl::kBytes.end());
}

// Takes ints so that characters and numbers can be mixed in one list; each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (const int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// One length byte, the text, zero bytes up to `length`.
std::vector<uint8_t> LengthPrefixed(const std::string& text, size_t length) {
    // length must be at least one more than the text's size, or the copy below would run past the
    // vector.
    std::vector<uint8_t> bytes(length, 0);
    bytes[0] = static_cast<uint8_t>(text.size());
    std::memcpy(bytes.data() + 1, text.data(), text.size());
    return bytes;
}

// The zero fill supplies the terminator, so length must exceed the text's size: "MainEntry" has 9
// characters and leaves three zeros in 12 bytes.
std::vector<uint8_t> Terminated(const std::string& text, size_t length) {
    std::vector<uint8_t> bytes(length, 0);
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// One expected row. The key is in reading order, as FourCharText returns it, and the length leaves
// out any padding.
struct ExpectedProperty {
    const char* key;
    uint32_t length;
    std::vector<uint8_t> data;
};

std::vector<ExpectedProperty> RegistrationTable() {
    const std::string url = identity::kSupportUrl;
    // The length byte and the text, rounded up to a multiple of four: 20 characters would give (1
    // + 20 + 3) / 4 * 4 = 24.
    const uint32_t urlLength = static_cast<uint32_t>((1 + url.size() + 3) / 4 * 4);
    // Rows must stay in the list's order, because the test pairs them by index. Data is in stored
    // byte order: 'T', 'K', 'F', 'e' is the code "eFKT" with its low byte first, and 13, 0, 28, 0
    // holds the 16-bit values 13 and 28.
    return {
        {"kind", 4, Bytes({'T', 'K', 'F', 'e'})},
        {"name", 16, LengthPrefixed("QV Fendrolith", 16)},
        {"catg", 12, LengthPrefixed("Simulation", 12)},
        {"8664", 12, Terminated("MainEntry", 12)},
        {"ePVR", 4, Bytes({2, 0, 0, 0})},
        {"eSVR", 4, Bytes({13, 0, 28, 0})},
        {"eVER", 4, Bytes({0x00, 0x06, 0x0D, 0x00})},
        {"eINF", 2, Bytes({0, 0})},
        {"eGLO", 4, Bytes({0x00, 0x00, 0x08, 0x02})},
        {"eGL2", 4, Bytes({0x00, 0x00, 0x00, 0x08})},
        {"eMNA", 16, LengthPrefixed("QV Fendrolith", 16)},
        {"aeFL", 4, Bytes({0, 0, 0, 0})},
        {"eURL", urlLength, LengthPrefixed(url, urlLength)},
    };
}

TEST(PropertyList, EveryPropertyAsTheRegistrationTableSays) {
    PiplList list;
    std::string error;
    ASSERT_TRUE(ParsePipl(ListBytes(), &list, &error)) << error;
    EXPECT_EQ(list.version, 1);
    EXPECT_EQ(list.reserved, 0);
    EXPECT_EQ(list.count, 13);

    const std::vector<ExpectedProperty> table = RegistrationTable();
    // Stops the test on a mismatch, since the loop indexes both vectors by the same i.
    ASSERT_EQ(list.properties.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const PiplProperty& p = list.properties[i];
        const ExpectedProperty& e = table[i];
        SCOPED_TRACE(std::string("property ") + std::to_string(i + 1) + " " + e.key);
        EXPECT_EQ(FourCharText(p.vendor), "8BIM");
        EXPECT_EQ(FourCharText(p.key), e.key);
        EXPECT_EQ(p.reserved, 0u);
        EXPECT_EQ(p.length, e.length);
        EXPECT_EQ(p.data, e.data);
        // Only the non-string eINF has padding outside its length; all of it is zero.
        EXPECT_EQ(p.padding, std::vector<uint8_t>((4 - e.length % 4) % 4, 0));
    }
}

TEST(PropertyList, CodesAreStoredLittleEndian) {
    const std::vector<uint8_t> bytes = ListBytes();
    // List header: int16 1, int32 0, int32 13; then the first property's vendor and key.
    const std::vector<uint8_t> start(bytes.begin(), bytes.begin() + 18);
    // Compares raw bytes without the reader, so a byte order mistaken in the same way by the list
    // and by ParsePipl would still show. The 18 bytes are the ten of the list header and the first
    // eight of a property.
    EXPECT_EQ(start, Bytes({1, 0, 0, 0, 0, 0, 13, 0, 0, 0, 'M', 'I', 'B', '8', 'd', 'n', 'i', 'k'}));
}

TEST(PropertyList, SupportAddressIsAWebAddressThatFitsItsLengthByte) {
    const std::string url = identity::kSupportUrl;
    // rfind with position 0 can match only at the very start, so a result of 0 means the address
    // has this prefix.
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    // A longer address would not fit the prefix: a size of 256 cast to one byte becomes 0.
    EXPECT_LE(url.size(), 255u);
}

struct MalformedList {
    const char* what;
    std::vector<uint8_t> bytes;
};

TEST(PropertyList, ReaderRejectsWhatIsNotExactlyOneList) {
    const std::vector<uint8_t> whole = ListBytes();
    std::vector<uint8_t> trailing = whole;
    trailing.push_back(0);
    std::vector<uint8_t> negative = whole;
    // The count occupies bytes 6 to 9 with the high byte last, so 0x80 in byte 9 sets its sign
    // bit.
    negative[9] = 0x80;
    std::vector<uint8_t> tooLong = whole;
    tooLong[10 + 12] = 0xFF;  // the first property's length
    // Nine bytes are one short of the list header. Twenty leave ten after it, fewer than the
    // sixteen a property header needs.
    const std::vector<MalformedList> cases = {
        {"empty", {}},
        {"short header", std::vector<uint8_t>(whole.begin(), whole.begin() + 9)},
        {"cut inside a property header", std::vector<uint8_t>(whole.begin(), whole.begin() + 20)},
        {"cut inside the last property", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"bytes after the last property", trailing},
        {"negative count", negative},
        {"length past the end", tooLong},
    };
    for (const MalformedList& c : cases) {
        PiplList list;
        std::string error;
        EXPECT_FALSE(ParsePipl(c.bytes, &list, &error)) << c.what;
        // The string is new for each case, so text in it can only come from this call.
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(PropertyList, LengthPrefixedTextStaysInsideItsData) {
    std::string text;
    EXPECT_TRUE(LengthPrefixedText(Bytes({3, 'a', 'b', 'c'}), &text));
    EXPECT_EQ(text, "abc");
    // Three bytes follow the length byte, so 3 is the largest length that fits and 4 the first
    // that fails.
    EXPECT_FALSE(LengthPrefixedText(Bytes({4, 'a', 'b', 'c'}), &text));
    EXPECT_FALSE(LengthPrefixedText({}, &text));
}

// Loads the module for each test and keeps it until that test is over. The fatal check in SetUp
// keeps a test body from running with a null module.
class LinuxModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module_ = EffectModule::Load(FENDROLITH_MODULE_PATH, &error);
        ASSERT_NE(module_, nullptr) << error;
    }
    std::unique_ptr<EffectModule> module_;
};

TEST_F(LinuxModule, CarriesTheListInItsSection) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ReadModulePipl(*module_, &bytes, &error)) << error;
    // The whole vectors are compared, so the list header and the padding must match as well as the
    // property data.
    EXPECT_EQ(bytes, ListBytes());
}

// Uses the parsed list as the expected side for what the module answers at run time. The indices
// below are positions in RegistrationTable, counted from 0, so adding or moving a property means
// changing them here too.
TEST_F(LinuxModule, RegistrationAndGlobalSetupAgreeWithTheList) {
    PiplList list;
    std::string error;
    ASSERT_TRUE(ParsePipl(ListBytes(), &list, &error)) << error;
    auto text = [&](size_t index) {
        std::string value;
        // ASSERT_TRUE cannot be used in a lambda that returns a value. After a failed read the
        // value stays empty and the test goes on.
        EXPECT_TRUE(LengthPrefixedText(list.properties[index].data, &value));
        return value;
    };
    const auto& p = list.properties;

    EffectHost host(*module_);
    Registration r;
    ASSERT_EQ(host.QueryRegistration(&r), 0);
    EXPECT_EQ(r.name, text(1));
    EXPECT_EQ(r.category, text(2));
    // Reads up to the first zero, which the padding inside the property's 12 bytes provides.
    EXPECT_EQ(r.entryPoint, std::string(reinterpret_cast<const char*>(p[3].data.data())));
    EXPECT_EQ(static_cast<uint32_t>(r.kind), Word32(p[0].data));
    // The two halves of eSVR, at byte offsets 0 and 2: 13 is the major number and 28 the minor.
    EXPECT_EQ(r.interfaceMajor, Word16(p[5].data, 0));
    EXPECT_EQ(r.interfaceMinor, Word16(p[5].data, 2));
    EXPECT_EQ(r.reserved, 8);
    EXPECT_EQ(r.matchName, text(10));
    EXPECT_EQ(r.supportUrl, text(12));

    HostOutData out{};
    ASSERT_EQ(host.GlobalSetup(&out), 0);
    // The stored bytes 00 06 0D 00 make the number 0x000D0600. The flags work the same way: 00 00
    // 08 02 is 0x02080000 and 00 00 00 08 is 0x08000000.
    EXPECT_EQ(out.version, Word32(p[6].data));
    EXPECT_EQ(out.flags, Word32(p[8].data));
    EXPECT_EQ(out.flags2, Word32(p[9].data));
}

// What the callback saw. The test passes the log's own address as the host pointer, so the
// callback finds it without a global.
struct CallbackLog {
    int calls = 0;
    void* hostPtr = nullptr;
};

// The parameters follow the callback type the module's entry calls through; only the host pointer
// is used.
int32_t CountingCallback(void* hostPtr, const char*, const char*, const char*, const char*,
                         int32_t, int32_t, int32_t, int32_t, const char*) {
    auto* log = static_cast<CallbackLog*>(hostPtr);
    ++log->calls;
    log->hostPtr = hostPtr;
    return 1234567;  // no code of ours: only passing it through returns it
}

TEST_F(LinuxModule, RegistrationCallsBackOnceAndReturnsItsResult) {
    CallbackLog log;
    EXPECT_EQ(module_->pluginDataEntry()(&log, CountingCallback, nullptr, "host", "1"), 1234567);
    // The count is checked apart from the result, because a module that called back twice could
    // still return the right value.
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.hostPtr, &log);
}

}  // namespace
}  // namespace fendrolith::host
