/*
 * Checks which style a status line gets and the exact bytes it then writes. The first test feeds
 * combinations of terminal, TERM and NO_COLOR to status_line_style. The helper drawn plays one
 * fixed run of calls into a pipe, so the styles can be compared byte for byte. The last test needs
 * a pseudo terminal instead, since cutting text depends on a width.
 */
#include "support/status_line.hpp"

#include "fixtures/pseudo_terminal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace orvessa::support {
namespace {

TEST(StatusLineStyle, FollowsTheTerminalTermAndNoColor) {
    using enum StatusLineStyle;
    struct Case {
        bool terminal;
        const char* term;
        const char* no_color;
        // Empty when the output is not a terminal, whatever TERM and NO_COLOR say.
        std::optional<StatusLineStyle> style;
    } cases[] = {
        {false, "xterm-256color", nullptr, std::nullopt},
        {false, "dumb", "1", std::nullopt},
        {true, "xterm-256color", nullptr, redraw_in_colour},
        {true, "xterm-256color", "", redraw_in_colour},  // NO_COLOR counts only when not empty
        {true, "xterm-256color", "1", redraw},
        {true, "linux", "yes", redraw},
        {true, "dumb", nullptr, one_line_per_phase},
        {true, "dumb", "1", one_line_per_phase},
        {true, nullptr, nullptr, one_line_per_phase},  // a terminal of unknown abilities
        {true, "", nullptr, one_line_per_phase},
    };
    for (const auto& c : cases) {
        // A null pointer stands for an unset variable and must not reach std::string, hence the
        // substitute text.
        SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)"));
        EXPECT_EQ(status_line_style(c.terminal, c.term, c.no_color), c.style);
    }
}

// Everything a status line of the given style writes for a fixed run of calls.
std::string drawn(StatusLineStyle style) {
    // Non-blocking, so that a read from an empty pipe returns instead of hanging the test.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return "pipe failed";
    {
        StatusLine line(ends[1], style);
        line.update("probes 1/4");
        line.update("probes 1/4");  // unchanged: not drawn again
        line.phase("phase two");
        line.update("probes 4/4");
        line.erase();
        line.erase();  // nothing left to erase
    }
    ::close(ends[1]);
    std::string bytes;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    return bytes;
}

TEST(StatusLine, RedrawsInPlaceOrWritesOneLinePerPhase) {
    using enum StatusLineStyle;
    EXPECT_EQ(drawn(redraw_in_colour),
              "\r\x1b[36mprobes 1/4\x1b[0m\x1b[K\r\x1b[36mphase two\x1b[0m\x1b[K\r\x1b[36mprobes 4/4\x1b[0m\x1b[K\r\x1b[K");
    EXPECT_EQ(drawn(redraw), "\rprobes 1/4\x1b[K\rphase two\x1b[K\rprobes 4/4\x1b[K\r\x1b[K");
    // In this style update and erase write nothing; the phase call alone leaves a line.
    EXPECT_EQ(drawn(one_line_per_phase), "phase two\n");
}

TEST(StatusLine, CutsTextThatWouldWrapOnANarrowTerminal) {
    orvessa::testing::PseudoTerminal terminal(12);
    {
        StatusLine line(terminal.terminal(), StatusLineStyle::redraw);
        line.update("Scanning 192.168.1.1-254");
        line.update("Scanning 192.168.1.1-254: done");  // the same once cut: not drawn again
        line.erase();
    }
    // On 12 columns the text is cut to the 11 characters "Scanning 19", leaving the last column
    // free.
    EXPECT_EQ(terminal.read_all(), "\rScanning 19\x1b[K\r\x1b[K");
}

}  // namespace
}  // namespace orvessa::support
