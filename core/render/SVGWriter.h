#pragma once

#include "core/Page.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace ql {

// Writes pages as standalone SVG text: groups, artboards and outline masks as groups with clip
// paths, alpha and luminance masks as <mask>, outlines as paths with cubic segments, gradients
// and shadows in <defs>, text as text.
class SVGWriter {
public:
    using Images = QHash<QString, QByteArray>;

    // Where pictures go: embedded in the text as data: URIs, or referenced as files under
    // "assets/" next to the SVG file (the caller writes `assets()`).
    enum class AssetMode { embedded, files };
    static constexpr AssetMode kAssetModes[] = {AssetMode::embedded, AssetMode::files};

    explicit SVGWriter(Images images, AssetMode mode = kAssetModes[0]);

    // The page as SVG: the part inside `bounds`, or all of its content when none.
    QString svg(const Page& page, std::optional<QRectF> bounds = std::nullopt);

    // With `AssetMode::files`: the picture files the last `svg` refers to (relative file name
    // under "assets/", bytes).
    const std::vector<std::pair<QString, QByteArray>>& assets() const { return assets_; }

    // Text made safe for XML content and double-quoted attributes.
    static QString escaped(const QString& text);
    // A number in short decimal form (at most three decimals; non-finite numbers write as 0).
    static QString number(double value);

private:
    struct State;
    Images images_;
    AssetMode mode_;
    std::vector<std::pair<QString, QByteArray>> assets_;
};

} // namespace ql
