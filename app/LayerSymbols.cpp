#include "app/LayerSymbols.h"

#include "inspector/SectionParts.h"

#include <QHash>

namespace ql {

QIcon LayerSymbols::icon(const QString& name, const QColor& tint)
{
    // One set of symbols for the whole window: the properties panel draws them.
    static QHash<QString, QIcon> cache;
    const QString key = name + QLatin1Char('/') + tint.name(QColor::HexArgb);
    auto it = cache.constFind(key);
    if (it != cache.cend())
        return it.value();
    const QIcon icon = parts::symbol(name, tint, 14);
    cache.insert(key, icon);
    return icon;
}

} // namespace ql
