#pragma once

#include "discovery/discovery_request.hpp"
#include "discovery/discovery_result.hpp"
#include "discovery/discovery_source.hpp"
#include "discovery/scan_observer.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace orvessa::discovery {

// The mDNS method of a run, a coroutine on the run's executor.
using MdnsMethod = std::function<boost::asio::awaitable<std::vector<DiscoveryResult>>(NormalizedDiscoveryRequest)>;

// One discovery run: mDNS, SSDP and the per-host probes of every listed source that the request
// selects, all at the same time. Gives the mDNS results, then the SSDP results, then each
// source's probe results in the order in which the sources finish; not yet de-duplicated. A
// method that ends abnormally gives nothing; a source that ends abnormally stops the probe
// collection there and cancels the sources still running. `tv_mode` switches on the TV
// identification of SSDP descriptions. The observer, if any, is told when the run starts, when
// each method ends and how far the probes have come; it must outlive the run.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_sources(NormalizedDiscoveryRequest request,
                                                                  std::span<const DiscoverySource> sources,
                                                                  bool tv_mode, ScanObserver* observer = nullptr);

// The same with the given mDNS method in place of the process-wide querier.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan_sources(NormalizedDiscoveryRequest request,
                                                                  std::span<const DiscoverySource> sources,
                                                                  bool tv_mode, MdnsMethod mdns,
                                                                  ScanObserver* observer = nullptr);

// The run of a discovery request: every source, TV identification off, then `deduplicate`.
boost::asio::awaitable<std::vector<DiscoveryResult>> scan(NormalizedDiscoveryRequest request);

// The host addresses of a request: prefix + "." + n for n from `from` to `to`.
std::vector<std::string> host_list(const NormalizedDiscoveryRequest& request);

}  // namespace orvessa::discovery
