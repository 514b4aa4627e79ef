// Fake LAN peers for the discovery benchmarks, run inside the benchmark's network namespace.
//
//   fake_lan expected            prints the JSON array POST /discover must answer for `devices`
//   fake_lan hosts               prints the last octets of the devices' addresses, one a line
//   fake_lan devices SECONDS     serves 20 answering devices on 192.168.77.x
//   fake_lan silent SECONDS      accepts TCP on every probed port of every address, never answers
//
// `devices` and `silent` print READY once every socket listens, then serve until SIGTERM or
// SIGINT arrives or SECONDS have passed, whichever comes first, and print what they saw.
//
// `devices`: HTTP endpoints answer their one vendor path with the bodies the discovery tests
// use (any other path gets 404), adb endpoints answer the connect message with a CNXN or AUTH
// header. Every other address and port of the /24 refuses at once (RST), because the whole
// /24 is local to the namespace's loopback.
//
// `silent`: listens on 0.0.0.0 at every port the probes use, with a backlog that holds every
// connection of a full /24 run, and never accepts: the kernel completes each handshake and
// queues it, so a probe connects and sends its request, and then waits for an answer that
// never comes. On exit it prints how many connections each port queued.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* prefix = "192.168.77.";

struct Endpoint {
    unsigned short port;
    std::string path;  // empty for an adb endpoint
    std::string body;  // the HTTP body, or the 24-byte adb answer header
};

struct Device {
    int host;  // last octet
    std::string port, name, source;  // the result discovery must report
    std::vector<Endpoint> endpoints;
};

std::string adb_header(const char command[4], std::uint32_t magic) {
    std::string header(24, '\0');
    for (int i = 0; i < 4; ++i) header[i] = command[i];
    for (int i = 0; i < 4; ++i) header[20 + i] = static_cast<char>(magic >> (8 * i));
    return header;
}

std::vector<Device> devices() {
    const std::string roku = "/query/device-info";
    const std::string denon = "/goform/Deviceinfo.xml";
    const std::string yamaha = "/YamahaExtendedControl/v1/system/getDeviceInfo";
    const std::string zidoo = "/ZidooControlCenter/getModel";
    const std::string bluos = "/SyncStatus";
    // Hosts are spread over the /24 so that devices sit in the first, middle and last batches
    // of 12, and some hosts make a probe fall back to its second port.
    return {
        {1, "8060", "Lounge Roku", "ROKU",
         {{8060, roku, "<device-info><serial-number>YX1</serial-number><friendly-device-name>Lounge Roku</friendly-device-name></device-info>"}}},
        {12, "8080", "Cinema", "DENON",
         {{8080, denon, "<Device_Info><BrandCode>0</BrandCode><FriendlyName>Cinema</FriendlyName></Device_Info>"}}},
        {13, "80", "SR8015", "DENON",  // port 8080 refused, found on 80
         {{80, denon, "<Device_Info><BrandName>Marantz</BrandName><ModelName>SR8015</ModelName></Device_Info>"}}},
        {30, "80", "RX-A8A", "YAMAHA",
         {{80, yamaha, R"({"response_code":0,"device_id":"00A0DE","model_name":"RX-A8A"})"}}},
        {31, "50000", "RX-V6A", "YAMAHA",  // port 80 refused, found on 50000
         {{50000, yamaha, R"({"response_code":0,"device_id":"AB12","model_name":"RX-V6A"})"}}},
        {40, "8060", "Den Roku", "ROKU",
         {{8060, roku, "<device-info><serial-number>YX2</serial-number><user-device-name>Den Roku</user-device-name></device-info>"}}},
        {60, "9529", "Theatre", "ZIDOO",
         {{9529, zidoo, R"({"status":200,"model":"Z9X Pro","deviceName":"Theatre"})"}}},
        {70, "11000", "Kitchen", "BLUE-OS", {{11000, bluos, R"(<SyncStatus brand="Bluesound" name="Kitchen"/>)"}}},
        {80, "80", "Kaleidescape", "KALEIDESCAPE", {{80, "/", "<html><title>KALEIDESCAPE System</title></html>"}}},
        {90, "5555", "ADB device 192.168.77.90", "ADB-DEVICE", {{5555, "", adb_header("CNXN", 0xB1A7B1BC)}}},
        {99, "8080", "Study", "DENON",
         {{8080, denon, "<Device_Info><BrandCode>1</BrandCode><FriendlyName>Study</FriendlyName><ModelName>SR</ModelName></Device_Info>"}}},
        {120, "8060", "Ultra", "ROKU",
         {{8060, roku, "<device-info><serial-number>X1</serial-number><model-name>Ultra</model-name></device-info>"}}},
        {150, "50000", "RX-A4A", "YAMAHA",  // port 80 answers "busy", asked again on 50000
         {{80, yamaha, R"({"response_code":3,"device_id":"00A0DF","model_name":"RX-A4A"})"},
          {50000, yamaha, R"({"response_code":0,"device_id":"00A0DF","model_name":"RX-A4A"})"}}},
        {160, "5555", "ADB device 192.168.77.160", "ADB-DEVICE", {{5555, "", adb_header("AUTH", 0xB7ABAABE)}}},
        {180, "9529", "Z9X", "ZIDOO", {{9529, zidoo, R"({"status":"ok","model":" Z9X "})"}}},
        {200, "80", "AVR-X3800H", "DENON",
         {{80, denon, "<Device_Info><BrandName>Denon</BrandName><ModelName>AVR-X3800H</ModelName></Device_Info>"}}},
        {210, "11000", "Patio", "BLUE-OS",
         {{11000, bluos, R"(<SyncStatus brand="Bluesound" name="Patio" modelName="NODE"/>)"}}},
        {230, "80", "Kaleidescape", "KALEIDESCAPE", {{80, "/", "<title>Movie Server by Kaleidescape"}}},
        {253, "5555", "ADB device 192.168.77.253", "ADB-DEVICE", {{5555, "", adb_header("AUTH", 0xB7ABAABE)}}},
        {254, "8060", "Porch Roku", "ROKU",
         {{8060, roku, "<device-info><serial-number>YX4</serial-number><friendly-device-name>Porch Roku</friendly-device-name></device-info>"}}},
    };
}

// The answer of POST /discover: one device per address, so the order is by address alone.
std::string expected_json() {
    auto list = devices();
    std::ranges::sort(list, {}, &Device::host);
    std::string out = "[";
    for (const auto& d : list) {
        if (out.size() > 1) out += ",";
        out += R"({"ip":")" + std::string(prefix) + std::to_string(d.host) + R"(","port":")" + d.port +
               R"(","name":")" + d.name + R"(","source":")" + d.source + R"("})";
    }
    return out + "]";
}

int listen_on(const std::string& address, unsigned short port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, backlog) != 0) {
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::atomic<bool> stopping{false};

// Reads what the client sends until `done` says it is complete, for at most a second.
template <class Done>
std::string read_request(int fd, Done done) {
    std::string bytes;
    char buffer[2048];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done(bytes) && bytes.size() < 16384 && std::chrono::steady_clock::now() < until && readable(fd, 100)) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void answer(int fd, const Endpoint& endpoint) {
    std::string reply;
    if (endpoint.path.empty()) {
        read_request(fd, [](const std::string& b) { return b.size() >= 31; });  // the adb connect message
        reply = endpoint.body;
    } else {
        const auto request = read_request(fd, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
        const auto space = request.find(' ');
        const auto end = request.find(' ', space + 1);
        const bool hit = space != std::string::npos && end != std::string::npos &&
                         request.compare(space + 1, end - space - 1, endpoint.path) == 0;
        const std::string body = hit ? endpoint.body : "not found";
        reply = std::string(hit ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
    }
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

void serve(int listener, Endpoint endpoint, std::atomic<int>& connections) {
    while (!stopping) {
        if (!readable(listener, 100)) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections;
        answer(fd, endpoint);
        ::close(fd);
    }
}

// Waits for SIGTERM or SIGINT (blocked in every thread) or the end of the lifetime.
void wait_for_end(int seconds) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    timespec limit{seconds, 0};
    sigtimedwait(&set, nullptr, &limit);
}

int run_devices(int seconds) {
    std::vector<std::thread> threads;
    std::vector<int> listeners;
    std::atomic<int> connections{0};
    for (const auto& device : devices()) {
        for (const auto& endpoint : device.endpoints) {
            listeners.push_back(listen_on(prefix + std::to_string(device.host), endpoint.port, 64));
            threads.emplace_back(serve, listeners.back(), endpoint, std::ref(connections));
        }
    }
    std::printf("READY\n");
    std::fflush(stdout);
    wait_for_end(seconds);
    stopping = true;
    for (auto& thread : threads) thread.join();
    for (int fd : listeners) ::close(fd);
    std::printf("devices: %zu endpoints, %d connections answered\n", listeners.size(), connections.load());
    return 0;
}

int run_silent(int seconds) {
    const unsigned short ports[] = {80, 5555, 8060, 8080, 9529, 11000, 50000};
    std::vector<int> listeners;
    for (const auto port : ports) listeners.push_back(listen_on("0.0.0.0", port, 4096));
    std::printf("READY\n");
    std::fflush(stdout);
    wait_for_end(seconds);
    std::printf("silent: queued connections per port:");
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        tcp_info info{};
        socklen_t length = sizeof info;
        ::getsockopt(listeners[i], IPPROTO_TCP, TCP_INFO, &info, &length);
        std::printf(" %u:%u", ports[i], info.tcpi_unacked);  // a listener's accept-queue length
        ::close(listeners[i]);
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "expected") {
            std::printf("%s\n", expected_json().c_str());
            return 0;
        }
        if (mode == "hosts") {
            for (const auto& device : devices()) std::printf("%d\n", device.host);
            return 0;
        }
        if ((mode == "devices" || mode == "silent") && argc == 3) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigaddset(&set, SIGINT);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts
            const int seconds = std::stoi(argv[2]);
            return mode == "devices" ? run_devices(seconds) : run_silent(seconds);
        }
        std::fprintf(stderr, "usage: fake_lan expected | hosts | devices SECONDS | silent SECONDS\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_lan: %s\n", e.what());
        return 1;
    }
}
