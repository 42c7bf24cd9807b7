// The device object: options, state and the two work buffers of one job.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "norvik_model.h"
#include "norvik_msg.h"

// Builds a device from three zeroed blocks: options, state and the device itself. Each failure
// path frees whatever was allocated before it and calls error with a message.
int norvik_printer_dev_creator(const char *option_text, norvik_printer_dev **out)
{
    auto *options = static_cast<norvik_dev_options *>(calloc(1, sizeof(norvik_dev_options)));
    if (!options)
        error("Cannot allocate devOptions buffer");
    auto *state = static_cast<norvik_dev_state *>(calloc(1, sizeof(norvik_dev_state)));
    if (!state) {
        free(options);
        error("Cannot allocate rending buffer");
    }
    auto *dev = static_cast<norvik_printer_dev *>(calloc(1, sizeof(norvik_printer_dev)));
    if (!dev) {
        free(options);
        free(state);
        error("Cannot allocate dev buffer");
    }
    // Defaults are set first, so get_options only overrides the settings named in option_text.
    norvik_options_set_defaults(options);
    dev->devOptions = options;
    dev->state = state;

    get_options(option_text, options);

    const int64_t width = options->printer_width;
    const int64_t height = options->max_render_height;
    // The render buffer holds one byte per width byte per row; for example printer_width 72 and
    // max_render_height 1000 give 72000 bytes. The product is computed before the range check but
    // used only after the check passes.
    const int64_t render_size = width * height;
    // Anything far beyond a real printer comes from a broken PPD or option and must not
    // turn into a huge or wrapped allocation.
    if (!norvik_render_geometry_ok(options)) {
        char line[255];
        snprintf(line, sizeof line, "render buffer out of range: printer_width=%lld bytes, max_render_height=%lld",
                 static_cast<long long>(width), static_cast<long long>(height));
        msg(NORVIK_MSG_DUMP, line);
        free(options);
        free(state);
        free(dev);
        error("Cannot allocate rending data buffer");
    }
    dev->render_buffer = static_cast<uint8_t *>(calloc(static_cast<size_t>(render_size), 1));
    if (!dev->render_buffer) {
        free(options);
        free(state);
        free(dev);
        error("Cannot allocate rending data buffer");
    }
    dev->render_buffer_size = static_cast<size_t>(render_size);
    // The data buffer is 20 bytes larger than the render buffer: 72020 bytes in the example above.
    dev->data_buffer = static_cast<uint8_t *>(calloc(static_cast<size_t>(render_size) + 20, 1));
    if (!dev->data_buffer) {
        free(dev->render_buffer);
        free(options);
        free(state);
        free(dev);
        error("Cannot allocate data buffer");
    }
    dev->data_buffer_size = static_cast<size_t>(render_size) + 20;
    // With a null out, the device is built but not handed back.
    if (out)
        *out = dev;
    return 0;
}

// A null device is accepted. The buffers and blocks are freed first and dev last, so its pointer
// fields stay readable until the end.
int norvik_printer_dev_destroy(norvik_printer_dev *dev)
{
    if (!dev)
        return 0;
    free(dev->data_buffer);
    free(dev->render_buffer);
    free(dev->state);
    free(dev->devOptions);
    free(dev);
    return 0;
}
