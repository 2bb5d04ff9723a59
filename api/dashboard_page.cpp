#include "api/dashboard_page.h"

#include <cstddef>

// Made at build time from api/dashboard.html (cmake/embed_page.cmake).
extern const unsigned char tollard_dashboard_html[];
extern const std::size_t tollard_dashboard_html_size;
extern const char tollard_dashboard_csp[];

const std::string& dashboard_page()
{
    static const std::string page(reinterpret_cast<const char*>(tollard_dashboard_html), tollard_dashboard_html_size);
    return page;
}

const std::string& dashboard_csp()
{
    static const std::string policy(tollard_dashboard_csp);
    return policy;
}
