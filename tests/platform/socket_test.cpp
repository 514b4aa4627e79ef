#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvessa::platform {
namespace {

TEST(OpenSocket, ClosesOnExecAndBlocksOnlyWhenAsked) {
    for (const bool non_blocking : {false, true}) {
        SCOPED_TRACE(non_blocking ? "non-blocking" : "blocking");
        const int socket = open_socket(AF_INET, SOCK_DGRAM, 0, non_blocking);
        ASSERT_GE(socket, 0) << std::strerror(errno);
        EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ((::fcntl(socket, F_GETFL) & O_NONBLOCK) != 0, non_blocking);
        int type = 0;
        socklen_t length = sizeof type;
        ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length), 0);
        EXPECT_EQ(type, SOCK_DGRAM);
        ::close(socket);
    }
}

TEST(OpenSocket, AFailureReportsItsErrorAndKeepsNoDescriptor) {
    const int before = ::dup(0);
    ASSERT_GE(before, 0);
    ::close(before);
    errno = 0;
    // A datagram socket with the TCP protocol cannot be made.
    EXPECT_EQ(open_socket(AF_INET, SOCK_DGRAM, IPPROTO_TCP, true), -1);
    EXPECT_NE(errno, 0);
    const int after = ::dup(0);
    EXPECT_EQ(after, before) << "a descriptor stayed open";
    ::close(after);
}

}  // namespace
}  // namespace orvessa::platform
