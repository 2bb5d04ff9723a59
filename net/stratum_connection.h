// The Stratum connection and its line transport.
#pragma once

#include "net/stratum_context.h"

// Sends text plus a newline on the context's socket under socket_lock (with protocol-dump on,
// logs "> text" first). The text's terminator is overwritten by the newline, so the caller
// releases or rebuilds the text afterwards. Returns false when the line could not be sent
// whole (also when there is no connection).
bool stratum_send_line(stratum_context* context, char* text);
