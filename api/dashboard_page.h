// The dashboard page served at "/": one self-contained HTML document.
#pragma once

#include <string>

const std::string& dashboard_page();
