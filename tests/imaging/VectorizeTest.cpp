/*
 * Runs the vectorize job against canned SVG replies and checks the layers, messages, status texts
 * and undo steps it leaves. A usual test sets a picture, selects it, queues a reply, starts the
 * job and waits for its end, in that order. The placed result is then read back through the
 * store's selection. Other cases cover what is sent for an edited picture, and how refusals,
 * failures, empty tracings and a stop leave the document without an undo step.
 */
#include "tests/imaging/PictureJobsFixture.h"

#include "core/geom/Geometry.h"

#include <cmath>

using namespace ql;
using namespace ql::testing;

namespace {

// Without a remaining amount the key is left out altogether, and the closing text then has no
// credits part, as in "Traced 1 path".
QByteArray svgReply(const QString& svg, std::optional<double> remaining = std::nullopt)
{
    QJsonObject o{{QStringLiteral("svg"), svg}};
    if (remaining)
        o.insert(QStringLiteral("credits_remaining"), *remaining);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The 400 by 300 page size is not what gets fitted to the picture: the tests below expect the
// extent of the shapes themselves to be scaled.
QString svg(const QString& body)
{
    return QStringLiteral(R"X(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="300">)X") + body + QStringLiteral("</svg>");
}

// Where a layer of the placed group draws its own (0, 0) .. (w, h), in the group's space.
QRectF drawnBox(const Layer& l) { return layerTransform(l).mapRect(QRectF(QPointF(), l.frame.size())); }

class VectorizeTest : public PictureJobsFixture {
protected:
    // A vectorize job refuses to start without an account, so each test begins signed in. The last
    // test clears the token itself.
    void SetUp() override
    {
        PictureJobsFixture::SetUp();
        signIn();
    }
    // Relies on the job leaving its new group selected. The selection is dereferenced unchecked,
    // so call this only after a job that ended with a layer selected.
    const Layer* placedGroup() const
    {
        const QString id = *store.selectedLayerID();
        return store.page()->layer(id);
    }
};

} // namespace

TEST_F(VectorizeTest, TracesNestedAndFlippedGroupsOntoANewBoard)
{
    // The picture's frame matches the tracing's extent, so nothing is scaled.
    setPicture(solid(20, 20, qRgb(200, 0, 0)), QRectF(1000, 0, 190, 125), QStringLiteral("Logo"));
    store.setSelection({QStringLiteral("pic")});
    // The raw strings need their X delimiter: the text holds a bracket followed by a quote, as in
    // translate(100,0)", which would end a plain raw string early.
    service.answer("/api/v1/vectorize", 200,
                   svgReply(svg(QStringLiteral(R"X(<rect id="a" x="0" y="0" width="10" height="10" fill="#000"/>)X"
                                               R"X(<g transform="translate(100,0)"><g transform="translate(10,20)">)X"
                                               R"X(<rect id="b" x="5" y="5" width="10" height="10" fill="#f00"/></g></g>)X"
                                               R"X(<g transform="translate(200,0) scale(-1,1)"><rect id="c" x="10" y="100" width="10" height="25" fill="#0f0"/></g>)X")),
                            12.5));
    jobs.vectorizeSelection(QStringLiteral("color"));
    // Read before waiting, because the end of the job replaces this status.
    EXPECT_EQ(store.status(), QStringLiteral("Vectorizing… this takes a minute or two"));
    ASSERT_TRUE(waitForEnd());

    EXPECT_EQ(service.requests()[0].path, QByteArray("/api/v1/vectorize"));
    EXPECT_EQ(requestBody(0).value("style").toString(), QStringLiteral("color"));
    // Stored bytes go as they are when the picture is shown unchanged.
    EXPECT_EQ(QByteArray::fromBase64(requestBody(0).value("image").toString().toLatin1()), storedBytes);

    const Layer* group = placedGroup();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->name, QStringLiteral("Logo vector"));
    ASSERT_EQ(group->children.size(), 3);
    EXPECT_EQ(drawnBox(group->children[0]), QRectF(0, 0, 10, 10));
    // The nested groups are flattened into direct children and their offsets add up: x is 5 + 10 +
    // 100 = 115 and y is 5 + 20 = 25.
    EXPECT_EQ(drawnBox(group->children[1]), QRectF(115, 25, 10, 10));
    // The flip is carried down: the mirrored rectangle covers x 180 to 190.
    const QRectF flipped = drawnBox(group->children[2]);
    // Under the flip x becomes 200 - x, so the edges 10 and 20 land at 190 and 180. With the
    // heights 100 to 125 this makes the whole extent 190 by 125, the size of the picture's frame.
    EXPECT_NEAR(flipped.left(), 180, 1e-6);
    EXPECT_NEAR(flipped.right(), 190, 1e-6);
    EXPECT_NEAR(flipped.top(), 100, 1e-6);

    const ChatMessage& m = *activity();
    EXPECT_EQ(m.steps, (QStringList{QStringLiteral("Tracing Logo — a minute or two"), QStringLiteral("Style: color"),
                                    QStringLiteral("Traced. Tidying the paths it came back with…")}));
    // The 12.5 in the reply is shown times 100. The three paths are the three rectangles; the
    // groups around them don't count.
    EXPECT_EQ(m.text, QStringLiteral("Traced 3 paths · 1250 credits left"));
    EXPECT_EQ(m.appliedNoun, QStringLiteral("paths"));
    EXPECT_EQ(store.status(), QStringLiteral("Vectorized · 1250 credits left"));
    // Newest first: the board is made in a step of its own before the tracing is placed, so it
    // takes two undos to go back.
    EXPECT_EQ(undoNames(), (QStringList{QStringLiteral("Vectorize"), QStringLiteral("Artboard")}));
}

TEST_F(VectorizeTest, AFlatTracingScalesWithoutDividingByZero)
{
    // The traced line is 100 wide and 0 high. Fitting it to this 300 by 200 frame scales the width
    // by 300 / 100 = 3, while 200 / 0 would have no usable result.
    setPicture(solid(20, 20, qRgb(200, 0, 0)), QRectF(0, 0, 300, 200));
    store.setSelection({QStringLiteral("pic")});
    service.answer("/api/v1/vectorize", 200,
                   svgReply(svg(QStringLiteral(R"X(<path d="M 0 50 L 100 50" stroke="#000" fill="none"/>)X"))));
    jobs.vectorizeSelection(QStringLiteral("color"));
    ASSERT_TRUE(waitForEnd());
    const Layer* group = placedGroup();
    ASSERT_TRUE(group);
    EXPECT_EQ(activity()->text, QStringLiteral("Traced 1 path"));
    EXPECT_EQ(activity()->appliedNoun, QStringLiteral("path"));
    EXPECT_DOUBLE_EQ(group->frame.width(), 300);
    EXPECT_DOUBLE_EQ(group->frame.height(), 0);
    // An infinite or NaN factor could still hide in a child while the group's own frame looks
    // right, so the children are checked one by one.
    for (const Layer& child : group->children) {
        EXPECT_TRUE(std::isfinite(child.frame.x()) && std::isfinite(child.frame.y()));
        EXPECT_TRUE(std::isfinite(child.frame.width()) && std::isfinite(child.frame.height()));
    }
}

TEST_F(VectorizeTest, SendsThePictureAsShown)
{
    // An erasure takes a piece out: the picture sent has it out too.
    setPicture(solid(20, 20, qRgb(200, 0, 0)), QRectF(0, 0, 20, 20));
    store.edit({QStringLiteral("pic")}, QStringLiteral("Erase"), std::nullopt, [](Layer& l) {
        EraseStroke e;
        // The two points are opposite corners of the erased rectangle. The 20 pixel picture is
        // shown at 20 units, so pixel (2, 2) lies inside the erasure and (15, 15) outside.
        e.shape = EraseStroke::Shape::rect;
        e.points = {QPointF(0, 0), QPointF(10, 10)};
        l.imageEdits.edit().erasures = {e};
    });
    store.setSelection({QStringLiteral("pic")});
    service.answer("/api/v1/vectorize", 200, svgReply(svg(QStringLiteral(R"X(<rect width="5" height="5"/>)X"))));
    jobs.vectorizeSelection(QStringLiteral("color"));
    ASSERT_TRUE(waitForEnd());
    // The sent picture is decoded instead of compared with the stored bytes, since the erasure
    // means it has to be encoded anew.
    const QImage sent = decodePNG(QByteArray::fromBase64(requestBody(0).value("image").toString().toLatin1()));
    EXPECT_EQ(qAlpha(sent.pixel(2, 2)), 0);
    EXPECT_EQ(sent.pixel(15, 15), qRgb(200, 0, 0));
}

TEST_F(VectorizeTest, RefusalsFailuresAndNoShapes)
{
    setPicture(solid(20, 20, qRgb(200, 0, 0)), QRectF(0, 0, 20, 20));
    jobs.vectorizeSelection(QStringLiteral("color"));
    // A refusal is read from the last chat message, as no job was started. Jobs that did start are
    // read through activity().
    EXPECT_EQ(lastMessage().text, QStringLiteral("Vectorize works on a picture. Nothing is selected."));

    store.setSelection({QStringLiteral("pic")});
    // A successful reply with well-formed SVG that holds only empty groups. It must count as an
    // error and leave no undo step, so no board may remain from it either.
    service.answer("/api/v1/vectorize", 200, svgReply(svg(QStringLiteral("<g></g><g><g/></g>"))));
    jobs.vectorizeSelection(QStringLiteral("color"));
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->text, QStringLiteral("Vectorize produced no shapes"));
    EXPECT_EQ(activity()->role, ChatRole::error);
    EXPECT_FALSE(store.canUndo());

    service.answer("/api/v1/vectorize", 500, R"({"error":"tracer down"})");
    jobs.vectorizeSelection(QStringLiteral("color"));
    ASSERT_TRUE(waitForEnd());
    // Only the beginning is compared; the reason after it comes from the failed request.
    EXPECT_TRUE(store.status().startsWith(QStringLiteral("Vectorize failed: ")));

    service.answer("/api/v1/vectorize", FakeService::Reply{200, {}, {}, true});
    jobs.vectorizeSelection(QStringLiteral("color"));
    // The count runs over the whole test: this is the third job that gets as far as sending, after
    // the empty tracing and the 500. The refusal above sent nothing.
    ASSERT_TRUE(service.waitForRequests(3));
    chat.stop(activity()->id);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(activity()->text, QStringLiteral("Stopped."));
    EXPECT_EQ(store.status(), QStringLiteral("Vectorize stopped"));
    EXPECT_FALSE(store.canUndo());

    // The picture is still selected here, so the missing account is the only thing left to refuse.
    Credentials::set(Credentials::Slot::quillaneToken, std::nullopt);
    jobs.vectorizeSelection(QStringLiteral("color"));
    EXPECT_EQ(lastMessage().text, QStringLiteral("Vectorize needs your Quillane account. Connect it in Settings."));
}
