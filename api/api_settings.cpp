#include "api/api_settings.h"

api_settings api_config;
