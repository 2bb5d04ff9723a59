#include "api/api_server.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <strings.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "api/bearer_token.h"
#include "api/dashboard_page.h"
#include "api/metrics_text.h"
#include "api/summary_json.h"
#include "base/log.h"
#include "base/state.h"
#include "gpu/devices.h"

#ifndef TOLLARD_VERSION
#define TOLLARD_VERSION "unknown"
#endif

namespace {

struct server_state {
    std::string token;
    std::string host;  // as api-listen gives it
    std::vector<device_description> descriptions;
    std::unique_ptr<gpu_telemetry> telemetry;
    rate_sampler rates;
    std::mutex gpu_lock;
    std::optional<std::vector<gpu_reading>> gpus;  // the sampler's last readings

    std::mutex stop_lock;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::thread sampler;
    MHD_Daemon* daemon = nullptr;
    int listen_socket = -1;
};

server_state* server = nullptr;

void take_sample(server_state* s)
{
    s->rates.sample(snapshot_clock(), time(nullptr), snapshot_read());
    if (!s->telemetry) return;
    std::vector<gpu_reading> readings = s->telemetry->read();
    std::lock_guard<std::mutex> hold(s->gpu_lock);
    s->gpus = std::move(readings);
}

void run_sampler(server_state* s)
{
    pthread_setname_np(pthread_self(), "api sampler");
    std::unique_lock<std::mutex> hold(s->stop_lock);
    while (!s->stopping) {
        hold.unlock();
        take_sample(s);
        hold.lock();
        s->stop_signal.wait_for(hold, std::chrono::seconds(1), [s] { return s->stopping; });
    }
}

api_view current_view(server_state* s)
{
    api_view view;
    view.version = TOLLARD_VERSION;
    view.snapshot = snapshot_read();
    view.pools = pool_list_snapshot();
    view.now = snapshot_clock();
    view.total = s->rates.total();
    for (size_t i = 0; i < view.snapshot.devices.size(); i++) view.device_rates.push_back(s->rates.device(i));
    view.descriptions = s->descriptions;
    std::lock_guard<std::mutex> hold(s->gpu_lock);
    view.gpus = s->gpus;
    return view;
}

MHD_Result send(MHD_Connection* connection, unsigned status, const std::string& body, const char* type)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // The page may run only its own style and script, load nothing from elsewhere, and no other
    // site may frame it (frame-ancestors holds only as a header, not in the page's meta tag).
    MHD_add_response_header(response, "Content-Security-Policy", dashboard_csp().c_str());
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, "Allow", "GET, HEAD");
    if (status == MHD_HTTP_UNAUTHORIZED) MHD_add_response_header(response, "WWW-Authenticate", "Bearer realm=\"tollard\"");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result send_error(MHD_Connection* connection, unsigned status, const char* text)
{
    return send(connection, status, std::string(text) + "\n", "text/plain; charset=utf-8");
}

// A request that announces a body: the API takes none.
bool has_body(MHD_Connection* connection)
{
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    const char* chunked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding");
    return chunked || (length && strcmp(length, "0") != 0);
}

// Without a token, only a loopback address is served; a web page elsewhere could still reach it
// through the user's browser under a name of its own that it points at 127.0.0.1 (DNS
// rebinding). Such a request names that host: only an address, "localhost" or the configured
// host are served.
bool host_is_served(const server_state* s, const char* header)
{
    if (!header) return true;  // HTTP/1.0 without a Host: no browser sends that
    std::string host = header;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? "" : host.substr(1, close - 1);
        in6_addr v6;
        return inet_pton(AF_INET6, host.c_str(), &v6) == 1;
    }
    host = host.substr(0, host.find(':'));
    in_addr v4;
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || strcasecmp(host.c_str(), "localhost") == 0 ||
           strcasecmp(host.c_str(), s->host.c_str()) == 0;
}

MHD_Result answer(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* upload_size, void**)
{
    auto* s = static_cast<server_state*>(context);
    if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0)
        return send_error(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD");
    if (*upload_size != 0 || has_body(connection))
        return send_error(connection, 413, "no request body is taken");
    if (s->token.empty() && !host_is_served(s, MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host")))
        return send_error(connection, MHD_HTTP_FORBIDDEN, "this host name is not served");
    const std::string path = url;
    if (path == "/") return send(connection, MHD_HTTP_OK, dashboard_page(), "text/html; charset=utf-8");
    const bool known = path == "/api/summary" || path == "/api/history" || path == "/metrics";
    if (!known) return send_error(connection, MHD_HTTP_NOT_FOUND, "not found");
    if (!s->token.empty()) {
        const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
        if (!bearer_token_matches(authorization, s->token))
            return send_error(connection, MHD_HTTP_UNAUTHORIZED, "a bearer token is needed");
    }
    if (path == "/api/history")
        return send(connection, MHD_HTTP_OK, render_history(s->rates.history()), "application/json");
    const api_view view = current_view(s);
    if (path == "/metrics") return send(connection, MHD_HTTP_OK, render_metrics(view), metrics_content_type);
    return send(connection, MHD_HTTP_OK, render_summary(view), "application/json");
}

bool is_loopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

struct resolved {
    addrinfo* list = nullptr;
    ~resolved() { if (list) freeaddrinfo(list); }
};

bool resolve(const std::string& host, uint16_t port, resolved* out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    return getaddrinfo(host.c_str(), service.c_str(), &hints, &out->list) == 0 && out->list;
}

// A listening socket on the first address that binds; -1 when none does. *bound gets its port.
int listen_on(const addrinfo* list, sockaddr_storage* bound)
{
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        socklen_t size = sizeof *bound;
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 64) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(bound), &size) == 0)
            return fd;
        close(fd);
    }
    return -1;
}

uint16_t port_of(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::vector<device_description> describe_devices(size_t count)
{
    std::vector<device_description> list(count);
    for (size_t i = 0; i < count; i++) gpu_device_identity(int(i), &list[i].name, &list[i].bus_id);
    return list;
}

MHD_Daemon* start_daemon(server_state* s, int family)
{
    unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    return MHD_start_daemon(flags, 0, nullptr, nullptr, answer, s, MHD_OPTION_LISTEN_SOCKET, s->listen_socket,
                            MHD_OPTION_CONNECTION_LIMIT, api_connection_limit, MHD_OPTION_CONNECTION_TIMEOUT,
                            api_connection_timeout, MHD_OPTION_CONNECTION_MEMORY_LIMIT, api_connection_memory,
                            MHD_OPTION_END);
}

}  // namespace

bool api_host_is_loopback(const std::string& host)
{
    resolved addresses;
    if (!resolve(host, 0, &addresses)) return false;
    for (const addrinfo* a = addresses.list; a; a = a->ai_next)
        if (!is_loopback(a->ai_addr)) return false;
    return true;
}

bool api_server_start(const api_settings& settings, const char* nvml)
{
    const listen_address& where = settings.listen;
    const std::string shown = listen_address_text(where.host, where.ipv6, where.port);
    // An API open to the network without authentication would show every rig's state to
    // anyone who finds it.
    if (settings.token.empty() && !api_host_is_loopback(where.host)) {
        log_message(LOG_ERR, "API: listening on %s needs an api-token: it is not a loopback address", shown.c_str());
        return false;
    }
    resolved addresses;
    if (!resolve(where.host, where.port, &addresses)) {
        log_message(LOG_ERR, "API: cannot resolve %s", shown.c_str());
        return false;
    }
    auto s = std::make_unique<server_state>();
    sockaddr_storage bound{};
    s->listen_socket = listen_on(addresses.list, &bound);
    if (s->listen_socket < 0) {
        log_message(LOG_ERR, "API: cannot listen on %s: %s", shown.c_str(), strerror(errno));
        return false;
    }
    s->token = settings.token;
    s->host = where.host;
    s->descriptions = describe_devices(snapshot_read().devices.size());
    if (nvml) s->telemetry = gpu_telemetry::open(nvml, opt.debug);
    take_sample(s.get());
    s->daemon = start_daemon(s.get(), bound.ss_family);
    if (!s->daemon) {
        log_message(LOG_ERR, "API: the HTTP server did not start");
        close(s->listen_socket);
        return false;
    }
    s->sampler = std::thread(run_sampler, s.get());
    log_message(LOG_INFO, "API listening on http://%s/",
                listen_address_text(where.host, where.ipv6, port_of(bound)).c_str());
    server = s.release();
    return true;
}

void api_server_stop()
{
    if (!server) return;
    {
        std::lock_guard<std::mutex> hold(server->stop_lock);
        server->stopping = true;
    }
    server->stop_signal.notify_all();
    server->sampler.join();
    MHD_stop_daemon(server->daemon);
    close(server->listen_socket);
    delete server;
    server = nullptr;
}
