/*
 * Wraps a finished document and its pictures as an import, and reads an import's source back into
 * one whole document.
 */
#include "core/import/ImportResult.h"

namespace ql {

Document Imported::document() const
{
    Document out;
    if (!source)
        return out;
    const int count = source->pageCount();
    out.pages.reserve(size_t(count));
    // A page the source cannot give is replaced by a new one bearing its listed name, so page
    // count and order hold.
    for (int i = 0; i < count; ++i)
        out.pages.push_back(source->page(i).value_or(Page(source->pageRefs()[size_t(i)].name)));
    out.coverPage = source->coverPage();
    return out;
}

Imported Imported::inMemory(DocumentFormat format, const Document& document, DocumentSource::Images images,
                            QStringList notes, QString origin, const FontService& fonts)
{
    Imported out;
    out.source = DocumentSource::eager(document, std::move(images));
    out.format = format;
    out.notes = std::move(notes);
    out.origin = std::move(origin);
    for (const Page& page : document.pages)
        collectMissingFonts(page, fonts, out.missingFonts);
    return out;
}

} // namespace ql
