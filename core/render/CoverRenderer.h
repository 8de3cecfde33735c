#pragma once

namespace ql {

// Makes saved document files carry the page as the renderer draws it, instead of the file
// format's outline stand-in. The application calls it once at start-up, before any document
// is saved; tests that look at cover pictures call it themselves. Calling it again is harmless.
void installCoverRenderer();

} // namespace ql
