// The public pages: the shared page frame PageHead (also used by the
// dashboard), the landing page, the health check and the two downloads
// streamed from the working directory.
#pragma once
#include <cstddef>

namespace orvalen {

struct Connection;

// The extra header line of every HTML page.
extern const char kHtmlContentType[];

extern const char kPageHead[];
extern const size_t kPageHeadBytes;
extern const char kLandingBody[];
extern const size_t kLandingBodyBytes;

void HandleLandingPage(Connection& c);
void HandleHealth(Connection& c);

// GET of "/OrvalenSetup.exe" or "/Orvalen.exe": opens the file named by the
// path without its "/" and queues the head; the loop streams the content.
// Returns false, with nothing queued, when the file cannot be opened.
[[nodiscard]] bool StartDownload(Connection& c, const char* path);

}  // namespace orvalen
