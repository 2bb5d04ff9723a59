#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "api/api_server.h"
#include "base/snapshot.h"

namespace {

// One request over a fresh loopback connection; the whole answer, headers included.
std::string request(uint16_t port, const std::string& text)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, text.data(), text.size(), 0) == ssize_t(text.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(n));
    }
    close(fd);
    return answer;
}

uint16_t free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

TEST(ApiServer, RefusesTheNetworkWithoutAToken)
{
    snapshot_begin(1);
    api_settings settings;
    settings.enabled = true;
    settings.listen = {"0.0.0.0", false, 0};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(api_server_start(settings, nullptr));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("API: listening on 0.0.0.0:0 needs an api-token"), std::string::npos) << log;
}

TEST(ApiServer, AnswersWhileMinersCountAndStops)
{
    snapshot_begin(2);
    api_settings settings;
    settings.enabled = true;
    const uint16_t port = free_port();
    settings.listen = {"127.0.0.1", false, port};
    settings.token = "t0ken";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(api_server_start(settings, nullptr));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("API listening on http://127.0.0.1:" + std::to_string(port) + "/"), std::string::npos) << log;
    snapshot_count_hashes(1, 12345, 0);

    const std::string summary = request(port, "GET /api/summary HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t0ken\r\n"
                                              "Connection: close\r\n\r\n");
    EXPECT_EQ(summary.rfind("HTTP/1.1 200", 0), 0u) << summary;
    EXPECT_NE(summary.find("\"hashes\":12345"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Content-Type: application/json"), std::string::npos) << summary;
    const std::string refused = request(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t0ke\r\n"
                                              "Connection: close\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
    EXPECT_EQ(refused.find("t0ken"), std::string::npos);
    const std::string page = request(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;  // the page itself needs no token
    const std::string body = request(port, "GET /api/summary HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t0ken\r\n"
                                           "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
    EXPECT_EQ(body.rfind("HTTP/1.1 413", 0), 0u) << body;

    api_server_stop();
    EXPECT_EQ(request(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    api_server_stop();  // a second stop does nothing
}

TEST(ApiServer, GpuReadingsFromTheDriversLibrary)
{
    snapshot_begin(1);
    api_settings settings;
    settings.enabled = true;
    const uint16_t port = free_port();
    settings.listen = {"127.0.0.1", false, port};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(api_server_start(settings, TOLLARD_NVML_STAND_IN));
    testing::internal::GetCapturedStderr();
    const std::string get = "HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const std::string summary = request(port, "GET /api/summary " + get);
    EXPECT_NE(summary.find("\"gpus\":[{\"index\":0,\"name\":\"Stand-in GPU \\\"Zero\\\"\",\"bus_id\":\"00000000:01:00.0\","
                           "\"temperature_c\":61.0,\"fan\":0.4"),
              std::string::npos)
        << summary;
    const std::string metrics = request(port, "GET /metrics " + get);
    EXPECT_NE(metrics.find("\ntollard_gpu_temperature_celsius{gpu=\"1\",bus_id=\"00000000:02:00.0\"} 72\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("\ntollard_gpu_power_watts{gpu=\"1\",bus_id=\"00000000:02:00.0\"} 215.5\n"), std::string::npos);
    api_server_stop();
}
