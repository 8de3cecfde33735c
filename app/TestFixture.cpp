/*
 * Supplies the switches, the sample document and the recovery folder for interface tests.
 * configure sets two flags from the command line; document() reads the text flag through withText,
 * and resetLayoutPreferences does nothing unless the mode is on. document(bool) and
 * privateRecoveryFolder don't look at the flags, so their callers decide when to use them.
 */
#include "app/TestFixture.h"

#include "app/Preferences.h"
#include "core/Layer.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ql::TestFixture {

namespace {
bool g_enabled = false;
bool g_text = false;

Layer shape(const QString& name, const QRectF& frame, const PathData& path, Color color)
{
    Layer l(LayerKind::path);
    l.name = name;
    l.frame = frame;
    l.path = path;
    l.closed = true;
    l.fills.push_back(Fill{Paint(color), 1});
    return l;
}
} // namespace

bool enabled()
{
    return g_enabled;
}

bool withText()
{
    return g_text;
}

void configure(const QStringList& arguments)
{
    // Both flags are overwritten on each call, so arguments without the options switch the mode
    // off again.
    g_enabled = arguments.contains(QStringLiteral("--ui-test-fixture"));
    g_text = arguments.contains(QStringLiteral("--ui-test-text"));
}

Document document(bool text)
{
    Layer circle = shape(QStringLiteral("Circle"), QRectF(0, 0, 200, 200), PathData::ellipse(QRectF(0, 0, 200, 200)),
                         Color{0.2, 0.4, 0.8, 1});
    // The path starts at (0, 0) although the frame starts at (20, 20): path points are given from
    // the frame's corner, not in the parent's coordinates.
    Layer photo = shape(QStringLiteral("Photo"), QRectF(20, 20, 160, 160), PathData::rect(QRectF(0, 0, 160, 160)),
                        Color{0.9, 0.3, 0.2, 1});
    Layer group(LayerKind::group);
    group.name = QStringLiteral("Group");
    group.frame = QRectF(150, 150, 200, 200);
    group.children = LayerList{circle, photo};

    Layer backdrop = shape(QStringLiteral("Backdrop"), QRectF(20, 20, 100, 100), PathData::rect(QRectF(0, 0, 100, 100)),
                           Color{0.15, 0.15, 0.15, 1});
    Layer frame(LayerKind::group);
    frame.name = QStringLiteral("Frame");
    frame.isArtboard = true;
    frame.frame = QRectF(0, 0, 500, 500);
    frame.artboardBackground = Color{1, 1, 1, 1};
    frame.children = LayerList{backdrop, group};

    std::vector<Layer> top{frame};
    if (text) {
        Layer caption(LayerKind::text);
        caption.name = QStringLiteral("Caption");
        caption.frame = QRectF(600, 40, 220, 40);
        caption.text.edit().text = QStringLiteral("Caption");
        caption.text.edit().font = QStringLiteral("Helvetica");
        caption.text.edit().size = 24;
        top.push_back(caption);
    }
    Page page(QStringLiteral("Page 1"));
    page.setLayers(LayerList(top));
    return Document({page});
}

void resetLayoutPreferences()
{
    // Outside the test mode the user's own chat settings must stay as they are.
    if (!g_enabled)
        return;
    Preferences::shared().setFlag(Preferences::showChat, true);
    Preferences::shared().setFlag(Preferences::chatCollapsed, false);
}

std::optional<QString> privateRecoveryFolder(const QString& tempDir)
{
    const QString path = QDir(tempDir).filePath(QStringLiteral("QuillaneUITestRecovery"));
    const QByteArray native = QFile::encodeName(path);
    // A path that already exists is let through here and judged by the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat st {};
    // lstat: a symbolic link planted here by someone else must never be followed.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    // Runs after the link and owner checks, since chmod follows links. 0755 & 0077 is 0055, so
    // such a folder is tightened; 0700 gives 0 and is left alone.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return std::nullopt;
    return path;
}

} // namespace ql::TestFixture
