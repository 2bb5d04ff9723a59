// The Stratum URL schemes: "stratum+tcp://" for a plain TCP connection, "stratum+ssl://" and
// "stratum+tls://" (two names pools use for the same thing) for one inside TLS. Schemes are
// compared without regard to case, as every scheme the program takes.
#pragma once

enum class stratum_transport { none, plain, tls };

// The transport url's scheme asks for; none when url is no Stratum URL (or null).
stratum_transport stratum_url_transport(const char* url);

// The length of url's scheme with its "://" when it is a Stratum scheme, otherwise 0.
unsigned stratum_scheme_length(const char* url);
