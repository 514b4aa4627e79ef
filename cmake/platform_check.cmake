# The platform rule: only src/platform/ speaks to the operating system beyond POSIX. Everything
# else of src/ includes no Linux-only header and makes no Linux-only call, so that the posix
# flavour (ORVESSA_PLATFORM=posix, the build for macOS) is all that a port has to implement.
#
# Included by the build, this file adds the step orvessa_platform_check, which the platform
# module and so every module waits for; it runs again whenever a source of src/ changes. Run as
# a script (cmake -DORVESSA_ROOT=<tree> [-DSTAMP=<file>] -P cmake/platform_check.cmake), it reads
# every .cpp and .hpp of src/ outside src/platform/ and fails, naming file:line and the rule, on
# a line whose code (comments are not read) matches one of the rules below.

# The rules: a name and a regular expression (CMake's) each.
set(ORVESSA_PLATFORM_RULES
  "a Linux-only header"
  "#[ \t]*include[ \t]*<(linux/|asm/|netpacket/|gnu/|sys/(syscall|epoll|prctl|inotify|signalfd|eventfd|timerfd|sysinfo|sendfile|vfs|fanotify|personality|auxv|sysmacros)\\.h|mntent\\.h|malloc\\.h|pty\\.h)"
  "a raw system call (syscall, SYS_*)"
  "(^|[^A-Za-z0-9_])(syscall[ \t]*\\(|SYS_[A-Za-z])"
  "process descriptors (pidfd_*)"
  "pidfd_(open|send_signal|getfd)"
  "a non-portable extension call (*_np)"
  "[A-Za-z0-9]_np[ \t]*\\("
  "a Linux-only descriptor call (pipe2, accept4, dup3, close_range, memfd_create, execvpe)"
  "(^|[^A-Za-z0-9_])(pipe2|accept4|dup3|close_range|memfd_create|execvpe)[ \t]*\\("
  "Linux-only descriptor and socket flags (SOCK_CLOEXEC, SOCK_NONBLOCK, MSG_NOSIGNAL)"
  "SOCK_CLOEXEC|SOCK_NONBLOCK|MSG_NOSIGNAL"
  "SO_REUSEPORT (Linux spreads connections over the listeners of one port, macOS does not)"
  "SO_REUSEPORT"
  "Linux-only socket options (IP_PKTINFO, ip_mreqn, SO_BINDTODEVICE, SO_PEERCRED, TCP_USER_TIMEOUT)"
  "IP_PKTINFO|in_pktinfo|ip_mreqn|SO_BINDTODEVICE|SO_PEERCRED|TCP_USER_TIMEOUT"
  "netlink (AF_NETLINK, NETLINK_*)"
  "AF_NETLINK|PF_NETLINK|NETLINK_[A-Z]"
  "the Linux event and process interfaces (epoll, inotify, signalfd, eventfd, timerfd, prctl)"
  "(^|[^A-Za-z0-9_])(epoll_[a-z]+|inotify_[a-z]+|signalfd|eventfd|timerfd_[a-z]+|prctl)[ \t]*\\("
  "Linux-only scheduling and randomness (sched_*affinity, CPU_COUNT, getrandom, get_nprocs)"
  "sched_[gs]etaffinity|CPU_COUNT|(^|[^A-Za-z0-9_])getrandom[ \t]*\\(|get_nprocs"
  "/proc, which only Linux has"
  "/proc/"
  "getent, glibc's resolver tool"
  "getent([^a-z]|$)"
  "a test of __linux__ (the flavour is chosen by ORVESSA_PLATFORM, not by the compiler)"
  "__linux__|__gnu_linux__")

# Lines a rule does not hold for, by file and rule name, each for good.
#   multicast_dns_querier.cpp: SO_REUSEPORT only shares port 5353 with a system responder; on
#   the BSDs and macOS that is what the option is for (mDNSResponder binds the port with it).
set(ORVESSA_PLATFORM_EXEMPTIONS
  "src/discovery/multicast_dns_querier.cpp|SO_REUSEPORT")

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # The build step. The sources are globbed again at each build, so a new file is read too.
  file(GLOB_RECURSE ORVESSA_CHECKED_SOURCES CONFIGURE_DEPENDS ${ORVESSA_ROOT}/src/*.cpp ${ORVESSA_ROOT}/src/*.hpp)
  list(FILTER ORVESSA_CHECKED_SOURCES EXCLUDE REGEX "/src/platform/")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/platform_check.stamp
    COMMAND ${CMAKE_COMMAND} -DORVESSA_ROOT=${ORVESSA_ROOT} -DSTAMP=${CMAKE_BINARY_DIR}/platform_check.stamp
            -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${CMAKE_CURRENT_LIST_FILE} ${ORVESSA_CHECKED_SOURCES}
    COMMENT "Checking that only src/platform/ makes Linux-only calls"
    VERBATIM)
  add_custom_target(orvessa_platform_check DEPENDS ${CMAKE_BINARY_DIR}/platform_check.stamp)
  return()
endif()

cmake_minimum_required(VERSION 3.25)
if(NOT ORVESSA_ROOT)
  message(FATAL_ERROR "usage: cmake -DORVESSA_ROOT=<source tree> [-DSTAMP=<file>] -P cmake/platform_check.cmake")
endif()
list(LENGTH ORVESSA_PLATFORM_RULES rule_values)
math(EXPR last_rule "${rule_values} / 2 - 1")

file(GLOB_RECURSE sources RELATIVE ${ORVESSA_ROOT} ${ORVESSA_ROOT}/src/*.cpp ${ORVESSA_ROOT}/src/*.hpp)
list(FILTER sources EXCLUDE REGEX "^src/platform/")
list(SORT sources)
set(violations 0)
foreach(source IN LISTS sources)
  file(READ ${ORVESSA_ROOT}/${source} text)
  # Most files match no rule anywhere, comments included: only the others are read by line,
  # for the rules they matched.
  set(matched "")
  foreach(i RANGE ${last_rule})
    math(EXPR at "${i} * 2 + 1")
    list(GET ORVESSA_PLATFORM_RULES ${at} pattern)
    if(text MATCHES "${pattern}")
      list(APPEND matched ${i})
    endif()
  endforeach()
  if(NOT matched)
    continue()
  endif()
  # One list element a line: the characters CMake's lists treat specially are masked first.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    foreach(i IN LISTS matched)
      math(EXPR at_name "${i} * 2")
      math(EXPR at_pattern "${i} * 2 + 1")
      list(GET ORVESSA_PLATFORM_RULES ${at_name} name)
      list(GET ORVESSA_PLATFORM_RULES ${at_pattern} pattern)
      if(NOT code MATCHES "${pattern}")
        continue()
      endif()
      set(exempt FALSE)
      foreach(exemption IN LISTS ORVESSA_PLATFORM_EXEMPTIONS)
        string(REPLACE "|" ";" exemption "${exemption}")
        list(GET exemption 0 exempt_file)
        list(GET exemption 1 exempt_word)
        if(source STREQUAL exempt_file AND name MATCHES "^${exempt_word}")
          set(exempt TRUE)
        endif()
      endforeach()
      if(NOT exempt)
        string(STRIP "${code}" shown)
        string(REPLACE "<semicolon>" ";" shown "${shown}")
        string(REPLACE "<open>" "[" shown "${shown}")
        string(REPLACE "<close>" "]" shown "${shown}")
        message(NOTICE "${source}:${number}: ${name}: ${shown}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} Linux-only use(s) outside src/platform/: declare the piece in "
                      "src/platform/<piece>.hpp and implement it in src/platform/linux/ and src/platform/posix/")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
