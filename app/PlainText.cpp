/*
 * Readies outside text for Qt widgets that would read parts of it as mnemonics, placeholders or
 * markup. Three functions return an escaped copy for one kind of widget text each, while the two
 * dialogs switch their labels to plain text and block until answered. Button titles in a question
 * also pass through the menu escaping.
 */
#include "app/PlainText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace ql::PlainText {

QString menuTitle(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // In a menu item, Qt shows what follows a tab as the shortcut.
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

QString windowTitle(const QString& text)
{
    QString out = text;
    // Qt replaces a single "[*]" with the modified marker and shows a doubled one literally.
    out.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return out;
}

QString toolTip(const QString& text)
{
    if (text.isEmpty())
        return {};
    // Qt guesses whether a tooltip is markup; escaped text inside explicit markup is shown
    // exactly as typed.
    QString escaped = text.toHtmlEscaped();
    // Must follow the escaping, which would otherwise turn the tag into visible text.
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped + QStringLiteral("</p>");
}

namespace {

void makePlain(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // The informative text has its own label, made by setInformativeText, so both texts must be
    // set before this runs.
    for (QLabel* label : box.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

} // namespace

int ask(QWidget* parent, const QString& message, const QString& detail, const QStringList& buttons)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.setInformativeText(detail);
    QList<QAbstractButton*> made;
    for (int i = 0; i < buttons.size(); ++i) {
        const QString& title = buttons[i];
        // Roles go by exact title; an unlisted one accepts.
        const QMessageBox::ButtonRole role = title == QLatin1String("Cancel") || title == QLatin1String("Wait")
            ? QMessageBox::RejectRole
            : (title == QLatin1String("Don't Save") || title == QLatin1String("Quit Anyway") ? QMessageBox::DestructiveRole
                                                                                             : QMessageBox::AcceptRole);
        QPushButton* b = box.addButton(menuTitle(title), role);
        if (i == 0)
            box.setDefaultButton(b);
        made << b;
    }
    makePlain(box);
    box.exec();
    // Indexes follow the caller's order, not the platform's button layout.
    return int(made.indexOf(box.clickedButton()));
}

void alert(QWidget* parent, const QString& title, const QString& detail)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(title);
    box.setInformativeText(detail);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    makePlain(box);
    box.exec();
}

} // namespace ql::PlainText
