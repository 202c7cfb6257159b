#include "tools/fendrolith/image/image_decode.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/large_pages.h"
#include "tools/fendrolith/files/input_file.h"
#include "tools/fendrolith/parse/frame_list.h"
#include "tools/fendrolith/image/image_library.h"
#include "tools/fendrolith/pixels/pixel_mapping.h"
#include "tools/fendrolith/parse/text.h"
#include "tools/fendrolith/parse/tool_error.h"
#include "tools/fendrolith/pixels/world_samples.h"

namespace fendrolith::cli {
namespace {

[[noreturn]] void FailRead(const std::string& path, const std::string& reason) {
    throw ReadError(path, reason);
}

std::unique_ptr<OIIO::ImageInput> OpenImage(const std::string& path, OIIO::Filesystem::IOProxy* proxy = nullptr) {
    CheckReadableFile(path);
    // Keep alpha straight: without the hint PNG colour is premultiplied on read.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    // The readers take a proxy from the hints (the argument of open() is not passed on).
    void* proxyPointer = proxy;
    if (proxy != nullptr) config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyPointer);
    ClearImageLibraryMessage();
    auto input = OIIO::ImageInput::open(path, &config);
    if (!input) FailRead(path, "not an image or corrupt (" + ImageFailureReason(OIIO::geterror()) + ")");
    return input;
}

// The layer's place in the file's coordinates: the display window, or the data window when a
// format gives no display window.
struct Window {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

Window DisplayWindowOf(const OIIO::ImageInput& input) {
    const OIIO::ImageSpec& desc = input.spec();
    // Only EXR has a display window. Elsewhere the library makes one up around a page offset
    // (a PNG's oFFs, a TIFF's position), which is no part of the layer.
    if (!HasDisplayWindow(input) || desc.full_width <= 0 || desc.full_height <= 0) {
        return {desc.x, desc.y, desc.width, desc.height};
    }
    return {desc.full_x, desc.full_y, desc.full_width, desc.full_height};
}

void CheckPixelBound(const std::string& path, int64_t width, int64_t height, int64_t maxPixels,
                     const char* what) {
    const int64_t pixels = width * height;
    if (pixels <= maxPixels) return;
    throw ToolError("input " + path + " is too large to render: " + what + std::to_string(width) +
                    "x" + std::to_string(height) + " = " + std::to_string(pixels) +
                    " pixels, more than the bound of " + std::to_string(maxPixels) +
                    " (raise it with --max-pixels)");
}

// Images after the first, up to one more than a run can render (a file may claim millions).
// A TIFF's pages counted along its chain, or 0 when it cannot be walked.
int32_t CountTiffPages(const std::string& path);

int32_t CountImages(OIIO::ImageInput& input, const std::string& path) {
    // The image library seeks each page from the first: counting that way costs the square of
    // the number of pages.
    if (std::string(input.format_name()) == "tiff") {
        if (const int32_t pages = CountTiffPages(path); pages > 0) return pages;
    }
    int32_t count = 1;
    while (count <= kMaxFramesPerRun && input.seek_subimage(count, 0)) ++count;
    input.seek_subimage(0, 0);
    return count;
}

ImageInfo InfoOf(const std::string& path, const OIIO::ImageInput& input, int64_t maxPixels) {
    const OIIO::ImageSpec& desc = input.spec();
    if (desc.deep) FailRead(path, "deep images are not supported");
    const Window display = DisplayWindowOf(input);
    if (display.width <= 0 || display.height <= 0 || desc.nchannels <= 0) FailRead(path, "empty image");
    CheckPixelBound(path, display.width, display.height, maxPixels, "");
    // Only the rows inside the display window are read, but each whole.
    if (desc.width > 0 && desc.height > 0) {
        CheckPixelBound(path, desc.width, desc.height, maxPixels, "its data window is ");
    }
    ImageInfo info;
    info.width = display.width;
    info.height = display.height;
    info.deepFile = desc.format.basetype != OIIO::TypeDesc::UINT8;
    return info;
}

bool IsAlphaName(const std::string& name) {
    const std::string lower = Lowercase(name);
    return lower == "a" || lower == "alpha";
}

// The channel the file names as alpha, -1 for none. The image library reports it; a few readers
// report a channel past the last, so the name decides then.
int AlphaChannelOf(const OIIO::ImageSpec& desc) {
    if (desc.alpha_channel >= 0 && desc.alpha_channel < desc.nchannels) return desc.alpha_channel;
    for (int c = 0; c < desc.nchannels && c < static_cast<int>(desc.channelnames.size()); ++c) {
        if (IsAlphaName(desc.channelnames[static_cast<size_t>(c)])) return c;
    }
    return -1;
}

}  // namespace

ChannelMap ChannelsOf(const OIIO::ImageSpec& desc) {
    ChannelMap map;
    map.alpha = AlphaChannelOf(desc);
    std::vector<int> colour;
    for (int c = 0; c < desc.nchannels && colour.size() < 3; ++c) {
        if (c != map.alpha) colour.push_back(c);
    }
    if (colour.empty()) {
        map.red = map.green = map.blue = -1;
    } else if (colour.size() < 3) {
        map.red = map.green = map.blue = colour[0];
    } else {
        map.red = colour[0];
        map.green = colour[1];
        map.blue = colour[2];
    }
    return map;
}

namespace {

// Reads the rows of the data window that fall inside the display window, in chunks of rows, as
// `Sample` (8 or 16 bits; float files go through 16 bits), into their place in a world of
// `Pixel`, which starts transparent black.
template <class Pixel, class Sample>
void ReadRows(OIIO::ImageInput& input, const std::string& path, int32_t image,
              host::OwnedWorld* world) {
    const OIIO::ImageSpec& desc = input.spec();
    const Window display = DisplayWindowOf(input);
    const int channels = desc.nchannels;
    const ChannelMap map = ChannelsOf(desc);
    const int64_t firstRow = std::max<int64_t>(desc.y, display.y);
    const int64_t endRow = std::min<int64_t>(int64_t{desc.y} + desc.height, int64_t{display.y} + display.height);
    const int64_t firstColumn = std::max<int64_t>(desc.x, display.x);
    const int64_t endColumn = std::min<int64_t>(int64_t{desc.x} + desc.width, int64_t{display.x} + display.width);
    if (firstRow >= endRow || firstColumn >= endColumn) return;  // no data inside the layer
    const auto columns = static_cast<int32_t>(endColumn - firstColumn);
    const size_t skip = static_cast<size_t>(firstColumn - desc.x) * static_cast<size_t>(channels);
    const auto worldX = static_cast<size_t>(firstColumn - display.x);

    const bool viaFloat = desc.format.basetype != OIIO::TypeDesc::UINT8 &&
                          desc.format.basetype != OIIO::TypeDesc::UINT16;
    const size_t rowSamples = static_cast<size_t>(desc.width) * static_cast<size_t>(channels);
    const int32_t chunkRows = static_cast<int32_t>(std::min<int64_t>(
        RowsPerImageCall(rowSamples * (viaFloat ? sizeof(float) : sizeof(Sample))), endRow - firstRow));
    // Left unset: every sample is read before it is used, and the library's threads, not this
    // one, are the first to touch the pages.
    const size_t chunkSamples = rowSamples * static_cast<size_t>(chunkRows);
    const auto samples = std::make_unique_for_overwrite<Sample[]>(viaFloat ? 0 : chunkSamples);
    const auto floats = std::make_unique_for_overwrite<float[]>(viaFloat ? chunkSamples : 0);
    host::AdviseLargePages(samples.get(), (viaFloat ? 0 : chunkSamples) * sizeof(Sample));
    host::AdviseLargePages(floats.get(), (viaFloat ? chunkSamples : 0) * sizeof(float));
    const OIIO::TypeDesc type = viaFloat ? OIIO::TypeDesc(OIIO::TypeDesc::FLOAT)
                                         : OIIO::TypeDesc(sizeof(Sample) == 1 ? OIIO::TypeDesc::UINT8
                                                                              : OIIO::TypeDesc::UINT16);
    for (int64_t row = firstRow; row < endRow; row += chunkRows) {
        const auto rows = static_cast<int32_t>(std::min<int64_t>(chunkRows, endRow - row));
        void* target = viaFloat ? static_cast<void*>(floats.get()) : static_cast<void*>(samples.get());
        const auto y = static_cast<int>(row);
        const bool ok = input.read_scanlines(image, 0, y, y + rows, 0, 0, channels, type, target);
        if (!ok || input.has_error()) {
            FailRead(path, "truncated or corrupt (" + ImageFailureReason(input.geterror()) + ")");
        }
        const auto worldTop = static_cast<int32_t>(row - display.y);
        ForRowsOnLibraryThreads(rows, [&](int32_t first, int32_t end) {
            std::vector<Sample> converted(viaFloat ? rowSamples : 0);
            for (int32_t r = first; r < end; ++r) {
                const size_t at = rowSamples * static_cast<size_t>(r);
                const Sample* rowSamplesRead = viaFloat ? converted.data() : samples.get() + at;
                if (viaFloat) {
                    for (size_t i = 0; i < rowSamples; ++i) {
                        converted[i] = static_cast<Sample>(FloatToFile16(floats[at + i]));
                    }
                }
                SamplesToWorldRow(rowSamplesRead + skip, channels, map, columns,
                                  world->Row<Pixel>(worldTop + r) + worldX);
            }
        });
    }
}

// Image `image` of the file, or a clear failure when it has fewer.
void SeekImage(OIIO::ImageInput& input, const std::string& path, int32_t image) {
    if (image == 0 || input.seek_subimage(image, 0)) return;
    FailRead(path, "it holds no image " + std::to_string(image) + " (it has " +
                       std::to_string(CountImages(input, path)) + ")");
}

// A file's sizes decide the world: one the host record cannot carry is a user's error.
host::OwnedWorld NewWorld(int32_t width, int32_t height, bool deep) {
    try {
        return host::OwnedWorld(width, height, deep);
    } catch (const host::WorldSizeError& error) {
        throw ToolError(error.what());
    }
}

}  // namespace

namespace {

ImageInfo InfoOfImage(OIIO::ImageInput& input, const std::string& path, int64_t maxPixels, int32_t image) {
    // Counting reads through the file (a GIF decodes every frame), so only image 0 counts.
    const int32_t images = image == 0 ? CountImages(input, path) : 1;
    SeekImage(input, path, image);
    ImageInfo info = InfoOf(path, input, maxPixels);
    info.images = images;
    info.tags = TagsOf(path, input);
    return info;
}

host::OwnedWorld WorldOfImage(OIIO::ImageInput& input, const std::string& path, bool deepWorld, int64_t maxPixels,
                              int32_t image) {
    SeekImage(input, path, image);
    const ImageInfo info = InfoOf(path, input, maxPixels);
    host::OwnedWorld world = NewWorld(info.width, info.height, deepWorld);
    WithWorldPixel(deepWorld, [&](auto pixel) {
        using Pixel = decltype(pixel);
        if (info.deepFile) {
            ReadRows<Pixel, uint16_t>(input, path, image, &world);
        } else {
            ReadRows<Pixel, uint8_t>(input, path, image, &world);
        }
    });
    return world;
}

}  // namespace

ImageInfo ReadImageInfo(const std::string& path, int64_t maxPixels, int32_t image) {
    auto input = OpenImage(path);
    return InfoOfImage(*input, path, maxPixels, image);
}

host::OwnedWorld ReadImageWorld(const std::string& path, bool deepWorld, int64_t maxPixels,
                                int32_t image) {
    auto input = OpenImage(path);
    host::OwnedWorld world = WorldOfImage(*input, path, deepWorld, maxPixels, image);
    input->close();
    return world;
}

namespace {

// A file whose small reads come from a cache of its blocks. Seeking to a TIFF's page N, the
// image library walks the chain of page directories from the start, a few bytes at each: from
// the file that is two system calls per page passed, so reading every page would cost the
// square of their number; from memory the walk is cheap.
class CachedFileReader final : public OIIO::Filesystem::IOProxy {
public:
    explicit CachedFileReader(const std::string& path) : IOProxy(path, Read) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
            m_mode = Closed;
            return;
        }
        size_ = static_cast<size_t>(status.st_size);
    }
    ~CachedFileReader() override {
        if (fd_ >= 0) ::close(fd_);
    }
    CachedFileReader(const CachedFileReader&) = delete;
    CachedFileReader& operator=(const CachedFileReader&) = delete;

    const char* proxytype() const override { return "cached-file"; }
    // The reader closes its proxy with the image; the file stays open for the next one.
    void close() override {}
    size_t size() const override { return size_; }
    size_t read(void* buffer, size_t size) override {
        const size_t got = pread(buffer, size, m_pos);
        m_pos += static_cast<int64_t>(got);
        return got;
    }
    size_t pread(void* buffer, size_t size, int64_t offset) override {
        if (offset < 0) return 0;
        if (size > kBlockBytes) return ReadFile(static_cast<char*>(buffer), size, offset);
        size_t done = 0;
        while (done < size) {
            const int64_t at = offset + static_cast<int64_t>(done);
            const std::string& block = Block(at / static_cast<int64_t>(kBlockBytes));
            const auto within = static_cast<size_t>(at % static_cast<int64_t>(kBlockBytes));
            if (within >= block.size()) break;  // past the end
            const size_t take = std::min(size - done, block.size() - within);
            std::memcpy(static_cast<char*>(buffer) + done, block.data() + within, take);
            done += take;
        }
        return done;
    }

private:
    static constexpr size_t kBlockBytes = 4096;
    static constexpr size_t kMaxBlocks = 16384;  // 64 MB

    size_t ReadFile(char* buffer, size_t size, int64_t offset) const {
        size_t done = 0;
        while (done < size) {
            const ssize_t got = ::pread(fd_, buffer + done, size - done, offset + static_cast<int64_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        return done;
    }

    const std::string& Block(int64_t index) {
        const auto found = blocks_.find(index);
        if (found != blocks_.end()) return found->second;
        if (blocks_.size() >= kMaxBlocks) blocks_.clear();
        std::string block(kBlockBytes, '\0');
        block.resize(ReadFile(block.data(), kBlockBytes, index * static_cast<int64_t>(kBlockBytes)));
        return blocks_.emplace(index, std::move(block)).first->second;
    }

    int fd_ = -1;
    size_t size_ = 0;
    std::unordered_map<int64_t, std::string> blocks_;
};

// Where a TIFF's pages start: the offsets of its page directories, walked once along the chain
// (a few bytes each), and the byte order and offset size that say how to patch them.
struct TiffPages {
    bool bigEndian = false;
    bool big = false;  // BigTIFF: offsets of 8 bytes
    std::vector<uint64_t> directories;
};

uint64_t Number(const unsigned char* bytes, size_t size, bool bigEndian) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes[bigEndian ? size - 1 - i : i]} << (8 * i);
    return value;
}

void PutNumber(uint64_t value, size_t size, bool bigEndian, unsigned char* bytes) {
    for (size_t i = 0; i < size; ++i) bytes[bigEndian ? size - 1 - i : i] = static_cast<unsigned char>(value >> (8 * i));
}

// The chain of `file`, up to `limit` pages; empty when it is not a TIFF or the chain is damaged
// (a loop, an offset past the end), which leaves the image library to judge the file.
std::vector<uint64_t> WalkTiffPages(OIIO::Filesystem::IOProxy& file, size_t limit, TiffPages* pages) {
    unsigned char header[16] = {};
    if (file.pread(header, sizeof header, 0) < 8) return {};
    if (header[0] == 'I' && header[1] == 'I') {
        pages->bigEndian = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        pages->bigEndian = true;
    } else {
        return {};
    }
    const uint64_t magic = Number(header + 2, 2, pages->bigEndian);
    if (magic != 42 && magic != 43) return {};
    pages->big = magic == 43;
    const size_t offsetBytes = pages->big ? 8 : 4;
    const size_t countBytes = pages->big ? 8 : 2;
    const size_t entryBytes = pages->big ? 20 : 12;
    uint64_t at = Number(header + (pages->big ? 8 : 4), offsetBytes, pages->bigEndian);
    std::vector<uint64_t> found;
    std::set<uint64_t> seen;
    while (at != 0 && found.size() < limit) {
        if (at >= file.size() || !seen.insert(at).second) return {};
        unsigned char count[8] = {};
        if (file.pread(count, countBytes, static_cast<int64_t>(at)) != countBytes) return {};
        const uint64_t entries = Number(count, countBytes, pages->bigEndian);
        if (entries > file.size() / entryBytes) return {};
        const uint64_t nextField = at + countBytes + entries * entryBytes;
        unsigned char next[8] = {};
        if (file.pread(next, offsetBytes, static_cast<int64_t>(nextField)) != offsetBytes) return {};
        found.push_back(at);
        at = Number(next, offsetBytes, pages->bigEndian);
    }
    return found;
}

// One page of a TIFF as a file of its own: the header points at its directory and that
// directory at no next one, so the image library reads it as page 0 without walking the chain
// from the first page (which, page after page, would cost the square of their number).
class TiffPageView final : public OIIO::Filesystem::IOProxy {
public:
    TiffPageView(const std::string& path, OIIO::Filesystem::IOProxy& file, const TiffPages& pages, size_t page)
        : IOProxy(path, Read), file_(file) {
        const size_t offsetBytes = pages.big ? 8 : 4;
        const uint64_t directory = pages.directories[page];
        Patch first{static_cast<uint64_t>(pages.big ? 8 : 4), {}};
        first.bytes.resize(offsetBytes);
        PutNumber(directory, offsetBytes, pages.bigEndian, first.bytes.data());
        unsigned char count[8] = {};
        file.pread(count, pages.big ? 8 : 2, static_cast<int64_t>(directory));
        const uint64_t entries = Number(count, pages.big ? 8 : 2, pages.bigEndian);
        Patch last{directory + (pages.big ? 8 : 2) + entries * (pages.big ? 20 : 12), std::vector<unsigned char>(offsetBytes, 0)};
        patches_ = {std::move(first), std::move(last)};
    }
    const char* proxytype() const override { return "tiff-page"; }
    void close() override {}
    size_t size() const override { return file_.size(); }
    size_t read(void* buffer, size_t size) override {
        const size_t got = pread(buffer, size, m_pos);
        m_pos += static_cast<int64_t>(got);
        return got;
    }
    size_t pread(void* buffer, size_t size, int64_t offset) override {
        const size_t got = file_.pread(buffer, size, offset);
        if (offset < 0) return got;
        const auto begin = static_cast<uint64_t>(offset);
        for (const Patch& patch : patches_) {
            const uint64_t from = std::max(begin, patch.at);
            const uint64_t to = std::min(begin + got, patch.at + patch.bytes.size());
            if (from < to) std::memcpy(static_cast<char*>(buffer) + (from - begin), patch.bytes.data() + (from - patch.at), to - from);
        }
        return got;
    }

private:
    struct Patch {
        uint64_t at;
        std::vector<unsigned char> bytes;
    };
    OIIO::Filesystem::IOProxy& file_;
    std::vector<Patch> patches_;
};

}  // namespace

namespace {

int32_t CountTiffPages(const std::string& path) {
    CachedFileReader file(path);
    if (file.mode() == OIIO::Filesystem::IOProxy::Closed) return 0;
    TiffPages pages;
    return static_cast<int32_t>(WalkTiffPages(file, kMaxFramesPerRun + 1, &pages).size());
}

}  // namespace

struct ImagePages::Input {
    std::unique_ptr<CachedFileReader> file;
    std::unique_ptr<OIIO::ImageInput> image;
    // A TIFF's pages, each read through a view of its own.
    TiffPages tiff;
};

ImagePages::ImagePages(std::string path, int64_t maxPixels)
    : path_(std::move(path)), maxPixels_(maxPixels), input_(std::make_unique<Input>()) {
    input_->image = OpenImage(path_);
    if (!input_->image->supports("ioproxy")) return;
    auto file = std::make_unique<CachedFileReader>(path_);
    if (!file->opened()) return;
    input_->image.reset();
    input_->image = OpenImage(path_, file.get());
    if (std::string(input_->image->format_name()) == "tiff") {
        input_->tiff.directories = WalkTiffPages(*file, kMaxFramesPerRun + 1, &input_->tiff);
    }
    input_->file = std::move(file);
}

ImagePages::~ImagePages() = default;

ImageInfo ImagePages::Info(int32_t image) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<uint64_t>& pages = input_->tiff.directories;
    if (image <= 0 || pages.empty() || static_cast<size_t>(image) >= pages.size()) {
        return InfoOfImage(*input_->image, path_, maxPixels_, image);
    }
    TiffPageView view(path_, *input_->file, input_->tiff, static_cast<size_t>(image));
    const auto page = OpenImage(path_, &view);
    ImageInfo info = InfoOfImage(*page, path_, maxPixels_, 0);
    info.images = 1;
    return info;
}

host::OwnedWorld ImagePages::Read(int32_t image, bool deepWorld) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<uint64_t>& pages = input_->tiff.directories;
    if (image <= 0 || pages.empty() || static_cast<size_t>(image) >= pages.size()) {
        return WorldOfImage(*input_->image, path_, deepWorld, maxPixels_, image);
    }
    TiffPageView view(path_, *input_->file, input_->tiff, static_cast<size_t>(image));
    const auto page = OpenImage(path_, &view);
    return WorldOfImage(*page, path_, deepWorld, maxPixels_, 0);
}

}  // namespace fendrolith::cli
