// The API server's settings, from the configuration file's members "api-listen" and
// "api-token"; without "api-listen" there is no server.
#pragma once

#include <string>

#include "api/listen_address.h"

struct api_settings {
    bool enabled = false;
    listen_address listen;
    std::string token;  // empty: none; never shown or logged
};

extern api_settings api_config;
