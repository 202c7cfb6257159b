/*
 * Loads the binary of an OFX bundle into the test process and plays the host for its first
 * plug-in. Requests go out through TestHost::Call to the plug-in's mainEntry; while one runs, the
 * plug-in calls back into the C function tables below, which read and write the Effect, Clip,
 * Param and PropertySet objects behind the opaque handles. Two variables link the directions:
 * gCurrent says which host collects messages, and the thread-local tCall says which images and
 * time a render on this thread uses. The order is load, describe, describe in context, create
 * instance, render, destroy, unload; the constructor, CreateInstance and the destructor keep to
 * it.
 */
#include "tests/plugins/ofx/ofx_test_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace fendrolith::ofxtest {
namespace {

namespace fs = std::filesystem;

// The host whose suites answer now: one at a time.
TestHost* gCurrent = nullptr;
// The images of the render call this thread is making.
thread_local const RenderCall* tCall = nullptr;

// The handles given to the plug-in are plain addresses of our own objects, so these casts are the
// whole translation and nothing checks that a handle still points to a live object.
PropertySet* Set(OfxPropertySetHandle handle) { return reinterpret_cast<PropertySet*>(handle); }
OfxPropertySetHandle Handle(PropertySet* set) { return reinterpret_cast<OfxPropertySetHandle>(set); }
Effect* EffectOf(OfxImageEffectHandle handle) { return reinterpret_cast<Effect*>(handle); }
// An effect and its parameter set share one address, so this undoes the cast made in GetParamSet.
Effect* EffectOf(OfxParamSetHandle handle) { return reinterpret_cast<Effect*>(handle); }
Clip* ClipOf(OfxImageClipHandle handle) { return reinterpret_cast<Clip*>(handle); }
Param* ParamOf(OfxParamHandle handle) { return reinterpret_cast<Param*>(handle); }

// ---- properties ----

template <class T>
std::vector<T>& Values(Property& p);
// Each specialization picks the vector that holds one element type; the kind letter passed to
// SetOne and GetOne must name the same one.
template <>
std::vector<std::string>& Values(Property& p) { return p.strings; }
template <>
std::vector<double>& Values(Property& p) { return p.doubles; }
template <>
std::vector<int>& Values(Property& p) { return p.ints; }
template <>
std::vector<void*>& Values(Property& p) { return p.pointers; }

// Creates the property on first use and lets that write fix its kind; a later write of another
// kind is refused and changes nothing. Writing past the end grows the list with zero values, so
// index 2 on an empty int list gives 0, 0, value.
template <class T>
OfxStatus SetOne(OfxPropertySetHandle handle, const char* name, int index, T value, char kind) {
    if (handle == nullptr || name == nullptr || index < 0) return kOfxStatErrBadHandle;
    Property& p = Set(handle)->values[name];
    if (p.kind != 0 && p.kind != kind) return kOfxStatErrValue;
    p.kind = kind;
    auto& values = Values<T>(p);
    if (values.size() <= static_cast<std::size_t>(index)) values.resize(static_cast<std::size_t>(index) + 1);
    values[static_cast<std::size_t>(index)] = value;
    return kOfxStatOK;
}

// The failures are kept apart: an absent name is unknown, a name held as another kind is a value
// error, and an index past the end is a bad index. The target is written only on success.
template <class T>
OfxStatus GetOne(OfxPropertySetHandle handle, const char* name, int index, T* value, char kind) {
    if (handle == nullptr || name == nullptr || value == nullptr) return kOfxStatErrBadHandle;
    auto found = Set(handle)->values.find(name);
    if (found == Set(handle)->values.end()) return kOfxStatErrUnknown;
    if (found->second.kind != kind) return kOfxStatErrValue;
    auto& values = Values<T>(found->second);
    if (index < 0 || static_cast<std::size_t>(index) >= values.size()) return kOfxStatErrBadIndex;
    *value = values[static_cast<std::size_t>(index)];
    return kOfxStatOK;
}

OfxStatus SetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return SetOne<void*>(h, n, i, v, 'p'); }
OfxStatus SetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    // The null check comes first because building a std::string from a null pointer is undefined.
    return SetOne<std::string>(h, n, i, v != nullptr ? v : "", 's');
}
OfxStatus SetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return SetOne<double>(h, n, i, v, 'd'); }
OfxStatus SetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return SetOne<int>(h, n, i, v, 'i'); }
OfxStatus SetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    // Elements are written from index 0 and the loop stops at the first failure, leaving the
    // earlier ones written. A longer existing list keeps its tail. The other N setters work the
    // same way.
    for (int i = 0; i < c; ++i) if (OfxStatus s = SetPointer(h, n, i, v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus SetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    for (int i = 0; i < c; ++i) if (OfxStatus s = SetString(h, n, i, v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus SetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    for (int i = 0; i < c; ++i) if (OfxStatus s = SetDouble(h, n, i, v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus SetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    for (int i = 0; i < c; ++i) if (OfxStatus s = SetInt(h, n, i, v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus GetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return GetOne<void*>(h, n, i, v, 'p'); }
// Not built on GetOne because the caller gets a pointer into the stored std::string rather than a
// copy. The pointer holds only until that property is changed or erased, or its set is destroyed.
OfxStatus GetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    if (h == nullptr || n == nullptr || v == nullptr) return kOfxStatErrBadHandle;
    auto found = Set(h)->values.find(n);
    if (found == Set(h)->values.end()) return kOfxStatErrUnknown;
    if (found->second.kind != 's') return kOfxStatErrValue;
    if (i < 0 || static_cast<std::size_t>(i) >= found->second.strings.size()) return kOfxStatErrBadIndex;
    *v = found->second.strings[static_cast<std::size_t>(i)].data();
    return kOfxStatOK;
}
OfxStatus GetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return GetOne<double>(h, n, i, v, 'd'); }
OfxStatus GetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return GetOne<int>(h, n, i, v, 'i'); }
OfxStatus GetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    // On a failure the elements already fetched stay in the caller's array; the other N getters do
    // the same.
    for (int i = 0; i < c; ++i) if (OfxStatus s = GetPointer(h, n, i, &v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus GetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    for (int i = 0; i < c; ++i) if (OfxStatus s = GetString(h, n, i, &v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus GetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    for (int i = 0; i < c; ++i) if (OfxStatus s = GetDouble(h, n, i, &v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus GetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    for (int i = 0; i < c; ++i) if (OfxStatus s = GetInt(h, n, i, &v[i]); s != kOfxStatOK) return s;
    return kOfxStatOK;
}
OfxStatus Reset(OfxPropertySetHandle h, const char* n) {
    if (h == nullptr || n == nullptr) return kOfxStatErrBadHandle;
    // The whole entry goes, kind included, so a later read finds the name unknown and the next
    // write may choose a different kind.
    return Set(h)->values.erase(n) != 0 ? kOfxStatOK : kOfxStatErrUnknown;
}
OfxStatus Dimension(OfxPropertySetHandle h, const char* n, int* count) {
    if (h == nullptr || n == nullptr || count == nullptr) return kOfxStatErrBadHandle;
    // Count gives 0 for an absent name as well as for an empty list, so presence has to be asked
    // first.
    if (!Set(h)->Has(n)) return kOfxStatErrUnknown;
    *count = static_cast<int>(Set(h)->Count(n));
    return kOfxStatOK;
}

// The tables are filled by position, so the entries must stay in the order of the suite struct's
// fields; two functions with the same signature could be swapped without the compiler noticing.
const OfxPropertySuiteV1 kPropertySuite = {
    SetPointer, SetString, SetDouble, SetInt, SetPointerN, SetStringN, SetDoubleN, SetIntN,
    GetPointer, GetString, GetDouble, GetInt, GetPointerN, GetStringN, GetDoubleN, GetIntN,
    Reset, Dimension};

// ---- the image effect suite ----

OfxStatus GetPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* props) {
    if (effect == nullptr || props == nullptr) return kOfxStatErrBadHandle;
    *props = Handle(&EffectOf(effect)->props);
    return kOfxStatOK;
}
OfxStatus GetParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* set) {
    if (effect == nullptr || set == nullptr) return kOfxStatErrBadHandle;
    *set = reinterpret_cast<OfxParamSetHandle>(effect);
    return kOfxStatOK;
}
OfxStatus ClipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* props) {
    if (effect == nullptr || name == nullptr) return kOfxStatErrBadHandle;
    // Defining a clip again returns the existing object, so handles given out earlier stay valid.
    // Clips are held by unique_ptr, which keeps their addresses fixed while the map changes.
    auto& clip = EffectOf(effect)->clips[name];
    if (!clip) clip = std::make_unique<Clip>();
    clip->name = name;
    if (props != nullptr) *props = Handle(&clip->props);
    return kOfxStatOK;
}
OfxStatus ClipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    if (effect == nullptr || name == nullptr || clip == nullptr) return kOfxStatErrBadHandle;
    auto found = EffectOf(effect)->clips.find(name);
    if (found == EffectOf(effect)->clips.end()) return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(found->second.get());
    if (props != nullptr) *props = Handle(&found->second->props);
    return kOfxStatOK;
}
OfxStatus ClipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
    if (clip == nullptr || props == nullptr) return kOfxStatErrBadHandle;
    *props = Handle(&ClipOf(clip)->props);
    return kOfxStatOK;
}
// Serves the images of the render running on this thread and ignores the requested time and
// region. Outside a render, or on a thread the plug-in started itself, tCall is null and the call
// fails. The image is a new property set that the plug-in must hand back through ClipReleaseImage.
OfxStatus ClipGetImage(OfxImageClipHandle clip, OfxTime, const OfxRectD*, OfxPropertySetHandle* image) {
    if (clip == nullptr || image == nullptr || tCall == nullptr) return kOfxStatErrBadHandle;
    const bool source = ClipOf(clip)->name == kOfxImageEffectSimpleSourceClipName;
    // Only the clip with the standard source name reads the source image; any other name gets the
    // output.
    const HostImage* from = source ? tCall->source : tCall->output;
    if (from == nullptr) return kOfxStatFailed;
    auto* set = new PropertySet;
    // OFX wants the address of the bottom row, which is row y1 whatever the memory order; together
    // with the signed row bytes below it reaches every row. The const_cast is needed because a
    // property holds plain void pointers.
    set->values[kOfxImagePropData] = Property{'p', {}, {}, {}, {const_cast<unsigned char*>(from->Row(from->bounds.y1))}};
    set->SetInt(kOfxImagePropBounds, {from->bounds.x1, from->bounds.y1, from->bounds.x2, from->bounds.y2});
    set->SetInt(kOfxImagePropRowBytes, {from->RowBytes()});
    set->SetString(kOfxImageEffectPropPixelDepth, {from->depth});
    set->SetString(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    set->SetString(kOfxImageEffectPropPreMultiplication, {from->premultiplication});
    set->SetDouble(kOfxImagePropPixelAspectRatio, {ClipOf(clip)->props.Double(kOfxImagePropPixelAspectRatio)});
    set->SetDouble(kOfxImageEffectPropRenderScale, {tCall->scaleX, tCall->scaleY});
    *image = Handle(set);
    return kOfxStatOK;
}
OfxStatus ClipReleaseImage(OfxPropertySetHandle image) {
    // Frees only the description made by ClipGetImage; the pixels belong to the HostImage and
    // outlive it. Each image must be released once.
    delete Set(image);
    return kOfxStatOK;
}
OfxStatus ClipGetRoD(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
    // The region is the one given to CreateInstance, the same at every time.
    if (clip == nullptr || bounds == nullptr) return kOfxStatErrBadHandle;
    *bounds = ClipOf(clip)->rod;
    return kOfxStatOK;
}
// Zero means carry on, so a render is never told to stop early.
int Abort(OfxImageEffectHandle) { return 0; }
OfxStatus MemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus MemoryFree(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus MemoryLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }
OfxStatus MemoryUnlock(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    GetPropertySet, GetParamSet, ClipDefine, ClipGetHandle, ClipGetPropertySet, ClipGetImage,
    ClipReleaseImage, ClipGetRoD, Abort, MemoryAlloc, MemoryFree, MemoryLock, MemoryUnlock};

// ---- the parameter suite ----

OfxStatus ParamDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* props) {
    if (set == nullptr || type == nullptr || name == nullptr) return kOfxStatErrBadHandle;
    Effect* effect = EffectOf(set);
    // A second definition is refused, unlike for clips, so paramOrder holds each name once.
    if (effect->params.count(name) != 0) return kOfxStatErrExists;
    auto param = std::make_unique<Param>();
    param->type = type;
    param->name = name;
    if (props != nullptr) *props = Handle(&param->props);
    effect->params[name] = std::move(param);
    // The definition order is kept apart from the map because CreateInstance copies the parameters
    // in that order.
    effect->paramOrder.push_back(name);
    return kOfxStatOK;
}
OfxStatus ParamGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
    if (set == nullptr || name == nullptr || param == nullptr) return kOfxStatErrBadHandle;
    auto found = EffectOf(set)->params.find(name);
    if (found == EffectOf(set)->params.end()) return kOfxStatErrUnknown;
    *param = reinterpret_cast<OfxParamHandle>(found->second.get());
    if (props != nullptr) *props = Handle(&found->second->props);
    return kOfxStatOK;
}
OfxStatus ParamSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props) {
    if (set == nullptr || props == nullptr) return kOfxStatErrBadHandle;
    *props = Handle(&EffectOf(set)->paramSetProps);
    return kOfxStatOK;
}
OfxStatus ParamGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
    if (param == nullptr || props == nullptr) return kOfxStatErrBadHandle;
    *props = Handle(&ParamOf(param)->props);
    return kOfxStatOK;
}
// The parameter's own type decides which pointer is read from the variable arguments, so the
// plug-in must pass a double* for a double and an int* for a choice; a mismatch is undefined
// behaviour. A choice ignores the time and is not recorded among the asked times. Other types are
// unsupported.
OfxStatus ValueInto(Param* p, double time, va_list args) {
    if (p->type == kOfxParamTypeDouble) {
        double* out = va_arg(args, double*);
        if (out == nullptr) return kOfxStatErrBadHandle;
        *out = p->ValueAt(time);
        return kOfxStatOK;
    }
    if (p->type == kOfxParamTypeChoice) {
        int* out = va_arg(args, int*);
        if (out == nullptr) return kOfxStatErrBadHandle;
        *out = p->choice;
        return kOfxStatOK;
    }
    return kOfxStatErrUnsupported;
}
OfxStatus ParamGetValue(OfxParamHandle param, ...) {
    if (param == nullptr) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, param);
    // The current time is that of the render on this thread, and 0 when there is none.
    const OfxStatus status = ValueInto(ParamOf(param), tCall != nullptr ? tCall->time : 0.0, args);
    va_end(args);
    return status;
}
OfxStatus ParamGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    if (param == nullptr) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus status = ValueInto(ParamOf(param), time, args);
    va_end(args);
    return status;
}
// These stubs differ only in their fixed arguments, because each must match the signature of the
// table slots it fills.
OfxStatus Unsupported(OfxParamHandle, ...) { return kOfxStatErrUnsupported; }
OfxStatus UnsupportedAt(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus UnsupportedBetween(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus NumKeys(OfxParamHandle param, unsigned int* count) {
    if (param == nullptr || count == nullptr) return kOfxStatErrBadHandle;
    *count = static_cast<unsigned int>(ParamOf(param)->keys.size());
    return kOfxStatOK;
}
OfxStatus KeyTime(OfxParamHandle param, unsigned int n, OfxTime* time) {
    if (param == nullptr || time == nullptr) return kOfxStatErrBadHandle;
    // The index counts in the stored order, which is ascending in time as long as SetKeys was
    // given sorted keys.
    if (n >= ParamOf(param)->keys.size()) return kOfxStatErrBadIndex;
    *time = ParamOf(param)->keys[n].first;
    return kOfxStatOK;
}
OfxStatus KeyIndex(OfxParamHandle, OfxTime, int, int*) { return kOfxStatFailed; }
OfxStatus DeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrUnsupported; }
OfxStatus DeleteAllKeys(OfxParamHandle) { return kOfxStatErrUnsupported; }
OfxStatus Copy(OfxParamHandle, OfxParamHandle, OfxTime, const void*) { return kOfxStatErrUnsupported; }
// Edit blocks are accepted although nothing is recorded, so a plug-in that brackets its changes
// does not see an error.
OfxStatus EditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus EditEnd(OfxParamSetHandle) { return kOfxStatOK; }

// Filled by position too: the run after ParamGetValueAtTime is derivative, integral, set value and
// set value at time, so a plug-in can read parameters here but not write them.
const OfxParameterSuiteV1 kParameterSuite = {
    ParamDefine, ParamGetHandle, ParamSetGetPropertySet, ParamGetPropertySet, ParamGetValue,
    ParamGetValueAtTime, UnsupportedAt, UnsupportedBetween, Unsupported, UnsupportedAt, NumKeys,
    KeyTime, KeyIndex, DeleteKey, DeleteAllKeys, Copy, EditBegin, EditEnd};

// ---- messages ----

OfxStatus Message(void*, const char* type, const char*, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 2047 characters plus the terminating zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The suite passes no host, so the message goes to the current one; with none alive it is
    // dropped, and the plug-in is told OK either way.
    if (gCurrent != nullptr) gCurrent->Post(type != nullptr ? type : "", text);
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuite = {Message};

// Only version 1 of these four suites exists here. Any other name or version gives null, so a
// plug-in that insists on a further suite cannot work in this host.
const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
    if (name == nullptr || version != 1) return nullptr;
    // Made a std::string so that the comparisons look at the text and not at the addresses.
    const std::string n = name;
    if (n == kOfxPropertySuite) return &kPropertySuite;
    if (n == kOfxImageEffectSuite) return &kImageEffectSuite;
    if (n == kOfxParameterSuite) return &kParameterSuite;
    if (n == kOfxMessageSuite) return &kMessageSuite;
    return nullptr;
}

void* OpenLibrary(const std::string& path, std::string* error) {
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) *error = "LoadLibrary failed with " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(handle);
#else
    // RTLD_NOW resolves the symbols at once, so a missing one shows up as a load error here and
    // not in the middle of a render; RTLD_LOCAL keeps the plug-in's symbols out of later lookups
    // by other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) *error = dlerror();
    return handle;
#endif
}

void* Symbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void CloseLibrary(void* library) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace

// ---- property sets ----

std::string PropertySet::String(const std::string& name, std::size_t index) const {
    auto found = values.find(name);
    return found != values.end() && index < found->second.strings.size() ? found->second.strings[index] : "";
}
// Never fails: an absent name, an index past the end or a property of another kind, whose doubles
// list is empty, all give 0. Int does the same for integers.
double PropertySet::Double(const std::string& name, std::size_t index) const {
    auto found = values.find(name);
    return found != values.end() && index < found->second.doubles.size() ? found->second.doubles[index] : 0.0;
}
int PropertySet::Int(const std::string& name, std::size_t index) const {
    auto found = values.find(name);
    return found != values.end() && index < found->second.ints.size() ? found->second.ints[index] : 0;
}
std::size_t PropertySet::Count(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end()) return 0;
    const Property& p = found->second;
    // A property fills only the list of its kind, so the sum is the length of that one list.
    return p.strings.size() + p.doubles.size() + p.ints.size() + p.pointers.size();
}
// The three host-side setters replace the whole property, kind and length included, whereas the
// suite's setters refuse a change of kind.
void PropertySet::SetString(const std::string& name, std::vector<std::string> v) { values[name] = Property{'s', std::move(v), {}, {}, {}}; }
void PropertySet::SetDouble(const std::string& name, std::vector<double> v) { values[name] = Property{'d', {}, std::move(v), {}, {}}; }
void PropertySet::SetInt(const std::string& name, std::vector<int> v) { values[name] = Property{'i', {}, {}, std::move(v), {}}; }

// ---- images ----

HostImage::HostImage(const std::string& d, OfxRectI b, bool topDown, int padding)
    : depth(d), bounds(b), topDownInMemory(topDown), paddingBytes(padding) {
    // Every byte, padding included, starts as 0xA5 and not zero, so pixels a render leaves out
    // show up in the result. With 80 byte-deep RGBA pixels and 8 bytes of padding a row takes 80 *
    // 1 * 4 + 8 = 328 bytes.
    storage.assign(static_cast<std::size_t>(width() * SampleBytes() * 4 + paddingBytes) *
                       static_cast<std::size_t>(height()),
                   0xA5);
}
int HostImage::SampleBytes() const {
    if (depth == kOfxBitDepthShort) return 2;
    if (depth == kOfxBitDepthFloat) return 4;
    // Any depth other than short and float counts as one byte.
    return 1;
}
// The step from one row to the row above it in the picture. It is negative for top-down storage,
// where the higher row lies earlier in memory.
int HostImage::RowBytes() const {
    const int stride = width() * SampleBytes() * 4 + paddingBytes;
    return topDownInMemory ? -stride : stride;
}
unsigned char* HostImage::Row(int y) {
    const int stride = width() * SampleBytes() * 4 + paddingBytes;
    const int fromBottom = y - bounds.y1;
    const int memoryRow = topDownInMemory ? height() - 1 - fromBottom : fromBottom;
    return storage.data() + static_cast<std::ptrdiff_t>(memoryRow) * stride;
}
// Copies the rows from y2 - 1 down to y1 without their padding, so equal pictures give equal bytes
// whatever their memory layout.
std::vector<unsigned char> HostImage::TopDownBytes() const {
    const std::size_t rowBytes = static_cast<std::size_t>(width() * SampleBytes() * 4);
    std::vector<unsigned char> bytes;
    for (int y = bounds.y2 - 1; y >= bounds.y1; --y) bytes.insert(bytes.end(), Row(y), Row(y) + rowBytes);
    return bytes;
}
void HostImage::SetTopDownBytes(const std::vector<unsigned char>& bytes) {
    const std::size_t rowBytes = static_cast<std::size_t>(width() * SampleBytes() * 4);
    // Checked before any copying, because each memcpy below reads a full row from the input.
    if (bytes.size() != rowBytes * static_cast<std::size_t>(height())) throw std::invalid_argument("image size");
    // Input row i lands in picture row y2 - 1 - i, the reverse of TopDownBytes; padding bytes keep
    // their old value.
    for (int i = 0; i < height(); ++i) std::memcpy(Row(bounds.y2 - 1 - i), bytes.data() + rowBytes * static_cast<std::size_t>(i), rowBytes);
}

// ---- parameters ----

double Param::ValueAt(double time) const {
    {
        // The lock covers only the log of asked times, since a plug-in may ask from several
        // threads. The keys are read without it, so they must not be changed while a render runs.
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(time);
    }
    if (keys.empty()) return props.Double(kOfxParamPropDefault);
    // Outside the keys the nearest value is held; nothing is extrapolated.
    if (time <= keys.front().first) return keys.front().second;
    if (time >= keys.back().first) return keys.back().second;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        // The first key later than the time ends the segment, so t0 <= time < t1 and the division
        // is never by zero. With keys (1, 0) and (9, 64), time 3 gives 0 + 64 * 2 / 8 = 16.
        if (time < keys[i].first) {
            const auto& [t0, v0] = keys[i - 1];
            const auto& [t1, v1] = keys[i];
            return v0 + (v1 - v0) * (time - t0) / (t1 - t0);
        }
    }
    // With ordinary key times only a NaN time gets this far, as each comparison above is false for
    // it.
    return keys.back().second;
}

// The keys must come in ascending time, because ValueAt searches them in order and nothing sorts
// them. An undefined name throws std::out_of_range, here and in the two functions below.
void SetKeys(Effect* instance, const std::string& name, std::vector<std::pair<double, double>> keys) {
    instance->params.at(name)->keys = std::move(keys);
}
void SetChoice(Effect* instance, const std::string& name, int choice) { instance->params.at(name)->choice = choice; }
std::vector<double> TakeAskedTimes(Effect* instance, const std::string& name) {
    Param& p = *instance->params.at(name);
    std::lock_guard<std::mutex> lock(p.mutex);
    // Hands over the log and leaves it empty, so each call returns just the times asked since the
    // previous one.
    return std::exchange(p.asked, {});
}

// ---- the host ----

std::string TestHost::BinaryOf(const std::string& bundle) {
    fs::path path(bundle);
    std::string name = path.filename().string();
    // A path with a trailing slash has an empty filename; the directory name then comes from its
    // parent path.
    if (name.empty()) name = path.parent_path().filename().string();
    const std::string suffix = ".bundle";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
#if defined(_WIN32)
    const char* arch = "Win64";
#else
    const char* arch = "Linux-x86-64";
#endif
    // For example, dir/Foo.bundle gives dir/Foo.bundle/Contents/Linux-x86-64/Foo on Linux.
    return (path / "Contents" / arch / name).string();
}

TestHost::TestHost(const std::string& bundle) {
    std::string error;
    library_ = OpenLibrary(BinaryOf(bundle), &error);
    if (library_ == nullptr) throw std::runtime_error("cannot load " + BinaryOf(bundle) + ": " + error);
    auto count = reinterpret_cast<OfxGetNumberOfPluginsFunc>(Symbol(library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxGetPluginFunc>(Symbol(library_, "OfxGetPlugin"));
    if (count == nullptr || get == nullptr) throw std::runtime_error("not an OFX binary: " + BinaryOf(bundle));
    pluginCount_ = count();
    plugin_ = pluginCount_ > 0 ? get(0) : nullptr;
    if (plugin_ == nullptr) throw std::runtime_error("no plug-in 0");
    // Set before the first call that passes the host in, so messages posted during loading are
    // already collected.
    gCurrent = this;
    hostProps_.SetString(kOfxPropName, {"org.fendrolith.testhost"});
    host_.host = Handle(&hostProps_);
    host_.fetchSuite = FetchSuite;
    // The plug-in keeps this pointer, which is why the host struct and its properties are members
    // that live as long as the library is in use.
    plugin_->setHost(&host_);
    loadStatus_ = Call(kOfxActionLoad, nullptr, nullptr, nullptr);
    // A refused load does not throw: the status is kept and the describe action is skipped.
    if (loadStatus_ != kOfxStatOK && loadStatus_ != kOfxStatReplyDefault) return;
    Call(kOfxActionDescribe, &descriptor_, nullptr, nullptr);
}

TestHost::~TestHost() {
    // Instances go first, then the plug-in is unloaded, and the library is closed last, since both
    // actions run code inside it.
    for (auto& instance : instances_) Call(kOfxActionDestroyInstance, instance.get(), nullptr, nullptr);
    instances_.clear();
    if (plugin_ != nullptr) Call(kOfxActionUnload, nullptr, nullptr, nullptr);
    CloseLibrary(library_);
    // A host made later may have taken over as current; that one is left in place.
    if (gCurrent == this) gCurrent = nullptr;
}

OfxStatus TestHost::Call(const char* action, const void* handle, PropertySet* in, PropertySet* out) {
    return plugin_->mainEntry(action, handle, in != nullptr ? Handle(in) : nullptr,
                              out != nullptr ? Handle(out) : nullptr);
}

Effect* TestHost::CreateInstance(const std::string& context, OfxRectD rod, const std::string& depth, double par,
                                 double frameRate, const std::string& premultiplication, OfxStatus* status) {
    // The context description collects the clips and parameters the plug-in defines, starting from
    // a copy of the properties it set in the describe action.
    auto described = std::make_unique<Effect>();
    described->props = descriptor_.props;
    described->props.SetString("OfxImageEffectPropContext", {context});
    PropertySet in;
    in.SetString("OfxImageEffectPropContext", {context});
    OfxStatus code = Call(kOfxImageEffectActionDescribeInContext, described.get(), &in, nullptr);
    if (status != nullptr) *status = code;
    // Only a plain OK counts; the default reply is treated as a failure here and after the create
    // action.
    if (code != kOfxStatOK) return nullptr;

    // The instance gets its own copies of the parameters and clips, so keys and choices set on one
    // do not reach another.
    auto instance = std::make_unique<Effect>();
    instance->props = described->props;
    instance->props.SetDouble(kOfxImageEffectPropFrameRate, {frameRate});
    for (const std::string& name : described->paramOrder) {
        const Param& from = *described->params.at(name);
        auto param = std::make_unique<Param>();
        param->type = from.type;
        param->name = from.name;
        param->props = from.props;
        // A choice holds its value in a field of its own, so the default is copied in; a double
        // without keys reads its default from the properties.
        param->choice = from.props.Int(kOfxParamPropDefault);
        instance->params[name] = std::move(param);
        instance->paramOrder.push_back(name);
    }
    for (const auto& [name, from] : described->clips) {
        auto clip = std::make_unique<Clip>();
        clip->name = name;
        clip->props = from->props;
        clip->props.SetString(kOfxImageEffectPropPixelDepth, {depth});
        clip->props.SetString(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
        clip->props.SetString(kOfxImageEffectPropPreMultiplication, {premultiplication});
        clip->props.SetDouble(kOfxImagePropPixelAspectRatio, {par});
        clip->props.SetDouble(kOfxImageEffectPropFrameRate, {frameRate});
        // Every clip the plug-in defined is reported as connected, with the same format and
        // region.
        clip->props.SetInt(kOfxImageClipPropConnected, {1});
        clip->rod = rod;
        instance->clips[name] = std::move(clip);
    }
    // Kept until the host goes, so handles the plug-in saved while describing stay valid. The move
    // must follow the loops above, which still read the description.
    contextDescriptors_.push_back(std::move(described));
    code = Call(kOfxActionCreateInstance, instance.get(), nullptr, nullptr);
    if (status != nullptr) *status = code;
    if (code != kOfxStatOK) return nullptr;
    // Stored only after a successful create, so the destructor sends the destroy action just to
    // instances the plug-in accepted. The host keeps ownership; the returned pointer lasts until
    // DestroyInstance or the end of the host.
    instances_.push_back(std::move(instance));
    return instances_.back().get();
}

void TestHost::DestroyInstance(Effect* instance) {
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (it->get() == instance) {
            // The plug-in must see the instance while it still exists, so the action comes before
            // the erase. A pointer that is not in the list is ignored.
            Call(kOfxActionDestroyInstance, instance, nullptr, nullptr);
            instances_.erase(it);
            return;
        }
    }
}

OfxStatus TestHost::Render(Effect* instance, const RenderCall& call) {
    PropertySet in;
    in.SetDouble(kOfxPropTime, {call.time});
    in.SetDouble(kOfxImageEffectPropRenderScale, {call.scaleX, call.scaleY});
    OfxRectI window = call.window;
    // An empty window, such as 0, 0, 0, 0, stands for the whole output, which must then be set.
    if (window.x2 <= window.x1 || window.y2 <= window.y1) window = call.output->bounds;
    in.SetInt(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in.SetString(kOfxImageEffectPropFieldToRender, {call.field});
    // The previous call is put back afterwards, so a render started inside another one on the same
    // thread returns to the outer images. Being thread-local, renders on different threads do not
    // see each other's.
    const RenderCall* before = tCall;
    tCall = &call;
    const OfxStatus status = Call(kOfxImageEffectActionRender, instance, &in, nullptr);
    tCall = before;
    return status;
}

OfxStatus TestHost::IsIdentity(Effect* instance, double time, std::string* clip, double* clipTime) {
    PropertySet in, out;
    in.SetDouble(kOfxPropTime, {time});
    in.SetString(kOfxImageEffectPropFieldToRender, {"OfxFieldNone"});
    in.SetDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    const OfxStatus status = Call(kOfxImageEffectActionIsIdentity, instance, &in, &out);
    *clip = out.String(kOfxPropName);
    *clipTime = out.Double(kOfxPropTime);
    return status;
}

OfxStatus TestHost::ClipPreferences(Effect* instance, PropertySet* out) {
    // This action takes no input set; the plug-in's answers stay in the caller's set for the test
    // to read.
    return Call(kOfxImageEffectActionGetClipPreferences, instance, nullptr, out);
}

OfxStatus TestHost::RegionsOfInterest(Effect* instance, double time, OfxRectD window, PropertySet* out) {
    PropertySet in;
    in.SetDouble(kOfxPropTime, {time});
    in.SetDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    in.SetDouble(kOfxImageEffectPropRegionOfInterest, {window.x1, window.y1, window.x2, window.y2});
    return Call(kOfxImageEffectActionGetRegionsOfInterest, instance, &in, out);
}

OfxStatus TestHost::RegionOfDefinition(Effect* instance, double time, PropertySet* out) {
    PropertySet in;
    in.SetDouble(kOfxPropTime, {time});
    in.SetDouble(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    return Call(kOfxImageEffectActionGetRegionOfDefinition, instance, &in, out);
}

void TestHost::Post(const std::string& type, const std::string& text) {
    // Messages can arrive from several render threads at once, so the list is touched only under
    // this lock.
    std::lock_guard<std::mutex> lock(messagesMutex_);
    messages_.push_back(type + ": " + text);
}
std::vector<std::string> TestHost::Messages() const {
    std::lock_guard<std::mutex> lock(messagesMutex_);
    // Returns a copy made under the lock, so the caller can walk it while more messages come in.
    return messages_;
}
void TestHost::ClearMessages() {
    std::lock_guard<std::mutex> lock(messagesMutex_);
    messages_.clear();
}

}  // namespace fendrolith::ofxtest
