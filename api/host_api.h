/* The records and service tables that pass between the compositing host and the effect module.
 * Compiles as C and as C++: the same header is built into the Windows module, the Linux module
 * and every host program, so every field has a fixed width. */
#ifndef FENDROLITH_HOST_API_H
#define FENDROLITH_HOST_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Signed 16.16 fixed point: value = raw / 65536. */
typedef int32_t Fixed16;

/* Error codes shared by the host and the module. Host service codes pass back unchanged. */
enum {
    HostErrNone = 0,
    HostErrOutOfMemory = 4,
    HostErrGeneric = 516
};

/* Command codes of MainEntry. */
enum {
    HostCmdAbout = 0,
    HostCmdGlobalSetup = 1,
    HostCmdParamsSetup = 4,
    HostCmdRender = 11
};

/* Output flags announced at global setup. */
#define HOST_OUTFLAG_DEEP_COLOR_AWARE 0x02000000u   /* renders 16-bit worlds */
#define HOST_OUTFLAG_USES_SHUTTER_ANGLE 0x00080000u
#define HOST_OUTFLAG2_THREADED_RENDERING 0x08000000u

/* Pixel world flag bit 0: set for 16-bit pixels. */
#define HOST_WORLD_FLAG_DEEP 0x1

/* 8-bit pixel, channels in the order alpha, red, green, blue; 0 ... 255. */
typedef struct Pixel8 {
    uint8_t alpha, red, green, blue;
} Pixel8;

/* 16-bit pixel in the same order; 0 ... 32768 (full is 32768, not 65535). */
typedef struct Pixel16 {
    uint16_t alpha, red, green, blue;
} Pixel16;

/* A host pixel buffer. Pixel (x, y) lies at data + y * rowBytes + x * pixel size;
 * rowBytes is signed and may differ from width * pixel size. */
typedef struct PixelWorld {
    int32_t flags;
    void* data;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
} PixelWorld;

typedef struct HostRational {
    int32_t num;
    uint32_t den;
} HostRational;

/* Parameter types (host codes). */
enum {
    ParamTypeLayer = 0,
    ParamTypeFixedSlider = 2,
    ParamTypeAngle = 3,
    ParamTypePopup = 7
};

typedef struct FixedSliderDef {
    Fixed16 value;
    char valueText[32];
    char descriptionText[32];
    Fixed16 validMin;
    Fixed16 validMax;
    Fixed16 sliderMin;
    Fixed16 sliderMax;
    Fixed16 defaultValue;
    int16_t precision;
    int16_t displayFlags;
} FixedSliderDef;

typedef struct AngleDef {
    Fixed16 value; /* degrees */
    Fixed16 defaultValue;
} AngleDef;

typedef struct PopupDef {
    int32_t value; /* counts from 1 */
    int16_t numChoices;
    int16_t defaultValue;
    const char* choices; /* NUL-terminated, choices separated by '|' */
} PopupDef;

/* The value block; its first 32-bit word is the parameter's current value for every type. */
typedef union ParamValueBlock {
    PixelWorld layer;
    FixedSliderDef slider;
    AngleDef angle;
    PopupDef popup;
} ParamValueBlock;

typedef struct ParamDefinition {
    int32_t identifier;
    int32_t uiFlags;
    int16_t uiWidth;
    int16_t uiHeight;
    int32_t type;
    char name[32];
    int32_t flags;
    int32_t reserved;
    ParamValueBlock u;
} ParamDefinition;

/* Parameter services. Every check-out is paired with a check-in of the same definition. */
typedef struct HostParamServices {
    int32_t (*checkoutParam)(void* effectRef, int32_t index, int32_t time, int32_t timeStep,
                             int32_t timeScale, ParamDefinition* definition);
    int32_t (*checkinParam)(void* effectRef, ParamDefinition* definition);
    /* index -1 appends. */
    int32_t (*addParam)(void* effectRef, int32_t index, const ParamDefinition* definition);
} HostParamServices;

/* Utility services: progress, world copy and fill, maths and formatting. A module may call
 * sine, cosine and squareRoot from any thread, several at once (a render drawn by several
 * threads does); every other service only from the thread that called MainEntry. */
typedef struct HostUtilServices {
    /* Nonzero means the user stopped the render; that code is returned to the host. */
    int32_t (*progress)(void* effectRef, int32_t rowsDone, int32_t rowsTotal);
    /* Rectangles may be null: whole image. */
    int32_t (*copyWorld)(void* effectRef, const PixelWorld* source, PixelWorld* destination,
                         const void* sourceRect, const void* destinationRect);
    /* Null colour and rectangle: every byte of the destination becomes 0. */
    int32_t (*fillWorld)(void* effectRef, const Pixel8* colour, const void* rect,
                         PixelWorld* destination);
    double (*sine)(double radians);
    double (*cosine)(double radians);
    double (*squareRoot)(double value);
    int32_t (*formatText)(char* buffer, const char* format, ...);
} HostUtilServices;

typedef struct HostBasicSuite {
    int32_t (*acquireSuite)(const char* name, int32_t version, const void** suite);
    int32_t (*releaseSuite)(const char* name, int32_t version);
} HostBasicSuite;

typedef struct HostInData {
    void* effectRef;
    int32_t currentTime;
    int32_t timeStep;
    int32_t timeScale;
    Fixed16 shutterAngle; /* fraction of one time step */
    Fixed16 shutterPhase; /* fraction of one time step */
    HostRational downsampleX;
    HostRational downsampleY;
    HostRational pixelAspectRatio;
    const HostBasicSuite* basicSuite;
    const HostParamServices* params;
    const HostUtilServices* utils;
} HostInData;

typedef struct HostOutData {
    uint32_t version;
    int32_t numParams;
    uint32_t flags;
    uint32_t flags2;
    char message[256];
} HostOutData;

#if defined(_WIN32)
#define HOST_MODULE_EXPORT __declspec(dllexport)
#else
#define HOST_MODULE_EXPORT __attribute__((visibility("default")))
#endif

/* The command entry. */
typedef int32_t (*MainEntryFunc)(int32_t command, HostInData* in, HostOutData* out,
                                 ParamDefinition** params, PixelWorld* output, void* extra);

/* The registration callback: host pointer, name, match name, category, entry point name, kind,
 * interface major and minor version, reserved, support address. */
typedef int32_t (*RegistrationCallback)(void* hostPtr, const char* name, const char* matchName,
                                        const char* category, const char* entryPointName,
                                        int32_t kind, int32_t apiMajor, int32_t apiMinor,
                                        int32_t reserved, const char* supportUrl);

typedef int32_t (*PluginDataEntryFunc)(void* hostPtr, RegistrationCallback callback,
                                       const HostBasicSuite* basicSuite, const char* hostName,
                                       const char* hostVersion);

#ifdef __cplusplus
}
#endif

#endif
