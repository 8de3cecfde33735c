#pragma once

#include "agents/AgentToolHost.h"

#include <functional>
#include <memory>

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
    ~StoreToolHost() override;

    bool hasFrontDocument() const override;
    QString describeDocument() override;
    std::optional<QList<FoundLayer>> findLayers(const QByteArray& queryJson) override;
    std::optional<Outcome> runCommands(const QByteArray& commandsJson) override;
    // Batches are worked out one at a time off the main thread, each on the page as the one
    // before left it, and applied in the order they came.
    void runCommandsLater(const QByteArray& commandsJson, OutcomeReply done) override;
    QString schema() override;
    QList<PageSummary> listPages() override;
    void selectPage(int index) override;
    std::optional<QString> exportSVG() override;
    void placeImage(ImagePlacement placement, std::function<void(Outcome)> done) override;

private:
    struct Batches;
    DocumentStore* front() const;
    void startNextBatch();
    FrontStore frontStore_;
    std::unique_ptr<Batches> batches_;
};

} // namespace ql
