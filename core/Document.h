#pragma once

#include "core/Page.h"

#include <vector>

namespace ql {

// A whole document as plain values: its pages in order and the page whose picture a saved
// file carries.
struct Document {
    std::vector<Page> pages;
    int coverPage = 0;

    Document() = default;
    explicit Document(std::vector<Page> p, int cover = 0) : pages(std::move(p)), coverPage(cover) {}
};

} // namespace ql
