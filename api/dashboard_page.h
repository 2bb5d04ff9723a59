// The dashboard page that the API server serves at "/": one self-contained HTML document
// (api/dashboard.html, with its style and script inline), built into the program.
#pragma once

#include <string>

// The page, as served (text/html; charset=utf-8). The same object on every call.
const std::string& dashboard_page();

// The Content-Security-Policy header to send with the page: it admits the page's own inline
// style and script (by their SHA-256) and requests to its own origin, nothing else, and
// forbids framing. The page carries the same policy in a meta tag, less frame-ancestors.
const std::string& dashboard_csp();
