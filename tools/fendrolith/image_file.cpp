/*
 * Moves images between files and worlds in both directions. Reading checks the path, opens the
 * file, judges its header and converts blocks of rows through ConvertRow, which FillWorldFromRgba8
 * shares for samples already in memory. Writing runs in two stages: EncodeImage asks a RowFiller
 * for blocks of rows and compresses them into a byte vector, then WriteFileReplacing puts the
 * finished bytes on disk under a temporary name and renames it. The stages share one piece of
 * state, a per-thread message from the image library, which is cleared before a file is opened or
 * an encoder created and used up when ReasonOf builds an error text.
 */
#include "tools/fendrolith/image_file.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/fendrolith/pixel_mapping.h"
#include "tools/fendrolith/tool_error.h"

namespace fendrolith::cli {
namespace {

namespace fs = std::filesystem;

// Rows converted per read or write call: keeps the file-side buffer small.
constexpr int32_t kRowsPerChunk = 64;

// Cuts a library message down to one line for the tool's own error: "bad data\r\nmore" becomes
// "bad data". ReasonOf compares against the fallback text for an empty message, so the two
// literals must stay the same.
std::string FirstLine(std::string text) {
    const size_t newline = text.find('\n');
    if (newline != std::string::npos) text.resize(newline);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

[[noreturn]] void FailRead(const std::string& path, const std::string& reason) {
    throw ToolError("cannot read input " + path + ": " + reason);
}

void CheckReadableFile(const std::string& path) {
    // With an error_code the lookup does not throw a filesystem error, so callers get a ToolError
    // for an unreachable path as well.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) FailRead(path, "no such file");
    if (fs::is_directory(status)) FailRead(path, "is a directory");
    // A FIFO, socket or device would block or never end: only plain files are images.
    if (!fs::is_regular_file(status)) FailRead(path, "not a regular file");
    if (::access(path.c_str(), R_OK) != 0) FailRead(path, std::strerror(errno));
}

// One per thread, so images handled at the same time on different threads do not mix up their
// messages.
thread_local std::string tLibraryMessage;

// OIIO's message for a failure, joined with what the image library itself said, if anything.
std::string ReasonOf(std::string oiioMessage) {
    std::string reason = FirstLine(std::move(oiioMessage));
    const std::string library = tLibraryMessage.empty() ? std::string() : FirstLine(tLibraryMessage);
    // Used up here, so that a later failure on this thread does not repeat it.
    tLibraryMessage.clear();
    // The more detailed of two overlapping texts wins. "Read error" with "IDAT: Read error" gives
    // the latter; two unrelated texts are joined with a colon at the end.
    if (library.empty() || reason.find(library) != std::string::npos) return reason;
    if (reason == "unknown error") return library;
    if (library.find(reason) != std::string::npos) {
        // libpng names the chunk it was reading ("IDAT: ..."), or writes "[00][00]..." when it
        // had none yet; only a real name adds something.
        return library[0] == '[' ? reason : library;
    }
    return reason + ": " + library;
}

std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string& path) {
    CheckReadableFile(path);
    // Keep alpha straight: without the hint PNG colour is premultiplied on read.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    tLibraryMessage.clear();
    auto input = OIIO::ImageInput::open(path, &config);
    if (!input) FailRead(path, "not an image or corrupt (" + ReasonOf(OIIO::geterror()) + ")");
    return input;
}

ImageInfo InfoOf(const std::string& path, const OIIO::ImageSpec& spec, int64_t maxPixels) {
    if (spec.deep) FailRead(path, "deep images are not supported");
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) FailRead(path, "empty image");
    // Widened before multiplying: 50000 x 50000 is 2500000000, beyond the range of int32_t.
    const int64_t pixels = int64_t{spec.width} * int64_t{spec.height};
    if (pixels > maxPixels) {
        throw ToolError("input " + path + " is too large to render: " + std::to_string(spec.width) +
                        "x" + std::to_string(spec.height) + " = " + std::to_string(pixels) +
                        " pixels, more than the bound of " + std::to_string(maxPixels) +
                        " (raise it with --max-pixels)");
    }
    ImageInfo info;
    info.width = spec.width;
    info.height = spec.height;
    info.deepFile = spec.format.basetype != OIIO::TypeDesc::UINT8;
    return info;
}

// Where a file's red, green, blue and alpha come from; -1 alpha is full.
struct ChannelMap {
    // The defaults describe a one-channel gray file: all three colours come from channel 0 and
    // alpha is full.
    int red = 0, green = 0, blue = 0, alpha = -1;
};

ChannelMap MapChannels(const OIIO::ImageSpec& spec) {
    ChannelMap map;
    const int n = spec.nchannels;
    // Gray files keep all colours on channel 0; a second channel is taken as alpha.
    if (n <= 2) {
        if (n == 2) map.alpha = 1;
        return map;
    }
    map.green = 1;
    map.blue = 2;
    // A named alpha counts only from index 3 on, since 0 to 2 hold the colours. Without a usable
    // name the fourth channel is alpha, and three channels leave it at -1.
    if (spec.alpha_channel >= 3 && spec.alpha_channel < n) {
        map.alpha = spec.alpha_channel;
    } else if (n >= 4) {
        map.alpha = 3;
    }
    return map;
}

// The overloads let ConvertRow be written once for both sample types. Only the 8-bit to 8-bit case
// passes values through unchanged.
uint8_t ToWorld8(uint8_t p) { return p; }
uint8_t ToWorld8(uint16_t p) { return File16ToWorld8(p); }
uint16_t ToWorld16(uint8_t p) { return File8ToWorld16(p); }
uint16_t ToWorld16(uint16_t p) { return File16ToWorld16(p); }

// The complement is computed as an int, so it is cast back to the sample type: 255 for uint8_t and
// 65535 for uint16_t.
template <class Sample>
constexpr Sample kFullSample = static_cast<Sample>(~Sample{0});

// One row of file samples (`channels` per pixel) into a world row.
template <class Sample>
void ConvertRow(const Sample* samples, int channels, const ChannelMap& map, HostWorld* world,
                int32_t y) {
    const int32_t width = world->width();
    for (int32_t x = 0; x < width; ++x) {
        // Steps by the file's channel count, so channels outside the map are skipped: with five
        // channels, pixel 2 starts at sample 10.
        const Sample* p = samples + static_cast<size_t>(x) * static_cast<size_t>(channels);
        const Sample alpha = map.alpha >= 0 ? p[map.alpha] : kFullSample<Sample>;
        if (world->deep()) {
            world->Row16(y)[x] =
                Pixel16{ToWorld16(alpha), ToWorld16(p[map.red]), ToWorld16(p[map.green]), ToWorld16(p[map.blue])};
        } else {
            world->Row8(y)[x] =
                Pixel8{ToWorld8(alpha), ToWorld8(p[map.red]), ToWorld8(p[map.green]), ToWorld8(p[map.blue])};
        }
    }
}

// Reads the image in chunks of rows as `Sample` (8 or 16 bits; float files go through 16 bits).
template <class Sample>
void ReadRows(OIIO::ImageInput& input, const std::string& path, HostWorld* world) {
    const OIIO::ImageSpec& spec = input.spec();
    const int channels = spec.nchannels;
    const ChannelMap map = MapChannels(spec);
    // Types other than unsigned 8 and 16 bits are fetched as float first. ReadImageWorld uses
    // uint16_t samples for them, which is what FloatToFile16 is meant to fill.
    const bool viaFloat = spec.format.basetype != OIIO::TypeDesc::UINT8 &&
                          spec.format.basetype != OIIO::TypeDesc::UINT16;
    const size_t rowSamples = static_cast<size_t>(spec.width) * static_cast<size_t>(channels);
    std::vector<Sample> samples(rowSamples * kRowsPerChunk);
    // Stays empty for integer files, which are read straight into samples.
    std::vector<float> floats(viaFloat ? samples.size() : 0);
    const OIIO::TypeDesc type = viaFloat ? OIIO::TypeDesc(OIIO::TypeDesc::FLOAT)
                                         : OIIO::TypeDesc(sizeof(Sample) == 1 ? OIIO::TypeDesc::UINT8
                                                                              : OIIO::TypeDesc::UINT16);
    for (int32_t row = 0; row < spec.height; row += kRowsPerChunk) {
        const int32_t rows = std::min(kRowsPerChunk, spec.height - row);
        void* target = viaFloat ? static_cast<void*>(floats.data()) : static_cast<void*>(samples.data());
        // Rows are addressed from the file's own first row, spec.y, while the world counts from 0.
        // The channel range 0 to channels keeps the samples packed as ConvertRow expects.
        const bool ok = input.read_scanlines(0, 0, spec.y + row, spec.y + row + rows, 0, 0, channels,
                                             type, target);
        // An error recorded by the reader counts as a failure even when the call itself returned
        // true.
        if (!ok || input.has_error()) {
            FailRead(path, "truncated or corrupt (" + ReasonOf(input.geterror()) + ")");
        }
        if (viaFloat) {
            const size_t count = rowSamples * static_cast<size_t>(rows);
            for (size_t i = 0; i < count; ++i) samples[i] = static_cast<Sample>(FloatToFile16(floats[i]));
        }
        for (int32_t r = 0; r < rows; ++r) {
            ConvertRow(samples.data() + rowSamples * static_cast<size_t>(r), channels, map, world, row + r);
        }
    }
}

std::string Lowercase(std::string text) {
    // Taking the character as unsigned char matters: std::tolower is undefined for negative
    // values, which a plain char from a non-ASCII name can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The format we write for `path`, from its extension; empty when we do not write it.
std::string OutputFormatOf(const std::string& path) {
    // "Shot.PNG" gives "png". A file named just ".png" has no extension by the filesystem
    // library's rules, so it is refused.
    const std::string extension = Lowercase(fs::path(path).extension().string());
    if (extension == ".png") return "png";
    if (extension == ".tif" || extension == ".tiff") return "tiff";
    return {};
}

}  // namespace

ImageInfo ReadImageInfo(const std::string& path, int64_t maxPixels) {
    auto input = OpenImage(path);
    return InfoOf(path, input->spec(), maxPixels);
}

HostWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels) {
    auto input = OpenImage(path);
    // The size bound is applied before the world is allocated, so an oversized header costs no
    // pixel memory.
    const ImageInfo info = InfoOf(path, input->spec(), maxPixels);
    HostWorld world(info.width, info.height, deepWorld);
    if (info.deepFile) {
        ReadRows<uint16_t>(*input, path, &world);
    } else {
        ReadRows<uint8_t>(*input, path, &world);
    }
    input->close();
    return world;
}

// Expects width x height x 4 tightly packed bytes in R, G, B, A order. A deep world works too,
// because ConvertRow widens each sample.
void FillWorldFromRgba8(const uint8_t* rgba, HostWorld* world) {
    const ChannelMap map{0, 1, 2, 3};
    const size_t rowSamples = static_cast<size_t>(world->width()) * 4u;
    for (int32_t y = 0; y < world->height(); ++y) {
        ConvertRow(rgba + rowSamples * static_cast<size_t>(y), 4, map, world, y);
    }
}

// The text is copied, so the caller's buffer need not outlive the call; null is stored as an empty
// message.
void NoteImageLibraryMessage(const char* text) { tLibraryMessage = text != nullptr ? text : ""; }

void CheckOutputPath(const std::string& path) {
    const auto fail = [&](const std::string& reason) {
        throw ToolError("cannot write output " + path + ": " + reason);
    };
    if (OutputFormatOf(path).empty()) fail("unknown format (use a .png, .tif or .tiff name)");
    // A bare name such as "out.png" has an empty parent path, which stands for the current
    // directory.
    fs::path directory = fs::path(path).parent_path();
    if (directory.empty()) directory = ".";
    std::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (!fs::exists(status)) fail("directory " + directory.string() + " does not exist");
    if (!fs::is_directory(status)) fail(directory.string() + " is not a directory");
    // Creating the temporary file and renaming it both change the directory, which takes write and
    // search permission there.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
        fail("directory " + directory.string() + " is not writable (" + std::strerror(errno) + ")");
    }
    // A target that does not exist yet, or is an existing file, passes; the rename replaces the
    // file.
    if (fs::is_directory(fs::status(path, ec))) fail("is a directory");
}

std::string TemporaryPathFor(const std::string& path) {
    const fs::path target(path);
    // For "out/a.png" in process 42 this gives "out/.a.png.partial-42". Staying in the target's
    // directory keeps the rename within one file system, and the process id keeps two processes
    // from sharing a name.
    std::string name(1, '.');
    name += target.filename().string();
    name += ".partial-";
    name += std::to_string(::getpid());
    return (target.parent_path() / name).string();
}

void WriteFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes) {
    const std::string temporary = TemporaryPathFor(path);
    // The reason is already a finished string when the body runs, so unlink cannot change the
    // errno it was made from.
    const auto fail = [&](const std::string& reason) {
        ::unlink(temporary.c_str());
        throw ToolError("cannot write output " + path + ": " + reason);
    };
    // O_TRUNC takes over a leftover of the same name, and O_NOFOLLOW makes the open fail if that
    // name is a symbolic link. The mode is narrowed by the umask.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        const int error = errno;
        // Nothing was created, so there is nothing to remove.
        throw ToolError("cannot write output " + path + ": " + std::strerror(error));
    }
    // Every byte is checked: a full disk or a size limit must not pass as a finished file.
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may accept fewer bytes than asked. If 4096 of 10000 go through, the next turn
        // offers the remaining 5904 from offset 4096.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close can overwrite it. A return of 0 sets no errno, so it is reported
            // as an I/O error instead of looping forever.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            fail(std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result is checked before the
    // file takes the final name.
    if (::close(fd) != 0) fail(std::strerror(errno));
    // The rename swaps the name in one step: other processes find either the old file or the
    // complete new one.
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(std::strerror(errno));
}

void EncodeImage(const std::string& path, int32_t width, int32_t height, bool deep,
                 const RowFiller& fillRows, std::vector<unsigned char>* encoded) {
    const std::string format = OutputFormatOf(path);
    const auto fail = [&](const std::string& reason) {
        throw ToolError("cannot write output " + path + ": " + reason);
    };
    if (format.empty()) fail("unknown format (use a .png, .tif or .tiff name)");
    OIIO::ImageSpec spec(width, height, 4, deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    spec.alpha_channel = 3;
    // The pixels are straight already: the writer must not divide them by alpha.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // No time stamp (the TIFF writer adds the current time otherwise): the same frame gives the
    // same bytes on every run and every machine.
    spec.attribute("DateTime", "");
    tLibraryMessage.clear();
    auto output = OIIO::ImageOutput::create(format);
    if (!output) fail(ReasonOf(OIIO::geterror()));
    // Encoded in memory and written out by us, so that no write error can go unseen.
    encoded->clear();
    // Collects the encoder's output in the caller's vector, so it must be attached before open;
    // the path given to open then serves as a name only.
    OIIO::Filesystem::IOVecOutput proxy(*encoded);
    const size_t rowSamples = static_cast<size_t>(width) * 4u;
    // Only the buffer of the depth in use is allocated, and data points at it for every chunk.
    std::vector<uint8_t> samples8(deep ? 0 : rowSamples * kRowsPerChunk);
    std::vector<uint16_t> samples16(deep ? rowSamples * kRowsPerChunk : 0);
    void* data = deep ? static_cast<void*>(samples16.data()) : static_cast<void*>(samples8.data());
    bool ok = output->set_ioproxy(&proxy) && output->open(path, spec);
    for (int32_t row = 0; ok && row < height; row += kRowsPerChunk) {
        const int32_t rows = std::min(kRowsPerChunk, height - row);
        // The filler has to write all requested rows, since the buffer still holds the previous
        // chunk. A height of 100 asks for 64 rows and then 36.
        fillRows(row, rows, data);
        ok = output->write_scanlines(row, row + rows, 0, spec.format, data);
    }
    // Close comes first in the expression so that it runs even after a failure. It can still emit
    // the end of the file, so its own result counts too.
    ok = output->close() && ok;
    if (!ok) fail(ReasonOf(output->geterror()));
}

void WriteWorld(const HostWorld& world, const std::string& path) {
    const size_t rowSamples = static_cast<size_t>(world.width()) * 4u;
    // File order R, G, B, A; the world holds A, R, G, B.
    const RowFiller fill = [&](int32_t first, int32_t rows, void* samples) {
        for (int32_t r = 0; r < rows; ++r) {
            // The sample buffer starts again at 0 for each chunk, while the world row is first +
            // r.
            const size_t base = rowSamples * static_cast<size_t>(r);
            for (int32_t x = 0; x < world.width(); ++x) {
                const size_t i = base + static_cast<size_t>(x) * 4u;
                if (world.deep()) {
                    const Pixel16 p = world.Row16(first + r)[x];
                    uint16_t* out = static_cast<uint16_t*>(samples) + i;
                    // 16-bit worlds use a scale of their own and are converted back here; 8-bit
                    // values go out as they are.
                    out[0] = World16ToFile16(p.red);
                    out[1] = World16ToFile16(p.green);
                    out[2] = World16ToFile16(p.blue);
                    out[3] = World16ToFile16(p.alpha);
                } else {
                    const Pixel8 p = world.Row8(first + r)[x];
                    uint8_t* out = static_cast<uint8_t*>(samples) + i;
                    out[0] = p.red;
                    out[1] = p.green;
                    out[2] = p.blue;
                    out[3] = p.alpha;
                }
            }
        }
    };
    std::vector<unsigned char> encoded;
    // Encoding finishes before the disk is touched, so an encoding error leaves an existing output
    // as it was.
    EncodeImage(path, world.width(), world.height(), world.deep(), fill, &encoded);
    WriteFileReplacing(path, encoded);
}

// The setting belongs to the whole library, not to the calling thread, so one call covers all
// workers.
void KeepImageWorkOnCallingThreads() { OIIO::attribute("threads", 1); }

}  // namespace fendrolith::cli
