#pragma once

#include "core/Layer.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <vector>

namespace ql {

class DocumentStore;

// The six alignment buttons (Left, Center, Right, Top, Middle, Bottom) and the two flips of the
// selection. With two or more path points selected the alignment acts on the points.
class AlignRow : public QWidget {
    Q_OBJECT
public:
    AlignRow(DocumentStore& store, bool alignEnabled, QWidget* parent = nullptr);

    // Follows the store: the enabled state and the help texts ("Align Points …").
    void refresh(bool alignEnabled);
    bool alignEnabled() const { return enabled_; }
    const std::vector<QToolButton*>& alignButtons() const { return buttons_; }
    QToolButton* flipHorizontal() const { return flipH_; }
    QToolButton* flipVertical() const { return flipV_; }

    // Whether one layer may be aligned on its own: two or more of its points are selected, or
    // it lies in an artboard.
    static bool alignsSingle(const DocumentStore& store, const QString& layerID);

private:
    QPointer<DocumentStore> store_;
    QWidget* group_;
    std::vector<QToolButton*> buttons_;
    QToolButton* flipH_;
    QToolButton* flipV_;
    bool enabled_ = true;
};

// The aspect-ratio lock beside a layer's W and H fields ("Lock Ratio" / "Unlock Ratio").
// Text layers have none: the button hides itself for them.
class RatioLock : public QToolButton {
    Q_OBJECT
public:
    RatioLock(DocumentStore& store, const Layer& layer, QWidget* parent = nullptr);
    void refresh(const Layer& layer);
    bool isLocked() const { return locked_; }

private:
    QPointer<DocumentStore> store_;
    QString layerID_;
    bool locked_ = false;
};

} // namespace ql
