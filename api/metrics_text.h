// The Prometheus answer of /metrics: the text exposition format, version 0.0.4, with HELP and
// TYPE for every family.
#pragma once

#include <string>

#include "api/api_view.h"

// The content type that goes with it.
extern const char metrics_content_type[];

std::string render_metrics(const api_view& view);

// value as a label value: backslash, double quote and line feed escaped.
std::string metrics_label_value(const std::string& value);
