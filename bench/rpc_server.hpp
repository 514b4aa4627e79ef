#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvessa::bench {

// How the controller an RpcServer stands for takes its time: each call is answered `latency`
// after a worker took it up, and `workers` calls are worked on at once (0: as many as arrive);
// the others wait their turn in order of arrival.
struct RpcPace {
    std::chrono::microseconds latency{0};
    std::size_t workers = 0;
};

// A keep-alive JSON-RPC server on a thread of its own, standing in for a controller that
// answers at once, or after a latency per call with a number of workers (RpcPace). The model
// behind it does not change during a run, so every request body has one answer: `answer` is
// asked once per distinct body, and from then on the finished response (status line, headers
// and body) is looked up and sent in one write with TCP_NODELAY, as a well-behaved server sends
// it. The round trips are thus not stretched by delayed acknowledgements, and the server's share
// of each round trip is as small as it can be, the same for every client.
class RpcServer {
public:
    using Answer = std::function<std::string(const std::string& request_body)>;

    using Pace = RpcPace;

    // Listens on `address`:`port` of the calling thread's network namespace.
    RpcServer(Answer answer, const std::string& address, unsigned short port, Pace pace = {});
    ~RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // While on, the body of every request is kept, in order of arrival; turning it on forgets
    // the bodies kept before.
    void record(bool on);
    std::vector<std::string> recorded() const;
    // The size of the largest answer body sent so far.
    std::size_t largest_answer() const;

private:
    struct Io;
    std::unique_ptr<Io> io_;
};

}  // namespace orvessa::bench
