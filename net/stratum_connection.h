// The Stratum connection and its line transport: opening the TCP connection through libcurl (so
// that proxies work) and then using its raw socket, sending and receiving one JSON text per
// line, and the two requests that open a session, mining.subscribe and mining.authorize.
// A stratum+ssl:// or stratum+tls:// URL opens the connection inside TLS: libcurl makes the
// handshake and checks the pool's certificate, and every byte then goes through
// curl_easy_send and curl_easy_recv, the raw socket serving only the readiness waits.
//
// The stratum thread drives all of it; the workio thread only sends share submissions with
// stratum_send_line. socket is -1 whenever there is no connection, so a send on a dropped
// connection fails instead of writing to whatever file took the old descriptor number.
#pragma once

#include <jansson.h>

#include "net/stratum_context.h"

// Opens a connection to url ("stratum+tcp://host:port", or stratum+ssl or stratum+tls for TLS;
// replaces context->url unless url is that very text), through opt.proxy when one is set. Any
// earlier connection is released first, its jobs are voided (under pool_switch_lock, then
// work_lock), and the line buffer is emptied (allocated with 2048 bytes the first time). Inside TLS the pool's certificate must be trusted (the system's CA
// store, or opt.cert as CA file) and name the host. Returns false when the connection cannot be
// made, logged with libcurl's reason as "Stratum TLS: certificate of HOST not trusted: ...",
// "Stratum TLS: handshake with HOST failed (is it a TLS port?): ..." or "Stratum connection
// failed: ..." for everything else.
bool stratum_open_connection(stratum_context* context, const char* url);

// Closes the connection (when there is one) and empties the line buffer, under socket_lock.
void stratum_drop_connection(stratum_context* context);

// Sends text plus a newline on the context's socket under socket_lock (with protocol-dump on,
// logs "> text" first, its controls made visible as for the pool's text). The text's terminator is overwritten by the newline, so the caller
// releases or rebuilds the text afterwards. Returns false when the line could not be sent
// whole (also when there is no connection).
bool stratum_send_line(stratum_context* context, char* text);

// The next line from the connection without its newline, malloc'ed for the caller; null when
// nothing readable came within 60 seconds ("stratum_recv_line timed out"), the peer closed or
// the receive failed ("stratum_recv_line failed"), or the line grew longer than
// limits.line_bytes ("Stratum line longer than N bytes without a newline: dropping the
// connection"; the caller drops it, and the line buffer is given back). Empty lines are
// skipped, and so is a line holding a zero byte (logged). Pauses within a line are waited out;
// a line that is still incomplete 60 seconds after the call began is returned as it stands.
// With protocol-dump on, logs "< line". Stratum thread only; takes no lock (inside TLS, each
// receive takes socket_lock briefly).
char* stratum_recv_line(stratum_context* context);

// True when a line may be read without waiting longer than seconds: at once when received
// bytes are still buffered, otherwise when the socket becomes readable in time.
bool stratum_line_ready(stratum_context* context, int seconds);

// mining.subscribe: stores the session id (when the reply names one), extranonce1 and the
// extranonce2 size, sets pending_difficulty to 1.0 and voids every live job, under work_lock. A first attempt that
// got an answer but failed is retried once at once with empty parameters. An answer whose
// extranonces do not fit the 8-byte nonce field counts as a failed attempt.
bool stratum_subscribe(stratum_context* context);

// Handles a line when it is a server call the handler accepted (stratum_dispatch_call, of the
// methods above this transport); false for every other line.
using stratum_call_handler = bool (*)(stratum_context* context, const char* line);

// mining.authorize with user and password. Server calls that arrive before the reply are
// handled by handle_call; the first other line is the reply. True unless the send
// or receive failed, the reply did not decode, the pool refused ("Stratum authentication
// failed") or gave no reply within limits.log_in_seconds, however many calls it made meanwhile
// ("Stratum authentication timed out: ..."). The protocol dump shows the password masked.
bool stratum_log_in(stratum_context* context, const char* user, const char* password,
                    stratum_call_handler handle_call);

// Socket helpers.
// Sends text plus a newline (text's terminator is overwritten): false at once, nothing sent, when
// the socket is not writable at that instant. A line begun is finished, waiting for the socket
// for up to 10 seconds; one that cannot be (the time is up: "Stratum: a line could not be sent
// in 10 seconds, dropping the connection"; or a send failed) shuts the socket down, so that the
// receive fails and the stratum thread reconnects, and gives false.
bool send_whole_line(int socket, char* text);
// True when socket became readable within seconds; false at once for no socket (-1).
bool wait_readable(int socket, int seconds);

// The session id of the mining.notify subscription in a subscribe reply's "result": element 0
// must be an array of [method, id] pairs; the id of the first pair whose method is
// "mining.notify" (ignoring case). Null when there is none; points into result.
const char* find_notify_session_id(json_t* result);
