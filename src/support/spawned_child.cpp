#include "support/spawned_child.hpp"

#include "platform/child_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>
#include <vector>

namespace orvessa::support {
namespace {

// Both ends close on exec (platform::open_pipe); the child gets its end only through the dup2 of
// the file actions.
// Both block: the child writes as usual, and the reactor that reads the bridge's end makes
// that end non-blocking itself before its first read.
struct Pipe {
    platform::UniqueFd read_end;
    platform::UniqueFd write_end;
};

std::expected<Pipe, std::error_code> open_pipe() {
    auto ends = platform::open_pipe();
    if (!ends) return std::unexpected(ends.error());
    return Pipe{platform::UniqueFd((*ends)[0]), platform::UniqueFd((*ends)[1])};
}

struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};

// Null-terminated array of C strings that point into `storage`.
std::vector<char*> c_strings(std::vector<std::string>& storage) {
    std::vector<char*> pointers;
    pointers.reserve(storage.size() + 1);
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

SpawnedChild::SpawnedChild(pid_t pid, int stdout_fd, int stderr_fd) noexcept
    : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}

SpawnedChild::SpawnedChild(SpawnedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::move(other.stdout_fd_)),
      stderr_fd_(std::move(other.stderr_fd_)),
      exit_(std::move(other.exit_)) {}

SpawnedChild::~SpawnedChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap();
    }
}

int SpawnedChild::take_stdout_fd() noexcept { return stdout_fd_.release(); }
int SpawnedChild::take_stderr_fd() noexcept { return stderr_fd_.release(); }

bool SpawnedChild::reap() noexcept {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    pid_ = -1;
    return result > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::expected<SpawnedChild, std::error_code> spawn_child(const boost::asio::any_io_executor& executor,
                                                         const ChildCommand& command) {
    auto out = open_pipe();
    if (!out) return std::unexpected(std::move(out.error()));
    auto err = open_pipe();
    if (!err) return std::unexpected(std::move(err.error()));

    // The dup2 actions come before stdin is opened, so that a pipe end that happens to sit
    // on descriptor 0 (a bridge started with stdin closed) is copied before it is replaced.
    FileActions actions;
    posix_spawn_file_actions_adddup2(&actions.value, out->write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.value, err->write_end.get(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The bridge ignores SIGPIPE; the child starts with every disposition at its default.
    SpawnAttributes attributes;
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes.value, &all);
    posix_spawnattr_setsigmask(&attributes.value, &none);
    posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_storage;
    argv_storage.reserve(command.args.size() + 1);
    argv_storage.push_back(command.program.string());
    argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_storage;
    env_storage.reserve(command.env.size());
    for (const auto& [name, value] : command.env) env_storage.push_back(name + "=" + value);
    auto argv = c_strings(argv_storage);
    auto envp = c_strings(env_storage);

    // No socket, pipe or file of the bridge reaches the child, even one opened without
    // O_CLOEXEC by a library, and so none reaches an adb server that the child may start.
    const auto pid = platform::spawn_process(command.program.c_str(), actions.value, attributes.value,
                                             argv.data(), envp.data());
    if (!pid) return std::unexpected(pid.error());

    // From here on the child is owned: a failure below kills and reaps it.
    SpawnedChild child(*pid, out->read_end.release(), err->read_end.release());
    auto exit = platform::ChildExit::open(executor, *pid);
    if (!exit) return std::unexpected(exit.error());
    child.exit_.emplace(std::move(*exit));
    return child;
}

void drain_buffered(int fd, std::string& into) {
    int buffered = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &buffered) != 0) return;
    std::array<char, 65536> chunk;
    while (buffered > 0) {
        const auto wanted = std::min<std::size_t>(static_cast<std::size_t>(buffered), chunk.size());
        const ssize_t n = ::read(fd, chunk.data(), wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        into.append(chunk.data(), static_cast<std::size_t>(n));
        buffered -= static_cast<int>(n);
    }
}

}  // namespace orvessa::support
