#pragma once

// The SVG test suite's references were drawn with the suite's own fonts, its generic families
// ("serif", "cursive", …) standing for some of them. A process that draws the suite to set beside
// those references asks the font matching for the same: call before the application object is
// made, with the suite's fonts folder.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace ql::bench {

inline void useSuiteFonts(const QString& fontsDir)
{
    if (!qEnvironmentVariableIsEmpty("FONTCONFIG_FILE") || !QDir(fontsDir).exists())
        return;
    static QTemporaryDir folder;
    if (!folder.isValid())
        return;
    // Before the system's rules, so the suite's faces come first for each generic family.
    const QString config = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        "<dir>%1</dir>\n"
        "<alias><family>serif</family><prefer><family>Noto Serif</family></prefer></alias>\n"
        "<alias><family>sans-serif</family><prefer><family>Noto Sans</family></prefer></alias>\n"
        "<alias><family>monospace</family><prefer><family>Noto Mono</family></prefer></alias>\n"
        "<alias><family>cursive</family><prefer><family>Yellowtail</family></prefer></alias>\n"
        "<alias><family>fantasy</family><prefer><family>Sedgwick Ave Display</family></prefer></alias>\n"
        "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n")
                               .arg(QDir(fontsDir).absolutePath().toHtmlEscaped());
    QFile file(folder.filePath(QStringLiteral("fonts.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return;
    file.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(file.fileName()));
}

} // namespace ql::bench
