#include "store/window/EraserSettings.h"

#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <limits>

namespace ql::test {
namespace {

class EraserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        QSettings().remove(QStringLiteral("eraseRadius"));
        QSettings().remove(QStringLiteral("eraseSoftness"));
    }
};

TEST_F(EraserSettingsTest, StoredValuesAreClampedWhenRead)
{
    struct Case {
        QVariant stored;
        double radius;
        double softness;
    } cases[] = {
        {QVariant(), 24, 0.5},
        {QVariant(QStringLiteral("wide")), 24, 0.5},
        {QVariant(std::numeric_limits<double>::quiet_NaN()), 24, 0.5},
        {QVariant(std::numeric_limits<double>::infinity()), 24, 0.5},
        {QVariant(-5.0), 1, 0},
        {QVariant(0.25), 1, 0.25},
        {QVariant(40.0), 40, 1},
    };
    for (const Case& c : cases) {
        QSettings().setValue(QStringLiteral("eraseRadius"), c.stored);
        QSettings().setValue(QStringLiteral("eraseSoftness"), c.stored);
        if (!c.stored.isValid())
            clear();
        EXPECT_EQ(EraserSettings::radius(), c.radius) << c.stored.toString().toStdString();
        EXPECT_EQ(EraserSettings::softness(), c.softness) << c.stored.toString().toStdString();
    }
}

TEST_F(EraserSettingsTest, TypedValuesAreClampedWhenWrittenAndAnnounced)
{
    EraserSettings& settings = EraserSettings::shared();
    QSignalSpy changes(&settings, &EraserSettings::changed);
    settings.setRadius(0);
    EXPECT_EQ(QSettings().value(QStringLiteral("eraseRadius")).toDouble(), 1);
    settings.setRadius(36);
    EXPECT_EQ(EraserSettings::radius(), 36);
    settings.setSoftnessPercent(150);
    EXPECT_EQ(QSettings().value(QStringLiteral("eraseSoftness")).toDouble(), 1);
    settings.setSoftnessPercent(-10);
    EXPECT_EQ(EraserSettings::softness(), 0);
    settings.setSoftnessPercent(30);
    EXPECT_DOUBLE_EQ(EraserSettings::softness(), 0.3);
    EXPECT_EQ(changes.count(), 5);
    settings.setRadius(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(EraserSettings::radius(), 36);
    EXPECT_EQ(changes.count(), 5);
}

} // namespace
} // namespace ql::test
