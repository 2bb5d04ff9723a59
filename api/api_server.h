// The monitoring server: a read-only HTTP API (libmicrohttpd, in a thread of its own) over the
// monitoring snapshot, with a sampler thread that takes the rate windows' samples and the GPUs'
// readings once a second. It only reads: no request can change what the miner does, and the
// miners never wait for it.
#pragma once

#include <string>

#include "api/api_settings.h"

// The server's limits: connections at once, seconds a connection may stay idle, and the memory
// of one connection, which bounds its request headers.
constexpr unsigned api_connection_limit = 512;
constexpr unsigned api_connection_timeout = 10;
constexpr size_t api_connection_memory = 32 * 1024;

// Starts the server as settings say (the snapshot must have been begun): resolves and binds the
// listen address, refuses an address that is not a loopback one without a token, and logs
// "API listening on http://HOST:PORT/" with the port bound. GPU readings come from the NVML
// library nvml (gpu_telemetry::nvml_library in the CUDA programs, a stand-in in tests, null for
// none). False, with the reason logged, when it cannot start.
bool api_server_start(const api_settings& settings, const char* nvml);

// Stops both threads and closes the socket; nothing when the server is not running.
void api_server_stop();

// Whether every address host resolves to is a loopback address (127.0.0.0/8, ::1); false when it
// does not resolve.
bool api_host_is_loopback(const std::string& host);
