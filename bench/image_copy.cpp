// The image library's own copy of an image file, for timing the tool's still against it: reads
// the whole image and writes it as a zip-compressed TIFF, the library's threads on every core
// unless THREADS says otherwise. Usage: fendrolith_image_copy IN OUT.tif [THREADS]
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "fendrolith_image_copy: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: fendrolith_image_copy IN OUT.tif [THREADS]\n");
        return 2;
    }
    if (argc == 4) OIIO::attribute("threads", std::atoi(argv[3]));
    auto input = OIIO::ImageInput::open(argv[1]);
    if (!input) return Fail(OIIO::geterror());
    const OIIO::ImageSpec desc = input->spec();
    std::vector<unsigned char> pixels(desc.image_bytes());
    if (!input->read_image(0, 0, 0, desc.nchannels, desc.format, pixels.data())) {
        return Fail(input->geterror());
    }
    input->close();
    OIIO::ImageSpec written(desc.width, desc.height, desc.nchannels, desc.format);
    written.alpha_channel = desc.alpha_channel;
    written.attribute("compression", "zip");
    auto output = OIIO::ImageOutput::create(argv[2]);
    if (!output) return Fail(OIIO::geterror());
    if (!output->open(argv[2], written) || !output->write_image(desc.format, pixels.data()) ||
        !output->close()) {
        return Fail(output->geterror());
    }
    return 0;
}
