/*
 * Checks how font families and their faces are turned into menu choices and font names, and how
 * the pop-up shows those choices. A font name is a family alone for its plain face, or family,
 * hyphen and face with the blanks taken out; the tests go from faces to such names and back. Most
 * of them run on a fake catalogue that counts its queries, so caching can be checked too. The last
 * test uses the real fonts and compares font file data, to prove that an offered face is the face
 * drawn.
 */
#include "FakeFonts.h"
#include "inspector/Faces.h"
#include "inspector/FontPopUp.h"
#include "core/text/TextLayout.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ql::test {
namespace {

// Reduces choices to their labels, so one comparison covers both content and order.
QStringList labels(const std::vector<Faces::Choice>& list)
{
    QStringList out;
    for (const auto& c : list)
        out << c.label;
    return out;
}

TEST(Faces, FamilyListKeepsTheDatabaseOrderOrAddsAndSortsAMissingFamily)
{
    // The catalogue is declared first because Faces queries this very object, as the counts below
    // show, so it has to outlive it.
    FakeFonts fonts;
    Faces faces(fonts);
    EXPECT_EQ(labels(faces.families(QStringLiteral("Alpha Serif"))),
              (QStringList{"Zeta Sans", "Alpha Serif", "Broken", "Two-Part", "Gamma"}));
    // "helvetica" is not in the catalogue, so it is added as a choice and the list is sorted; for
    // the installed "Alpha Serif" above the order stayed as it was.
    const auto withMissing = faces.families(QStringLiteral("helvetica"));
    // Case-sensitive order: upper case sorts before lower case.
    EXPECT_EQ(labels(withMissing), (QStringList{"Alpha Serif", "Broken", "Gamma", "Two-Part", "Zeta Sans", "helvetica"}));
    // A family that is not installed has no font to preview itself in, while an installed one is
    // previewed in its own name.
    EXPECT_FALSE(withMissing.back().preview.has_value());
    EXPECT_EQ(withMissing.front().preview, QStringLiteral("Alpha Serif"));
    // Three lists were asked for, two of them with different missing families, yet the catalogue
    // was queried once: the added family must not end up in the cached list.
    faces.families(QStringLiteral("Other"));
    EXPECT_EQ(fonts.familyQueries, 1);
}

TEST(Faces, MembersNameThePlainFaceByItsFamilyAndAreAskedForOnce)
{
    FakeFonts fonts;
    Faces faces(fonts);
    // The current font "x" is none of the faces and is not added to them: the count stays at four.
    const auto zeta = faces.members(QStringLiteral("Zeta Sans"), QStringLiteral("x"));
    ASSERT_EQ(zeta.size(), 4u);
    EXPECT_EQ(zeta[0].value, QStringLiteral("Zeta Sans-Light"));
    EXPECT_EQ(zeta[1].value, QStringLiteral("Zeta Sans"));
    EXPECT_EQ(zeta[2].value, QStringLiteral("Zeta Sans-BoldItalic"));
    EXPECT_EQ(zeta[2].label, QStringLiteral("Bold Italic"));
    EXPECT_EQ(zeta[2].preview, zeta[2].value);

    // With no readable faces the current font itself becomes the one choice, labelled "Regular"
    // and without a preview, so the menu is not empty.
    const auto broken = faces.members(QStringLiteral("Broken"), QStringLiteral("Broken-Heavy"));
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0], (Faces::Choice{QStringLiteral("Broken-Heavy"), QStringLiteral("Regular"), std::nullopt}));
    faces.members(QStringLiteral("Broken"), QStringLiteral("y"));
    faces.members(QStringLiteral("Zeta Sans"), QStringLiteral("y"));
    // An empty answer has to be remembered as well: "Broken" was asked for twice and queried once.
    EXPECT_EQ(fonts.faceQueries[QStringLiteral("Broken")], 1);
    EXPECT_EQ(fonts.faceQueries[QStringLiteral("Zeta Sans")], 1);
}

// The match ignores case and gives the catalogue's spelling. A name is split at a hyphen only if
// what stands before it is an installed family: "Two-Part-Black" gives "Two-Part", but
// "Helvetica-Bold" stays whole. Colons and commas, which have a meaning in fontconfig patterns,
// are plain characters here.
TEST(Faces, ShownFamilyComparesNamesAsTextNeverAsPatterns)
{
    FakeFonts fonts;
    Faces faces(fonts);
    struct Case {
        const char* font;
        const char* family;
    } cases[] = {
        {"Zeta Sans", "Zeta Sans"},
        {"zeta sans", "Zeta Sans"},
        {"Zeta Sans-BoldItalic", "Zeta Sans"},
        {"Two-Part", "Two-Part"},             // a hyphen inside the family's own name
        {"Two-Part-Black", "Two-Part"},
        {"Helvetica-Bold", "Helvetica-Bold"}, // not installed: the name itself
        {"Zeta Sans:weight=200", "Zeta Sans:weight=200"},
        {"Zeta Sans,Alpha Serif", "Zeta Sans,Alpha Serif"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(faces.shownFamily(QString::fromUtf8(c.font)), QString::fromUtf8(c.family)) << c.font;
}

TEST(Faces, FaceOfAFontAndMatchingFacesAcrossFamilies)
{
    FakeFonts fonts;
    Faces faces(fonts);
    // The name holds "BoldItalic" without a blank, so it has to be matched to the catalogue's
    // "Bold Italic" to get the label back.
    EXPECT_EQ(faces.face(QStringLiteral("Zeta Sans-BoldItalic")), QStringLiteral("Bold Italic"));
    EXPECT_EQ(faces.face(QStringLiteral("Zeta Sans")), QStringLiteral("Regular"));
    // A family name alone means the face flagged as plain, which is "Book" here and not an assumed
    // "Regular".
    EXPECT_EQ(faces.face(QStringLiteral("Alpha Serif")), QStringLiteral("Book"));
    EXPECT_EQ(faces.face(QStringLiteral("Zeta Sans-Heavy")), QStringLiteral("Regular")); // no such face
    EXPECT_EQ(faces.face(QStringLiteral("Unknown")), QStringLiteral("Regular"));

    // Used to keep the face while the family changes: the face is looked up without regard to
    // case, and the result is spelled as the new family spells it.
    EXPECT_EQ(faces.member(QStringLiteral("bold italic"), QStringLiteral("Zeta Sans")),
              QStringLiteral("Zeta Sans-BoldItalic"));
    // No such face: the plain one, whatever it is called, else the first.
    EXPECT_EQ(faces.member(QStringLiteral("Bold"), QStringLiteral("Two-Part")), QStringLiteral("Two-Part"));
    // "Alpha Serif" has no "Regular", so its plain "Book" is taken, which is written as the family
    // alone. "Gamma" has no plain face either, so its first, "Oblique", is named in full.
    EXPECT_EQ(faces.member(QStringLiteral("Regular"), QStringLiteral("Alpha Serif")), QStringLiteral("Alpha Serif"));
    EXPECT_EQ(faces.member(QStringLiteral("Regular"), QStringLiteral("Gamma")), QStringLiteral("Gamma-Oblique"));
    // A family without faces gives its own name.
    EXPECT_EQ(faces.member(QStringLiteral("Bold"), QStringLiteral("Broken")), QStringLiteral("Broken"));
}

TEST(FontPopUp, RebuildsWhenAnyEntryChangesAndSelectsTheCurrentValue)
{
    FakeFonts fonts;
    Faces faces(fonts);
    FontPopUp popUp(faces);
    const std::vector<Faces::Choice> first{{"a", "A", std::nullopt}, {"b", "B", std::nullopt}, {"c", "C", std::nullopt}};
    popUp.setChoices(first, QStringLiteral("b"));
    EXPECT_EQ(popUp.builds(), 1);
    EXPECT_EQ(popUp.currentText(), QStringLiteral("B"));

    // The same choices with another value move the selection without building the menu again.
    popUp.setChoices(first, QStringLiteral("c"));
    EXPECT_EQ(popUp.builds(), 1);
    EXPECT_EQ(popUp.currentText(), QStringLiteral("C"));

    // Same count, same first entry, a different later one: the menu must follow.
    auto changed = first;
    changed[2] = {"d", "D", std::nullopt};
    popUp.setChoices(changed, QStringLiteral("d"));
    EXPECT_EQ(popUp.builds(), 2);
    EXPECT_EQ(popUp.itemText(2), QStringLiteral("D"));
    EXPECT_EQ(popUp.currentText(), QStringLiteral("D"));

    // A value not in the list shows the first choice.
    popUp.setChoices(changed, QStringLiteral("zzz"));
    EXPECT_EQ(popUp.currentIndex(), 0);
    // An empty list has no first choice to fall back on, so the index is -1, Qt's value for no
    // current item.
    popUp.setChoices({}, QStringLiteral("a"));
    EXPECT_EQ(popUp.currentIndex(), -1);
}

TEST(FontPopUp, ReportsOnlyStringValuesTheUserPicks)
{
    FakeFonts fonts;
    Faces faces(fonts);
    FontPopUp popUp(faces);
    popUp.setChoices({{"a", "A", std::nullopt}, {"b", "B", std::nullopt}}, QStringLiteral("a"));
    QSignalSpy picks(&popUp, &FontPopUp::picked);
    popUp.setChoices({{"a", "A", std::nullopt}, {"b", "B", std::nullopt}}, QStringLiteral("b"));
    EXPECT_EQ(picks.count(), 0); // following the run is no pick
    // Emitting activated by hand stands in for the user choosing an entry; Qt does not send it
    // when the index is set from code.
    emit popUp.activated(0);
    ASSERT_EQ(picks.count(), 1);
    EXPECT_EQ(picks[0][0].toString(), QStringLiteral("a"));
    // An entry whose data is not a string has no font name to report, so the count stays at one.
    popUp.setItemData(1, QVariant());
    emit popUp.activated(1);
    EXPECT_EQ(picks.count(), 1);
}

// A label of 200 wide letters must not reach the size hint, or one long font name would widen
// everything around the pop-up. The height still has to be a real one.
TEST(FontPopUp, TakesTheWidthItIsGiven)
{
    FakeFonts fonts;
    Faces faces(fonts);
    FontPopUp popUp(faces);
    popUp.setChoices({{"a", QString(200, QLatin1Char('W')), std::nullopt}}, QStringLiteral("a"));
    EXPECT_LT(popUp.sizeHint().width(), 20);
    EXPECT_GT(popUp.sizeHint().height(), 0);
}

} // namespace
} // namespace ql::test

namespace ql::test {
namespace {

// Every face the style pop-up offers is the face the text is drawn in: the same font file
// and face as the database gives for that family and style.
TEST(Faces, EachOfferedFaceIsTheOneDrawn)
{
    Faces& faces = Faces::shared();
    // Comparing QFont objects would compare what was asked for, not the file that was found. The
    // raw "name" and "head" tables come from the file itself, so equal bytes mean the same face,
    // at whatever size.
    const auto identity = [](const QFont& font) {
        const QRawFont raw = QRawFont::fromFont(font);
        return raw.fontTable("name") + raw.fontTable("head");
    };
    int checked = 0;
    for (const Faces::Choice& family : faces.families(QString())) {
        if (!family.value.startsWith(QLatin1String("DejaVu")))
            continue;
        for (const Faces::Choice& face : faces.members(family.value, family.value)) {
            TextRun run;
            run.font = face.value;
            const QFont drawn = TextLayout::fontFor(run);
            // QFontInfo tells the family really used, so a silent substitution by another font
            // fails here.
            EXPECT_EQ(QFontInfo(drawn).family().toStdString(), family.value.toStdString());
            EXPECT_EQ(identity(drawn), identity(QFontDatabase::font(family.value, face.label, 16)))
                << face.value.toStdString() << " / " << face.label.toStdString();
            EXPECT_EQ(faces.face(face.value), face.label);
            ++checked;
        }
        // The plain face is the one the family alone gives.
        TextRun plain;
        plain.font = family.value;
        const QString label = faces.face(family.value);
        EXPECT_EQ(identity(TextLayout::fontFor(plain)), identity(QFontDatabase::font(family.value, label, 16)))
            << family.value.toStdString() << " / " << label.toStdString();
    }
    // Without this a machine that lacks these fonts would pass the test having compared nothing.
    if (checked == 0)
        GTEST_SKIP() << "no DejaVu fonts on this machine";
}

} // namespace
} // namespace ql::test
