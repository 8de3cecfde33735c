/*
 * Holds the one shell of the process without owning it; `uninstall` leaves a different shell in
 * place.
 */
#include "store/Shell.h"

namespace ql {

namespace {
Shell* g_shell = nullptr;
}

Shell* Shell::shared()
{
    return g_shell;
}

void Shell::install(Shell* shell)
{
    g_shell = shell;
}

void Shell::uninstall(Shell* shell)
{
    if (g_shell == shell)
        g_shell = nullptr;
}

} // namespace ql
