#include "StoreCases.h"

#include <functional>

using namespace ql;
using namespace ql::test;

namespace {

// While the shown page loads, the store still holds the page shown before: no command may
// write it, and each tells its caller that nothing was committed.
struct GuardCase {
    const char* name;
    std::function<bool(DocumentStore&)> command;
};

void PrintTo(const GuardCase& c, std::ostream* os)
{
    *os << c.name;
}

class StylesWhilePageLoads : public StoreTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(StylesWhilePageLoads, CommandsCommitNothing)
{
    store.setIsPageLoading(true);
    expectNoCommit(store, [&] { return GetParam().command(store); });
    EXPECT_EQ(store.status(), QStringLiteral("Wait until the page has loaded"));
}

const VectorPath kLine = polyline({{0, 0}, {10, 10}}, false);

INSTANTIATE_TEST_SUITE_P(
    Guard, StylesWhilePageLoads,
    ::testing::Values(
        GuardCase{"addPage", [](DocumentStore& s) { return s.addPage(); }},
        GuardCase{"duplicatePage", [](DocumentStore& s) { return s.duplicatePage(); }},
        GuardCase{"deletePage", [](DocumentStore& s) { return s.deletePage(1); }},
        GuardCase{"movePage", [](DocumentStore& s) { return s.movePage(0, 1); }},
        GuardCase{"renamePage", [](DocumentStore& s) { return s.renamePage(0, QStringLiteral("X")); }},
        GuardCase{"setFillColor", [](DocumentStore& s) { return s.setFillColor("a1", 0, Color::white()); }},
        GuardCase{"addBorder", [](DocumentStore& s) { return s.addBorder("a1"); }},
        GuardCase{"setCornerRadius", [](DocumentStore& s) { return s.setCornerRadius(3, "a1", {}); }},
        GuardCase{"placeShape",
                  [](DocumentStore& s) { return s.placeShape(DocumentStore::Tool::rect, QRectF(0, 0, 5, 5)).has_value(); }},
        GuardCase{"commitDrawnPath", [](DocumentStore& s) { return s.commitDrawnPath(kLine); }},
        GuardCase{"commitEditedPath", [](DocumentStore& s) { return s.commitEditedPath(kLine, "a1", "Move Point"); }},
        GuardCase{"splitEditedPath", [](DocumentStore& s) { return s.splitEditedPath(kLine, kLine, "a1"); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
