/*
 * Gives the chat tests a document store, a conversation that follows it, a signed-in account and a
 * local model service, with the archive in a temporary folder. A test sends a request with ask(),
 * which points the connector at the fake service and returns once the turn has ended, and then
 * counts squares on the page. The archive folder and the credential store are process-wide, so
 * SetUp redirects them before the conversation is attached and TearDown puts neutral ones back.
 */
#pragma once

#include "FakeModelService.h"
#include "chat/ChatArchive.h"
#include "chat/ChatSession.h"
#include "core/Layer.h"
#include "core/Page.h"
#include "model/Credentials.h"
#include "model/SecretStore.h"
#include "store/DocumentStore.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Lets GoogleTest print a QString as text in failure messages. It must stay in the global
// namespace: the lookup goes by the argument's own namespace, and QString lives in the global one.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace chattest {

// The name doubles as the id, so names must be unique within a document. The path is in the
// layer's own coordinates from (0, 0); the frame places it.
inline ql::Layer square(const QString& name, double x, const ql::Color& fill = ql::Color::black())
{
    ql::Layer l(ql::LayerKind::path);
    l.id = name;
    l.name = name;
    l.frame = QRectF(x, 20, 40, 40);
    l.path = ql::PathData::rect(QRectF(0, 0, 40, 40));
    l.fills = {ql::Fill{ql::Paint(fill), 1, true}};
    return l;
}

// A poster board with `count` black squares, on each of two pages.
inline ql::Document posterDocument(int count)
{
    std::vector<ql::Page> pages;
    for (const QString& name : {QStringLiteral("Front"), QStringLiteral("Back")}) {
        std::vector<ql::Layer> squares;
        // Ids take the page's first letter, F1, F2 and so on against B1, B2, so the two pages
        // don't clash. Squares 40 wide every 50 leave gaps of 10; six end at x = 300, inside the
        // board.
        for (int i = 0; i < count; ++i)
            squares.push_back(square(name.left(1) + QString::number(i + 1), 10 + 50 * i));
        ql::Layer board(ql::LayerKind::group);
        board.id = name + QStringLiteral("-board");
        board.name = QStringLiteral("Poster");
        board.isArtboard = true;
        board.frame = QRectF(0, 0, 1000, 400);
        board.children = ql::LayerList(squares);
        ql::Page page(name);
        page.setLayers(ql::LayerList(std::vector<ql::Layer>{board}));
        pages.push_back(page);
    }
    return ql::Document(pages);
}

// A window's store and conversation, a signed-in account and a stand-in model service.
class ChatFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ql::ChatArchive::setDirectoryOverride(folder.filePath(QStringLiteral("Conversations")));
        secrets = std::make_shared<ql::MemorySecretStore>();
        ql::Credentials::setStore(secrets);
        ql::Credentials::set(ql::Credentials::Slot::quillaneToken, QStringLiteral("token"));
        store.adopt(posterDocument(6), {});
        chat.follow(store);
    }
    void TearDown() override
    {
        // The folder disappears with the fixture, so the archive must stop pointing at it.
        ql::ChatArchive::setDirectoryOverride(QString());
        ql::Credentials::setStore(std::make_shared<ql::MemorySecretStore>());
    }

    // Both addresses lead to the fake service, so no request leaves the machine.
    ql::ModelConnector connector() const
    {
        ql::ModelConnector::Settings settings;
        settings.backend = ql::ModelConnector::Backend::quillane;
        return ql::ModelConnector(settings, {service.address(), service.address()});
    }

    // Sends a request and waits until its turn has ended.
    void ask(const QString& request)
    {
        // send must mark the conversation busy before it returns, or the wait would end at once. A
        // failed assertion leaves this function only, not the calling test.
        chat.send(request, store, connector());
        ASSERT_TRUE(chat.busy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.busy(); }, 20000)) << "the turn never ended";
    }

    // How many squares of the shown page are red.
    int redSquares() const
    {
        // Expects the board as the first layer and at least one fill on each square. A fill that
        // isn't a plain colour gives no colour and isn't counted.
        int red = 0;
        const ql::LayerList& squares = store.page()->layers().front().children;
        for (int i = 0; i < squares.size(); ++i)
            if (const ql::Color* c = squares[i].fills.front().paint.color(); c && c->red > 0.9 && c->green < 0.1)
                ++red;
        return red;
    }
    int squares() const { return store.page()->layers().front().children.size(); }

    // Members are destroyed in reverse order, so the conversation goes before the store it
    // follows.
    QTemporaryDir folder;
    std::shared_ptr<ql::MemorySecretStore> secrets;
    FakeModelService service;
    ql::DocumentStore store;
    ql::ChatSession chat;
};

} // namespace chattest
