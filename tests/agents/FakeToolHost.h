/*
 * Answers agent tool calls from plain in-memory data, so tests need no real window or store. Layer
 * reads and edits work on pages[current], which selectPage() moves, while listPages() covers every
 * page. runCommands() and placeImage() change that page's list and raise undoSteps only when
 * something changed. The public fields let a test set the starting state and check the result
 * afterwards.
 */
#pragma once

#include "agents/AgentToolHost.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

// A document of named pages holding flat lists of layers, standing in for the front window's
// store. Commands are a tiny subset: {"add": kind, "name": …} adds a layer, {"rename": old,
// "to": new} renames one; anything else is a problem, and a batch that changes nothing fails.
// Every call is counted, so tests can see that a refused request never reached the document.
class FakeToolHost : public ql::AgentToolHost {
public:
    struct Layer {
        QString kind;
        QString name;
    };
    struct Page {
        QString name;
        QList<Layer> layers;
    };

    // Read by hasFrontDocument() alone; the other methods answer the same when it is false.
    bool open = true;
    QList<Page> pages{{"Page 1", {{"artboard", "Board"}, {"path", "Line"}, {"text", "Title"}}}, {"Page 2", {}}};
    int current = 0;
    int undoSteps = 0;
    // Mutable because the const hasFrontDocument() counts itself too.
    mutable int calls = 0;
    std::optional<QString> svgOverride;
    QList<ImagePlacement> placements;

    bool hasFrontDocument() const override
    {
        ++calls;
        return open;
    }

    QString describeDocument() override
    {
        ++calls;
        QStringList names;
        for (const Page& page : pages)
            names.append(page.name);
        QString text = "document: Fake\npages: " + names.join(", ") + "\nselection: 0 layers\n\n";
        for (const Layer& layer : pages[current].layers)
            text += layer.kind + " " + layer.name + "\n";
        return text;
    }

    std::optional<QList<FoundLayer>> findLayers(const QByteArray& queryJson) override
    {
        ++calls;
        const QJsonObject query = QJsonDocument::fromJson(queryJson).object();
        QList<FoundLayer> found;
        for (const Layer& layer : pages[current].layers) {
            // A filter applies only when its key is present, and then needs an exact match. A
            // query of {} or one that doesn't parse therefore finds every layer of the current
            // page.
            if (query.contains("type") && query.value("type").toString() != layer.kind)
                continue;
            if (query.contains("name") && query.value("name").toString() != layer.name)
                continue;
            found.append({layer.kind, layer.name});
        }
        return found;
    }

    std::optional<Outcome> runCommands(const QByteArray& commandsJson) override
    {
        ++calls;
        const QJsonDocument document = QJsonDocument::fromJson(commandsJson);
        // A lone object becomes a batch of one. Input that doesn't parse gives one empty command,
        // which reports nothing and so ends in nullopt below.
        const QJsonArray commands = document.isArray() ? document.array() : QJsonArray{document.object()};
        QStringList report;
        int changes = 0;
        QList<Layer>& layers = pages[current].layers;
        for (const QJsonValue& value : commands) {
            const QJsonObject command = value.toObject();
            if (command.value("add").isString()) {
                layers.append({command.value("add").toString(), command.value("name").toString("Layer")});
                report.append("Added " + layers.back().kind + " “" + layers.back().name + "”.");
                ++changes;
            } else if (command.value("rename").isString()) {
                const QString old = command.value("rename").toString();
                int renamed = 0;
                // Renames every layer with the old name: two called “Line” add 2 to changes but
                // one line to the report.
                for (Layer& layer : layers)
                    if (layer.name == old) {
                        layer.name = command.value("to").toString();
                        ++renamed;
                    }
                report.append(renamed ? "Renamed “" + old + "”." : "No layer “" + old + "”.");
                changes += renamed;
            }
        }
        if (report.isEmpty())
            return std::nullopt;
        // Reached when the batch held only renames and none found its layer, since an add always
        // counts as a change.
        if (changes == 0)
            return Outcome{report.join("\n"), true};
        // Once per batch, so an add and a rename sent together make a single undo step.
        ++undoSteps;
        return Outcome{report.join("\n")};
    }

    QString schema() override
    {
        ++calls;
        return "VOCABULARY: add, rename";
    }

    QList<PageSummary> listPages() override
    {
        ++calls;
        QList<PageSummary> list;
        for (const Page& page : pages)
            list.append({page.name, page.layers.size()});
        return list;
    }

    void selectPage(int index) override
    {
        ++calls;
        current = index;
    }

    std::optional<QString> exportSVG() override
    {
        ++calls;
        if (svgOverride)
            return svgOverride;
        QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
        // Escaped because a quote or ampersand in a layer name would otherwise break the id
        // attribute.
        for (const Layer& layer : pages[current].layers)
            svg += "<g id=\"" + layer.name.toHtmlEscaped() + "\"/>";
        return svg + "</svg>";
    }

    void placeImage(ImagePlacement placement, std::function<void(Outcome)> done) override
    {
        ++calls;
        const QImage image = QImage::fromData(placement.bytes);
        // Bytes that don't decode end here, before placements, the page or undoSteps are touched.
        // On both paths done runs before placeImage() returns.
        if (image.isNull()) {
            done({"That file isn't a readable image.", true});
            return;
        }
        placements.append(placement);
        const QString name = placement.name.isEmpty() ? QStringLiteral("Image") : placement.name;
        pages[current].layers.append({"image", name});
        ++undoSteps;
        done({QStringLiteral("Placed “%1” (%2×%3).").arg(name).arg(image.width()).arg(image.height())});
    }
};
