#pragma once

#include "server/serving_workers.hpp"

#include <cstddef>
#include <memory>

namespace orvessa::server {

// Where the kernel spreads new connections over the listeners, it does so by a hash of their
// addresses, which leaves some workers with more connections than others; where one listener
// takes them all (the posix flavour), its worker would serve every one. A connection accepted by
// a worker that serves more than the least busy one is handed to that one, so that the workers
// stay within one connection of each other, as a round robin would leave them. Returns the worker that serves a
// connection worker `self` accepted.
std::size_t serving_worker(const Serving& workers, std::size_t self);

// Frees descriptors for worker `self`, which is out of them (or at the cap on connections), by
// closing up to `count` of the connections that have waited longest, whichever worker serves
// them. A worker's longest wait is known, its next ones are not: so the workers are asked one
// connection at a time, the one whose longest wait began first before the others, and again in
// the same order while more are needed; and none closes a connection that began to wait after
// the latest of the longest waits asked for, which also keeps a worker asked twice on an
// outdated hint from closing its newer ones. Worker `self` closes its share at once, the others
// on their own threads. Returns how many were asked for.
std::size_t free_descriptors(const std::shared_ptr<Serving>& workers, std::size_t self, std::size_t count);

}  // namespace orvessa::server
