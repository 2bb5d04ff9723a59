#include "api/dashboard_page.h"

// A plain page until the dashboard itself is built in.
const std::string& dashboard_page()
{
    static const std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>tollard</title></head>\n"
        "<body><h1>tollard</h1><p>See <a href=\"/api/summary\">/api/summary</a> and "
        "<a href=\"/metrics\">/metrics</a>.</p></body></html>\n";
    return page;
}
