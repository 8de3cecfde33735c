#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace ql {

// What the agent server needs of the front document window. The app implements it over the
// front window's document store; tests use a fake. Every call comes on the main thread, between
// the user's own events, so an implementation may read and edit the store directly.
class AgentToolHost {
public:
    // One layer found by find_layers. `kind` is the kind word: "artboard", "group",
    // "shapeGroup", "path", "text" or "image".
    struct FoundLayer {
        QString kind;
        QString name;
    };

    struct PageSummary {
        QString name;
        qint64 layerCount = 0;
    };

    // A picture for place_image: the file's bytes (already read and size-checked), the layer
    // name, and the agent's optional artboard name, position and size. Numbers are finite.
    struct ImagePlacement {
        QByteArray bytes;
        QString name;
        std::optional<QString> artboard;
        std::optional<double> x, y, width, height;
    };

    // A reply text and whether it tells of a failure (nothing was done).
    struct Outcome {
        QString text;
        bool failed = false;
    };

    virtual ~AgentToolHost() = default;

    // False when no document window is open; every tool then answers that nothing is open.
    virtual bool hasFrontDocument() const = 0;

    // The store's text description of the document.
    virtual QString describeDocument() = 0;

    // Layers of the shown page that a selector matches, in search order. `queryJson` is the
    // selector as JSON (empty when the agent gave none that is an object or list); a selector
    // that does not decode matches every layer. None when no page is shown.
    virtual std::optional<QList<FoundLayer>> findLayers(const QByteArray& queryJson) = 0;

    // Decodes `commandsJson` (empty when the agent gave no list or object) and runs every command
    // that decodes as one undo step, returning the store's report; a batch that changed neither
    // the page nor the selection failed. None when no command decodes.
    virtual std::optional<Outcome> runCommands(const QByteArray& commandsJson) = 0;

    // runCommands, answered when the batch has been applied: a host may work a heavy batch out
    // off the main thread so the window keeps answering input meanwhile. `done` is called once,
    // on the main thread; by default at once.
    using OutcomeReply = std::function<void(std::optional<Outcome>)>;
    virtual void runCommandsLater(const QByteArray& commandsJson, OutcomeReply done) { done(runCommands(commandsJson)); }

    // The command vocabulary text.
    virtual QString schema() = 0;

    // The document's pages in order; empty without a document.
    virtual QList<PageSummary> listPages() = 0;

    // Shows the page at `index`, which the server has checked against listPages().
    virtual void selectPage(int index) = 0;

    // The shown page as SVG, written as the store's own export of the current page does; none
    // when no page is shown.
    virtual std::optional<QString> exportSVG() = 0;

    // Places a picture as the store's placing for agents does, decoded off the main thread, and
    // gives its reply text to `done`, once; a picture that was not placed failed.
    virtual void placeImage(ImagePlacement placement, std::function<void(Outcome)> done) = 0;
};

} // namespace ql
