/*
 * Shows one dongle's update at the console. Each started image gets a progress bar, labelled with
 * its kind and padded to the package's widest label so that the bars of successive images line up;
 * progress reports redraw it and the image's end closes it. Skipped images and awaited restarts
 * print the line they were given, and a returning dongle shows nothing.
 */
#include "dfu/update_events.h"

#include "dfu/progress_bar.h"
#include "package/image_kinds.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

class console_update_events : public update_events {
public:
    console_update_events(const dfu_package& package, const console& terminal)
        : terminal_(terminal), label_width_(widest_label(package))
    {
    }

    void image_started(const package_image& image) override
    {
        std::string label = kind_facts(image.kind).label;
        label.resize(label_width_, ' ');
        // The bar exists only from here until image_ended resets it, so image_progress and
        // image_ended expect a started image.
        bar_.emplace(progress_bar{terminal_, label});
    }

    void image_progress(std::size_t done, std::size_t total) override { draw_progress(*bar_, done, total); }

    void image_ended(bool) override
    {
        end_progress(*bar_);
        bar_.reset();
    }

    void image_skipped(image_kind, const std::string& line) override { show_outcome(terminal_, line); }
    void restart_awaited(image_kind, const std::string& line) override { show_outcome(terminal_, line); }
    void dongle_back(const std::string&) override {}

private:
    const console& terminal_;
    std::size_t label_width_;
    std::optional<progress_bar> bar_;
};

} // namespace

// Measures each image's label with strlen; a package without images gives zero, and no label is
// padded.
std::size_t widest_label(const dfu_package& package)
{
    std::size_t widest = 0;
    for (const package_image& image : package.images)
        widest = std::max(widest, std::strlen(kind_facts(image.kind).label));
    return widest;
}

std::unique_ptr<update_events> console_events(const dfu_package& package, const console& terminal)
{
    return std::make_unique<console_update_events>(package, terminal);
}
