// A small OpenFX host of our own, written from the published API, for the bundle's tests: it
// loads a bundle's binary as hosts do (OfxGetNumberOfPlugins, OfxGetPlugin, setHost, load,
// describe, describe in context), makes instances with a source and an output clip, keys
// double parameters (linear between keys, and every time asked is noted), and calls the
// instance's actions. Standard library and the system loader only, so it cross-builds for
// Windows too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/ofx/ofx_api.h"

namespace fendrolith::ofxtest {

/// A property: one kind of value, any number of them.
struct Property {
    char kind = 0;  // 's' string, 'd' double, 'i' int, 'p' pointer
    std::vector<std::string> strings;
    std::vector<double> doubles;
    std::vector<int> ints;
    std::vector<void*> pointers;
};

struct PropertySet {
    std::map<std::string, Property> values;

    std::string String(const std::string& name, std::size_t index = 0) const;
    double Double(const std::string& name, std::size_t index = 0) const;
    int Int(const std::string& name, std::size_t index = 0) const;
    std::size_t Count(const std::string& name) const;
    bool Has(const std::string& name) const { return values.count(name) != 0; }
    void SetString(const std::string& name, std::vector<std::string> v);
    void SetDouble(const std::string& name, std::vector<double> v);
    void SetInt(const std::string& name, std::vector<int> v);
};

/// An image the host owns: RGBA samples of one depth, rows bottom up as OFX counts them, stored
/// in memory top down (negative row bytes) or bottom up with padding.
struct HostImage {
    std::string depth = kOfxBitDepthByte;
    std::string premultiplication = kOfxImageUnPreMultiplied;
    OfxRectI bounds{0, 0, 0, 0};
    bool topDownInMemory = true;
    int paddingBytes = 0;
    std::vector<unsigned char> storage;

    HostImage() = default;
    HostImage(const std::string& depth, OfxRectI bounds, bool topDownInMemory = true, int padding = 0);
    int width() const { return bounds.x2 - bounds.x1; }
    int height() const { return bounds.y2 - bounds.y1; }
    int SampleBytes() const;
    int RowBytes() const;  // as the image's property says: negative when top down
    /// The first byte of OFX row y (y from bounds.y1, bottom up).
    unsigned char* Row(int y);
    const unsigned char* Row(int y) const { return const_cast<HostImage*>(this)->Row(y); }
    /// The samples in reading order (top row first), without padding.
    std::vector<unsigned char> TopDownBytes() const;
    /// Fills the image from samples in reading order (top row first).
    void SetTopDownBytes(const std::vector<unsigned char>& bytes);
};

struct Param {
    std::string type;
    std::string name;
    PropertySet props;
    std::vector<std::pair<double, double>> keys;  // time, value; empty: the default
    int choice = 0;
    mutable std::mutex mutex;
    mutable std::vector<double> asked;  // every time a value was asked at, in order

    double ValueAt(double time) const;
};

struct Clip {
    std::string name;
    PropertySet props;
    OfxRectD rod{0, 0, 0, 0};
};

struct Effect {
    PropertySet props;
    PropertySet paramSetProps;
    std::map<std::string, std::unique_ptr<Param>> params;
    std::vector<std::string> paramOrder;
    std::map<std::string, std::unique_ptr<Clip>> clips;
};

/// What one render call hands the instance, on the thread that makes it.
struct RenderCall {
    double time = 0.0;
    double scaleX = 1.0, scaleY = 1.0;
    OfxRectI window{0, 0, 0, 0};  // empty: the output's bounds
    std::string field = "OfxFieldNone";
    const HostImage* source = nullptr;
    HostImage* output = nullptr;
};

class TestHost {
public:
    /// Loads the binary of `bundle` for this system; throws std::runtime_error when it cannot.
    explicit TestHost(const std::string& bundle);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    /// The binary's path in the bundle, for this system.
    static std::string BinaryOf(const std::string& bundle);

    const OfxPlugin& plugin() const { return *plugin_; }
    int pluginCount() const { return pluginCount_; }
    /// The plug-in's descriptor after kOfxActionLoad and kOfxActionDescribe.
    const Effect& descriptor() const { return descriptor_; }
    OfxStatus loadStatus() const { return loadStatus_; }

    /// Describes in `context` and makes an instance of it with a source of `rod`, `depth`,
    /// `premultiplication` and pixel aspect `par`, at `frameRate`. Null, with the status in
    /// `*status`, when describing or creating fails.
    Effect* CreateInstance(const std::string& context, OfxRectD rod, const std::string& depth,
                           double par = 1.0, double frameRate = 24.0,
                           const std::string& premultiplication = kOfxImageUnPreMultiplied,
                           OfxStatus* status = nullptr);
    void DestroyInstance(Effect* instance);

    OfxStatus Render(Effect* instance, const RenderCall& call);
    OfxStatus IsIdentity(Effect* instance, double time, std::string* clip, double* clipTime);
    OfxStatus ClipPreferences(Effect* instance, PropertySet* out);
    OfxStatus RegionsOfInterest(Effect* instance, double time, OfxRectD window, PropertySet* out);
    OfxStatus RegionOfDefinition(Effect* instance, double time, PropertySet* out);

    /// The messages posted, as "TYPE: TEXT".
    std::vector<std::string> Messages() const;
    void ClearMessages();

    // The suites' own state, for the host's callbacks.
    void Post(const std::string& type, const std::string& text);
    OfxHost* ofxHost() { return &host_; }

private:
    OfxStatus Call(const char* action, const void* handle, PropertySet* in, PropertySet* out);

    void* library_ = nullptr;
    OfxPlugin* plugin_ = nullptr;
    int pluginCount_ = 0;
    OfxStatus loadStatus_ = kOfxStatFailed;
    PropertySet hostProps_;
    OfxHost host_{};
    Effect descriptor_;
    std::vector<std::unique_ptr<Effect>> contextDescriptors_;
    std::vector<std::unique_ptr<Effect>> instances_;
    mutable std::mutex messagesMutex_;
    std::vector<std::string> messages_;
};

/// Keys a double parameter: (time, value) pairs, linear between them.
void SetKeys(Effect* instance, const std::string& name, std::vector<std::pair<double, double>> keys);
void SetChoice(Effect* instance, const std::string& name, int choice);
/// The times a parameter's value was asked at since the last call, in order.
std::vector<double> TakeAskedTimes(Effect* instance, const std::string& name);

}  // namespace fendrolith::ofxtest
