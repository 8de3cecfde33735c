#include "core/Color.h"
#include "core/DocumentSource.h"
#include "core/ImageKey.h"
#include "core/Numbers.h"
#include "core/Page.h"

#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>
#include <random>

using namespace ql;

namespace {

Layer leaf(const QString& id, double x = 0)
{
    Layer l;
    l.id = id;
    l.name = id;
    l.frame = QRectF(x, 0, 10, 10);
    l.path = PathData::rect(QRectF(0, 0, 10, 10));
    return l;
}

Layer group(const QString& id, std::vector<Layer> kids)
{
    Layer g = leaf(id);
    g.kind = LayerKind::group;
    g.children = LayerList(kids);
    return g;
}

// The places of the layers that bear `mark` or hold one.
std::vector<int> holding(const LayerList& list, LayerList::Mark mark)
{
    std::vector<int> at;
    list.forEachHolding(mark, [&at](int i, const Layer&) { at.push_back(i); });
    return at;
}

// The persistent list behaves exactly like a vector under a random mix of edits, and its
// signature depends only on its content, never on the shape of the tree inside. Every seventh
// layer made is an artboard: the list finds them where the vector has them, asked between
// edits too, so that marks kept from before an edit are read after it.
TEST(LayerList, MatchesAVectorUnderRandomEdits)
{
    auto made = [](int step) {
        Layer l = leaf(QStringLiteral("L%1").arg(step));
        l.isArtboard = step % 7 == 0;
        return l;
    };
    auto boardsOf = [](const std::vector<QString>& ids) {
        std::vector<int> at;
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i].mid(1).toInt() % 7 == 0)
                at.push_back(int(i));
        return at;
    };
    std::mt19937 rng(7);
    LayerList list;
    std::vector<QString> model;
    for (int step = 0; step < 4000; ++step) {
        const int op = int(rng() % 4);
        const int n = int(model.size());
        const QString id = QStringLiteral("L%1").arg(step);
        if (op <= 1 || n == 0) {
            const int at = n == 0 ? 0 : int(rng() % (n + 1));
            list.insert(at, made(step));
            model.insert(model.begin() + at, id);
        } else if (op == 2) {
            const int at = int(rng() % n);
            list.erase(at);
            model.erase(model.begin() + at);
        } else {
            const int at = int(rng() % n);
            list.set(at, made(step));
            model[size_t(at)] = id;
        }
        if (step % 97 == 0) {
            ASSERT_EQ(holding(list, LayerList::Mark::artboard), boardsOf(model)) << "after step " << step;
        }
    }
    ASSERT_EQ(list.size(), int(model.size()));
    int i = 0;
    for (const Layer& l : list)
        ASSERT_EQ(l.id, model[size_t(i++)]);
    std::vector<Layer> flat;
    for (const QString& id : model)
        flat.push_back(made(id.mid(1).toInt()));
    EXPECT_EQ(LayerList(flat).signature(), list.signature());
    EXPECT_EQ(holding(list, LayerList::Mark::artboard), boardsOf(model));
    EXPECT_EQ(holding(LayerList(flat), LayerList::Mark::artboard), boardsOf(model));

    // A batched edit that turns layers into artboards and back.
    std::vector<int> every;
    for (int k = 0; k < list.size(); k += 3)
        every.push_back(k);
    LayerList edited = list;
    edited.updateAt(every, [](int, Layer& l) { l.isArtboard = !l.isArtboard; });
    std::vector<int> expected;
    for (int k = 0; k < int(model.size()); ++k)
        if ((model[size_t(k)].mid(1).toInt() % 7 == 0) != (k % 3 == 0))
            expected.push_back(k);
    EXPECT_EQ(holding(edited, LayerList::Mark::artboard), expected);
    EXPECT_EQ(holding(list, LayerList::Mark::artboard), boardsOf(model));
    EXPECT_TRUE(holding(LayerList(), LayerList::Mark::artboard).empty());
    EXPECT_TRUE(holding(list, LayerList::Mark::picture).empty());
}

// A layer holds a mark when any layer of its tree bears it; the list's marks join them all.
TEST(LayerList, MarksOfNestedLayers)
{
    Layer board = group(QStringLiteral("board"), {leaf(QStringLiteral("a"))});
    board.isArtboard = true;
    Layer picture = leaf(QStringLiteral("picture"));
    picture.kind = LayerKind::image;
    std::vector<Layer> top;
    for (int i = 0; i < 300; ++i)
        top.push_back(leaf(QStringLiteral("L%1").arg(i)));
    top[40] = group(QStringLiteral("outer"), {leaf(QStringLiteral("b")), group(QStringLiteral("inner"), {board})});
    top[41] = group(QStringLiteral("plain"), {leaf(QStringLiteral("c"))});
    top[250] = group(QStringLiteral("photos"), {picture});
    LayerList list(top);
    EXPECT_EQ(holding(list, LayerList::Mark::artboard), std::vector<int>{40});
    EXPECT_EQ(holding(list, LayerList::Mark::picture), std::vector<int>{250});
    EXPECT_EQ(list.marks(), int(LayerList::Mark::artboard) | int(LayerList::Mark::picture));
    EXPECT_EQ(holding(list[40].children, LayerList::Mark::artboard), std::vector<int>{1});
    EXPECT_EQ(holding(list[40].children[1].children, LayerList::Mark::artboard), std::vector<int>{0});

    // Replacing the layers that held them takes the marks away; the copy keeps its own.
    LayerList edited = list;
    edited.set(40, leaf(QStringLiteral("flat")));
    edited.erase(250);
    EXPECT_EQ(edited.marks(), 0);
    EXPECT_TRUE(holding(edited, LayerList::Mark::artboard).empty());
    EXPECT_EQ(holding(list, LayerList::Mark::artboard), std::vector<int>{40});
    edited.insert(0, picture);
    EXPECT_EQ(holding(edited, LayerList::Mark::picture), std::vector<int>{0});
    EXPECT_FALSE(edited.holds(LayerList::Mark::artboard));
}

TEST(LayerList, CopiesAreIndependent)
{
    LayerList a{leaf("a"), leaf("b")};
    LayerList b = a;
    b.set(0, leaf("z"));
    b.append(leaf("c"));
    EXPECT_EQ(a[0].id, QStringLiteral("a"));
    EXPECT_EQ(a.size(), 2);
    EXPECT_EQ(b[0].id, QStringLiteral("z"));
    EXPECT_NE(a.signature(), b.signature());
    EXPECT_THROW((void)a[5], std::out_of_range);
}

// Editing on several threads gives the list editing one by one gives; the original is left as
// it was, and a layer taken from the result outlives the list.
TEST(LayerList, ConcurrentUpdateMatchesSequential)
{
    std::vector<Layer> layers;
    for (int i = 0; i < 500; ++i)
        layers.push_back(leaf(QStringLiteral("l%1").arg(i), i));
    const LayerList original(layers);
    std::vector<int> indices;
    for (int i = 3; i < 500; i += 2)
        indices.push_back(i);
    const auto edit = [](int index, Layer& l) {
        l.frame.translate(index, 1);
        l.name += QStringLiteral(" moved");
    };
    LayerList sequential = original;
    sequential.updateAt(indices, edit);
    LayerList concurrent = original;
    concurrent.updateAtConcurrently(indices, [&](int index, Layer& l) {
        edit(index, l);
        return false;
    });
    EXPECT_EQ(concurrent.signature(), sequential.signature());
    for (int i = 0; i < concurrent.size(); ++i)
        EXPECT_EQ(concurrent.signatureAt(i), sequential.signatureAt(i)) << i;
    EXPECT_EQ(original.signature(), LayerList(layers).signature());
    EXPECT_THROW(concurrent.updateAtConcurrently({5, 4}, [](int, Layer&) { return false; }), std::invalid_argument);

    std::shared_ptr<const Layer> kept = std::next(concurrent.begin(), 5).shared();
    concurrent = LayerList();
    sequential = LayerList();
    EXPECT_EQ(kept->name, QStringLiteral("l5 moved"));
    EXPECT_EQ(kept->frame.topLeft(), QPointF(10, 1));
}

TEST(Layer, NewIdsAreDistinctVersion4Uuids)
{
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = Layer(LayerKind::path).id;
        const QUuid uuid(id);
        ASSERT_FALSE(uuid.isNull()) << id.toStdString();
        EXPECT_EQ(uuid.version(), QUuid::Random);
        EXPECT_EQ(uuid.variant(), QUuid::DCE);
        EXPECT_EQ(id, uuid.toString(QUuid::WithoutBraces).toUpper());
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000);
}

// Walking two versions of a list visits exactly the places where they hold different stored
// layers, however the edits reshaped the trees.
TEST(LayerList, ForEachUnsharedVisitsWhatChanged)
{
    std::vector<Layer> layers;
    for (int i = 0; i < 2000; ++i)
        layers.push_back(leaf(QStringLiteral("L%1").arg(i)));
    const LayerList original(layers);
    struct Case {
        const char* name;
        std::function<LayerList()> edited;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"untouched", [&] { return original; }, {}},
        {"one set", [&] { LayerList l = original; l.set(1500, leaf("x")); return l; }, {1500}},
        {"batch update", [&] {
             LayerList l = original;
             l.updateAt({0, 31, 32, 1999}, [](int, Layer& x) { x.opacity = 0.5; });
             return l;
         }, {0, 31, 32, 1999}},
        {"erase and insert reshape the tree", [&] {
             LayerList l = original;
             l.erase(10);
             l.insert(700, leaf("y"));
             return l;
         }, {}},
        {"rebuilt from the same layers", [&] { return LayerList(layers); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayerList edited = c.edited();
        std::vector<int> naive;
        for (int i = 0; i < original.size(); ++i)
            if (!original.sharesElementAt(i, edited, i))
                naive.push_back(i);
        std::vector<int> visited;
        original.forEachUnshared(edited, [&](int i, LayerList::Entry mine, LayerList::Entry theirs) {
            visited.push_back(i);
            EXPECT_EQ(&mine.layer(), &original[i]);
            EXPECT_EQ(&theirs.layer(), &edited[i]);
            EXPECT_EQ(theirs.signature(), edited.signatureAt(i));
        });
        EXPECT_EQ(visited, naive);
        if (!c.expected.empty()) {
            EXPECT_EQ(visited, c.expected);
        }
    }
    EXPECT_THROW(original.forEachUnshared(LayerList{leaf("a")}, [](int, LayerList::Entry, LayerList::Entry) {}),
                 std::invalid_argument);
}

TEST(LayerList, NestingDepth)
{
    EXPECT_EQ(LayerList().nestingDepth(), 0);
    EXPECT_EQ((LayerList{leaf("a"), leaf("b")}.nestingDepth()), 1);
    LayerList nested{leaf("a"), group("g", {leaf("g1"), group("h", {leaf("h1")})}), group("e", {})};
    EXPECT_EQ(nested.nestingDepth(), 3);
    Page p;
    p.setLayers(nested);
    p.updateLayer(QStringLiteral("h1"), [](Layer& l) {
        l.kind = LayerKind::group;
        l.children = LayerList{leaf("deeper")};
    });
    EXPECT_EQ(p.layers().nestingDepth(), 4);
    EXPECT_EQ(nested.nestingDepth(), 3);
}

// The rarely used parts of a layer are shared by copies until one changes them, and a layer's
// signature depends on their content only, not on whether they are shared or were ever set.
TEST(Layer, SharedPartsCopyOnEdit)
{
    Layer a = leaf("t");
    a.kind = LayerKind::text;
    const Signature plain = a.signature();
    a.text = TextRun{};
    a.imageEdits = ImageEdits{};
    EXPECT_EQ(a.signature(), plain);

    a.text.edit().text = QStringLiteral("Hello");
    Layer b = a;
    EXPECT_EQ(&*b.text, &*a.text);
    b.text.edit().size = 30;
    b.imageEdits.edit().crop = QRectF(0, 0, 0.5, 0.5);
    EXPECT_EQ(a.text->size, 16);
    EXPECT_FALSE(a.imageEdits->crop);
    EXPECT_EQ(b.text->text, QStringLiteral("Hello"));
    EXPECT_NE(a.signature(), b.signature());
    b.text.edit().size = 16;
    b.imageEdits.edit().crop.reset();
    EXPECT_EQ(a.signature(), b.signature());
    EXPECT_TRUE(a == b);
}

TEST(Page, SignatureTracksContent)
{
    Page p(QStringLiteral("P"));
    p.setLayers(LayerList{leaf("a"), group("g", {leaf("g1"), group("h", {leaf("h1")})})});
    const Signature s0 = p.contentSignature();
    Page q = p;
    EXPECT_EQ(q.contentSignature(), s0);
    q.updateLayer(QStringLiteral("h1"), [](Layer& l) { l.opacity = 0.5; });
    EXPECT_NE(q.contentSignature(), s0);
    q.updateLayer(QStringLiteral("h1"), [](Layer& l) { l.opacity = 1; });
    EXPECT_EQ(q.contentSignature(), s0); // equal content, equal signature
    q.name = QStringLiteral("Q");
    EXPECT_NE(q.contentSignature(), s0);
    // -0 and +0 are the same number.
    Page r = p;
    r.updateLayer(QStringLiteral("a"), [](Layer& l) { l.rotation = -0.0; });
    EXPECT_EQ(r.contentSignature(), s0);
}

TEST(Page, LookupAncestorsAndChildren)
{
    Page p;
    p.setLayers(LayerList{leaf("a"), group("g", {leaf("g1"), group("h", {leaf("h1")})})});
    EXPECT_EQ(p.ancestors(QStringLiteral("h1")), (QStringList{"g", "h"}));
    EXPECT_TRUE(p.ancestors(QStringLiteral("a")).isEmpty());
    EXPECT_TRUE(p.ancestors(QStringLiteral("missing")).isEmpty());
    EXPECT_EQ(p.children(std::nullopt).size(), 2);
    EXPECT_EQ(p.children(QStringLiteral("g")).size(), 2);
    EXPECT_EQ(p.children(QStringLiteral("a")).size(), 0);
    EXPECT_EQ(p.layerCount(), 5);
    ASSERT_TRUE(p.pathTo(QStringLiteral("h1")));
    EXPECT_EQ(*p.pathTo(QStringLiteral("h1")), (Page::Path{1, 1, 0}));
    EXPECT_EQ(p.layerAt(*p.pathTo(QStringLiteral("h1"))), p.layer(QStringLiteral("h1")));
    EXPECT_EQ(p.pathTo(QStringLiteral("missing")), nullptr);
    EXPECT_EQ(p.layerAt({1, 5}), nullptr);
    EXPECT_EQ(p.layerAt({}), nullptr);

    // Editing layers in place keeps every id where it was; adding or removing one does not.
    Page moved = p;
    moved.updateLayers({QStringLiteral("h1"), QStringLiteral("a")}, [](Layer& l) { l.frame.translate(5, 5); });
    EXPECT_TRUE(moved.sharesStructureWith(p));
    Page grown = p;
    grown.insertLayer(leaf("more"), std::nullopt);
    EXPECT_FALSE(grown.sharesStructureWith(p));
    // A container whose children were made anew with the same ids (a resize scales them) keeps
    // every id where it was too; new ids inside it do not.
    auto rescaled = [](Layer& g) {
        std::vector<Layer> kids = g.children.toVector();
        for (Layer& k : kids)
            k.frame.setWidth(k.frame.width() * 2);
        g.children = LayerList(kids);
    };
    Page scaled = p;
    scaled.updateLayers(QStringList{QStringLiteral("g")}, rescaled);
    EXPECT_TRUE(scaled.sharesStructureWith(p));
    Page scaledOne = p;
    scaledOne.updateLayer(QStringLiteral("g"), rescaled);
    EXPECT_TRUE(scaledOne.sharesStructureWith(p));
    Page renamed = p;
    renamed.updateLayers(QStringList{QStringLiteral("g")}, [](Layer& g) { g.children = LayerList{leaf("g1"), leaf("other")}; });
    EXPECT_FALSE(renamed.sharesStructureWith(p));
    EXPECT_TRUE(renamed.contains(QStringLiteral("other")));

    // Structure edits keep lookups right.
    ASSERT_TRUE(p.insertLayer(leaf("new"), QStringLiteral("h"), 0));
    EXPECT_EQ(p.ancestors(QStringLiteral("new")), (QStringList{"g", "h"}));
    EXPECT_EQ(p.indexInParent(QStringLiteral("h1")), 1);
    ASSERT_TRUE(p.removeLayer(QStringLiteral("g1")));
    EXPECT_FALSE(p.contains(QStringLiteral("g1")));
    EXPECT_EQ(p.indexInParent(QStringLiteral("h")), 0);
    EXPECT_FALSE(p.insertLayer(leaf("x"), QStringLiteral("a"))); // not a container
    // A body that rewrites a container's children is seen by later lookups.
    p.updateLayer(QStringLiteral("g"), [](Layer& g) { g.children = LayerList{leaf("fresh")}; });
    EXPECT_TRUE(p.contains(QStringLiteral("fresh")));
    EXPECT_FALSE(p.contains(QStringLiteral("h1")));
    EXPECT_EQ(p.layerCount(), 3);
}

// A large page's index is built on another thread ahead of the first look-up; look-ups made
// while it is built, on the page and on copies made after, give the same answers, and the copies
// share it. A structure edit meanwhile indexes the edited page anew.
TEST(Page, APreparedIndexIsSharedAndRight)
{
    std::vector<Layer> top;
    for (int i = 0; i < 3300; ++i)
        top.push_back(i % 3 ? leaf(QStringLiteral("l%1").arg(i)) : group(QStringLiteral("g%1").arg(i), {leaf(QStringLiteral("c%1").arg(i))}));
    Page p;
    p.setLayers(LayerList(top));
    ASSERT_GT(p.layerCount(), 4096); // large enough to be indexed on another thread
    p.prepareIndex();
    const Page copy = p;
    Page edited = p;
    edited.removeLayer(QStringLiteral("l1"));
    ASSERT_TRUE(copy.pathTo(QStringLiteral("c2997")));
    EXPECT_EQ(*copy.pathTo(QStringLiteral("c2997")), (Page::Path{2997, 0}));
    EXPECT_EQ(p.layer(QStringLiteral("l2999"))->id, QStringLiteral("l2999"));
    EXPECT_TRUE(copy.sharesStructureWith(p));
    EXPECT_FALSE(p.contains(QStringLiteral("missing")));
    EXPECT_FALSE(edited.contains(QStringLiteral("l1")));
    ASSERT_TRUE(edited.pathTo(QStringLiteral("c2997")));
    EXPECT_EQ(*edited.pathTo(QStringLiteral("c2997")), (Page::Path{2996, 0}));
    p.prepareIndex(); // built already: nothing to do
    EXPECT_TRUE(copy.sharesStructureWith(p));
}

// Editing many layers in one pass leaves the page exactly as editing them one by one would,
// wherever they sit, and later lookups see the result.
TEST(Page, UpdateLayersMatchesOneByOne)
{
    auto page = [] {
        Page p;
        std::vector<Layer> top;
        for (int i = 0; i < 300; ++i)
            top.push_back(leaf(QStringLiteral("t%1").arg(i), i));
        top.push_back(group("g", {leaf("g1"), group("h", {leaf("h1"), leaf("h2")}), leaf("g2")}));
        // A container holding many layers, as an artboard may hold a whole drawing.
        std::vector<Layer> inside;
        for (int i = 0; i < 300; ++i)
            inside.push_back(leaf(QStringLiteral("b%1").arg(i), i));
        top.push_back(group("board", inside));
        p.setLayers(LayerList(top));
        return p;
    };
    auto nudge = [](Layer& l) { l.frame.translate(3, 0); };
    // A container's body that rebuilds its children (same ids in place, or others).
    auto rebuild = [](Layer& l) {
        if (l.isContainer())
            l.children = LayerList(l.children.toVector());
        l.opacity = 0.5;
    };
    auto replace = [](Layer& l) {
        if (l.id == QStringLiteral("h"))
            l.children = LayerList{leaf("fresh")};
        l.opacity = 0.5;
    };
    struct Case {
        const char* name;
        QStringList ids;
        std::function<void(Layer&)> body;
        int found;
    };
    // Enough top-level layers that they are edited on several threads.
    QStringList everyTop, everyInside;
    for (int i = 299; i >= 0; --i) {
        everyTop << QStringLiteral("t%1").arg(i);
        everyInside << QStringLiteral("b%1").arg(i);
    }
    const Case cases[] = {
        {"top level, out of order", {"t250", "t3", "t0", "t299", "t31"}, nudge, 5},
        {"every layer", everyTop + QStringList{"h2", "g", "g1", "h", "h1", "g2"}, nudge, 306},
        {"many layers, a container replacing its children", QStringList{"h1", "h"} + everyTop + QStringList{"h2"}, replace, 301},
        {"nested and top level", {"h2", "t7", "g1", "h1"}, nudge, 4},
        {"many layers inside one container", everyInside + QStringList{"t5"}, nudge, 301},
        {"many layers inside one container and the container", QStringList{"board"} + everyInside, nudge, 301},
        {"a container with layers inside it", {"h1", "g", "h"}, nudge, 3},
        {"absent and repeated ids", {"t1", "nope", "t1", "h1"}, nudge, 2},
        {"container rebuilds its children", {"g", "h", "h2"}, rebuild, 3},
        {"container replaces its children", {"h", "h1", "t9"}, replace, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page expected = page();
        // One by one, containers first (the batch's order), each id once.
        QStringList order;
        expected.forEachLayer([&](const Layer& l, int) {
            if (c.ids.contains(l.id))
                order << l.id;
        });
        for (const QString& id : order)
            expected.updateLayer(id, c.body);
        // By ids, and at the paths a copy found for them beforehand.
        for (const bool atPaths : {false, true}) {
            SCOPED_TRACE(atPaths ? "at paths" : "by ids");
            Page batched = page();
            const Page before = batched;
            std::vector<const Page::Path*> paths;
            for (const QString& id : c.ids)
                paths.push_back(before.pathTo(id));
            const auto body = [&c](Layer& l, qsizetype) { c.body(l); };
            EXPECT_EQ(atPaths ? batched.updateLayers(paths, c.ids, body) : batched.updateLayers(c.ids, c.body), c.found);
            EXPECT_EQ(batched.contentSignature(), expected.contentSignature());
            EXPECT_EQ(before.contentSignature(), page().contentSignature()); // copies untouched
            expected.forEachLayer([&](const Layer& l, int) {
                const Layer* got = batched.layer(l.id);
                ASSERT_NE(got, nullptr) << qPrintable(l.id);
                EXPECT_EQ(got->frame, l.frame);
                EXPECT_EQ(batched.ancestors(l.id), expected.ancestors(l.id));
            });
            EXPECT_EQ(batched.layerCount(), expected.layerCount());
        }
    }
}

// The body is told the place of the id it edits, the first one for an id given twice.
TEST(Page, UpdateLayersTellsThePlace)
{
    Page p;
    p.setLayers(LayerList{leaf("a"), group("g", {leaf("g1"), group("h", {leaf("h1")})})});
    const QStringList ids{"h1", "missing", "a", "g", "h1"};
    QHash<QString, qsizetype> seen;
    EXPECT_EQ(p.updateLayers(ids, [&](Layer& l, qsizetype place) {
        EXPECT_FALSE(seen.contains(l.id));
        seen.insert(l.id, place);
        l.frame.translate(double(place), 0);
    }), 3);
    EXPECT_EQ(seen, (QHash<QString, qsizetype>{{"h1", 0}, {"a", 2}, {"g", 3}}));
    EXPECT_EQ(p.layer(QStringLiteral("h1"))->frame.x(), 0);
    EXPECT_EQ(p.layer(QStringLiteral("g"))->frame.x(), 3);
    EXPECT_EQ(p.layer(QStringLiteral("a"))->frame.x(), 2);
}

// Picking reorders and filters without copying layers; the result is an ordinary list.
TEST(LayerList, PickedSharesLayers)
{
    std::vector<Layer> layers;
    for (int i = 0; i < 100; ++i)
        layers.push_back(leaf(QStringLiteral("L%1").arg(i)));
    const LayerList list(layers);
    const std::vector<int> order{99, 0, 50, 1};
    LayerList picked = list.picked(order);
    ASSERT_EQ(picked.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(picked[i].id, list[order[size_t(i)]].id);
        EXPECT_TRUE(picked.sharesElementAt(i, list, order[size_t(i)]));
    }
    EXPECT_EQ(picked.signature(), (LayerList{leaf("L99"), leaf("L0"), leaf("L50"), leaf("L1")}.signature()));
    picked.append(leaf("new"));
    EXPECT_EQ(picked.size(), 5);
    EXPECT_EQ(list.size(), 100);
    EXPECT_TRUE(list.picked({}).empty());
    EXPECT_THROW((void)list.picked({100}), std::out_of_range);
}

// Appending many at once gives the list appending one by one gives, keeps the layers it held
// shared with the lists it came from, and leaves those lists as they were.
TEST(LayerList, AppendingManyMatchesAppendingEach)
{
    for (const int held : {0, 1, 37, 300}) {
        SCOPED_TRACE(held);
        std::vector<Layer> layers;
        for (int i = 0; i < held; ++i)
            layers.push_back(leaf(QStringLiteral("L%1").arg(i), i));
        const LayerList list(layers);
        std::vector<Layer> more;
        for (int i = 0; i < 250; ++i)
            more.push_back(leaf(QStringLiteral("N%1").arg(i), i));
        LayerList eachOne = list;
        for (const Layer& l : more)
            eachOne.append(l);
        LayerList all = list;
        all.appendAll(std::vector<Layer>(more));
        ASSERT_EQ(all.size(), held + 250);
        EXPECT_EQ(all.signature(), eachOne.signature());
        for (int i = 0; i < all.size(); ++i)
            EXPECT_EQ(all[i].id, eachOne[i].id);
        for (int i = 0; i < held; ++i)
            EXPECT_TRUE(all.sharesElementAt(i, list, i));
        EXPECT_EQ(list.size(), held);
        EXPECT_EQ(all.deepCount(), held + 250);
    }
}

TEST(Page, RepairingGeometry)
{
    struct Case {
        const char* name;
        std::function<void(Layer&)> breakIt;
        bool repaired;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"sound", [](Layer&) {}, false},
        {"nanX", [&](Layer& l) { l.frame.moveLeft(nan); }, true},
        {"negativeWidth", [](Layer& l) { l.frame.setWidth(-5); }, true},
        {"hugeHeight", [](Layer& l) { l.frame.setHeight(1e300); }, true},
        {"infiniteRotation", [&](Layer& l) { l.rotation = inf; }, true},
        {"opacityAboveOne", [](Layer& l) { l.opacity = 3; }, true},
        {"nanPathPoint", [&](Layer& l) { l.path.lineTo(QPointF(nan, 1)); }, true},
        {"soundText", [](Layer& l) { l.kind = LayerKind::text; l.text.edit().text = QStringLiteral("x"); }, false},
        {"nanTextSize", [&](Layer& l) { l.kind = LayerKind::text; l.text.edit().size = nan; }, true},
    };
    for (const Case& c : cases) {
        Page p;
        p.setLayers(LayerList{leaf("a"), group("g", {leaf("deep")})});
        p.updateLayer(QStringLiteral("deep"), c.breakIt);
        auto [fixed, names] = p.repairingGeometry();
        EXPECT_EQ(!names.isEmpty(), c.repaired) << c.name;
        const Layer* deep = fixed.layer(QStringLiteral("deep"));
        ASSERT_TRUE(deep) << c.name;
        EXPECT_TRUE(std::isfinite(deep->frame.x()) && deep->frame.width() >= 0 && deep->frame.height() <= kMaxCoordinate) << c.name;
        EXPECT_TRUE(deep->path.isFinite()) << c.name;
        EXPECT_TRUE(std::isfinite(deep->text->size)) << c.name;
        EXPECT_TRUE(fixed.repairingGeometry().second.isEmpty()) << c.name; // repaired pages are sound
    }
}

// Layers edited together on several threads are repaired as any others: a layer moved past the
// page's limits or into a broken group is found, the others are left alone.
TEST(Page, RepairingAfterABatchedEdit)
{
    std::vector<Layer> top;
    for (int i = 0; i < 300; ++i)
        top.push_back(i % 100 == 7 ? group(QStringLiteral("t%1").arg(i), {leaf(QStringLiteral("in%1").arg(i))})
                                   : leaf(QStringLiteral("t%1").arg(i), i));
    Page p;
    p.setLayers(LayerList(top));
    ASSERT_TRUE(p.repairingGeometry().second.isEmpty()); // every layer known sound from here on
    QStringList ids;
    std::vector<const Page::Path*> paths;
    const Page before = p;
    for (int i = 0; i < 300; ++i) {
        ids << QStringLiteral("t%1").arg(i);
        paths.push_back(before.pathTo(ids.back()));
    }
    EXPECT_EQ(p.updateLayers(paths, ids, [](Layer& l, qsizetype place) {
        if (place % 50 == 3)
            l.frame.moveLeft(1e300);
        else if (l.isContainer())
            l.children = LayerList{leaf(l.children[0].id + QStringLiteral("x"), std::nan(""))};
        else
            l.frame.translate(1, 0);
    }), 300);
    auto [fixed, names] = p.repairingGeometry();
    names.sort();
    EXPECT_EQ(names, QStringList({"in107x", "in207x", "in7x", "t103", "t153", "t203", "t253", "t3", "t53"}));
    for (int i = 0; i < 300; ++i)
        EXPECT_LE(fixed.layer(ids[i])->frame.x(), kMaxCoordinate) << i;
    EXPECT_EQ(fixed.layer(QStringLiteral("t1"))->frame.x(), 2);
}

TEST(Numbers, NonFiniteNeverReachesIntegers)
{
    EXPECT_FALSE(toInt(std::nan("")));
    EXPECT_FALSE(toInt(1e20));
    EXPECT_EQ(toInt(41.6), 42);
    EXPECT_EQ(toIntClamped(std::numeric_limits<double>::infinity(), 0, 10, 5), 10);
    EXPECT_EQ(toIntClamped(std::nan(""), 0, 10, 5), 5);
    EXPECT_EQ(normalisedDegrees(379), 19);
    EXPECT_EQ(normalisedDegrees(-180), 180);
    EXPECT_EQ(normalisedDegrees(540), 180);
}

TEST(Color, HexRoundTripAndMatching)
{
    struct Case {
        const char* text;
        bool valid;
        const char* hex;
    };
    const Case cases[] = {{"#FF8000", true, "#FF8000"}, {"ff8000", true, "#FF8000"}, {" #f80 ", true, "#FF8800"},
                          {"#FF800080", true, "#FF8000"}, {"#GG0000", false, ""}, {"", false, ""},
                          {"#12345", false, ""}, {"red", false, ""}};
    for (const Case& c : cases) {
        const auto color = Color::fromHex(QString::fromLatin1(c.text));
        EXPECT_EQ(color.has_value(), c.valid) << c.text;
        if (color) {
            EXPECT_EQ(color->hex(), QString::fromLatin1(c.hex)) << c.text;
        }
    }
    EXPECT_TRUE((Color{0.5, 0.5, 0.5, 1}).matches(Color{0.501, 0.499, 0.5, 1}));
    EXPECT_FALSE((Color{0.5, 0.5, 0.5, 1}).matches(Color{0.6, 0.5, 0.5, 1}));
    EXPECT_EQ((Color{std::nan(""), 2, -1, 1}).hex(), QStringLiteral("#00FF00"));
}

TEST(ImageKey, CrcAndLengthScheme)
{
    // CRC-32 of "123456789" is the standard check value 0xCBF43926.
    EXPECT_EQ(crc32(QByteArray("123456789")), 0xCBF43926u);
    EXPECT_EQ(imageContentKey(QByteArray("123456789")), QStringLiteral("images/3421780262-9.png"));
    EXPECT_EQ(imageContentKey(QByteArray()), QStringLiteral("images/0-0.png"));
}

TEST(DocumentSource, AddingNeverReplacesBytesUnderAKey)
{
    auto s = DocumentSource::eager(Document({Page(QStringLiteral("P"))}), {{QStringLiteral("images/1-1.png"), QByteArray("a")}});
    auto t = s->adding(QByteArray("b"), QStringLiteral("images/1-1.png"));
    EXPECT_EQ(t->image(QStringLiteral("images/1-1.png")), QByteArray("a"));
    auto u = t->adding(QByteArray("c"), QStringLiteral("images/2-1.png"));
    EXPECT_NE(u, t);
    EXPECT_EQ(u->image(QStringLiteral("images/2-1.png")), QByteArray("c"));
    EXPECT_FALSE(t->hasImage(QStringLiteral("images/2-1.png")));
}

TEST(DocumentSource, PageListEdits)
{
    auto s = DocumentSource::eager(Document({Page(QStringLiteral("A")), Page(QStringLiteral("B")), Page(QStringLiteral("C"))}, 2));
    s->move(2, 0);
    EXPECT_EQ(s->coverPage(), 0);
    EXPECT_EQ(s->page(0)->name, QStringLiteral("C"));
    s->rename(1, QStringLiteral("A2"));
    EXPECT_EQ(s->pageRefs()[1].name, QStringLiteral("A2"));
    EXPECT_EQ(s->page(1)->name, QStringLiteral("A2"));
    EXPECT_TRUE(s->remove(1));
    EXPECT_EQ(s->pageCount(), 2);
    EXPECT_FALSE(s->page(7));
    EXPECT_FALSE(s->page(-1));
}

} // namespace
