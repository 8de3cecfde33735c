#pragma once

#include "agents/AgentToolHost.h"

#include <functional>

namespace ql {

class DocumentStore;

// The agent server's tools over a real document store: the one in front when the call comes
// (`frontStore`, which may give null when no document window is open). Reads go to the store's
// published state; every edit goes through the store's own operations, so it is an ordinary
// undo step.
class StoreToolHost : public AgentToolHost {
public:
    using FrontStore = std::function<DocumentStore*()>;

    explicit StoreToolHost(FrontStore frontStore);

    bool hasFrontDocument() const override;
    QString describeDocument() override;
    std::optional<QList<FoundLayer>> findLayers(const QByteArray& queryJson) override;
    std::optional<Outcome> runCommands(const QByteArray& commandsJson) override;
    QString schema() override;
    QList<PageSummary> listPages() override;
    void selectPage(int index) override;
    std::optional<QString> exportSVG() override;
    Outcome placeImage(const ImagePlacement& placement) override;

private:
    DocumentStore* front() const;
    FrontStore frontStore_;
};

} // namespace ql
