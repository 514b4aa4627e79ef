/*
 * Draws a status text on one terminal line and replaces it in place: a carriage return, the new
 * text, then an erase to the end of the line. The style decides whether update and phase both go
 * through redraw, or update stays silent and phase writes whole lines. shown_ holds the text last
 * drawn, which lets redraw skip repeats and erase do nothing when no line is up.
 */
#include "support/status_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvessa::support {
namespace {

constexpr std::string_view colour_on = "\x1b[36m";
constexpr std::string_view colour_off = "\x1b[0m";
constexpr std::string_view erase_to_end = "\x1b[K";

// The terminal's width in columns, or 0 when it does not say.
std::size_t columns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

std::optional<StatusLineStyle> status_line_style(bool terminal, const char* term, const char* no_color) {
    if (!terminal) return std::nullopt;
    if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) return StatusLineStyle::one_line_per_phase;
    if (no_color != nullptr && *no_color != '\0') return StatusLineStyle::redraw;
    return StatusLineStyle::redraw_in_colour;
}

std::optional<StatusLine> StatusLine::on_standard_error() {
    const auto style = status_line_style(::isatty(STDERR_FILENO) == 1, std::getenv("TERM"), std::getenv("NO_COLOR"));
    if (!style) return std::nullopt;
    return StatusLine(STDERR_FILENO, *style);
}

void StatusLine::update(std::string_view text) {
    if (style_ != StatusLineStyle::one_line_per_phase) redraw(text);
}

void StatusLine::phase(std::string_view text) {
    if (style_ != StatusLineStyle::one_line_per_phase) return redraw(text);
    write_all(std::string(text) + "\n");
}

void StatusLine::erase() {
    if (shown_.empty()) return;
    write_all(std::string("\r") + std::string(erase_to_end));
    shown_.clear();
}

void StatusLine::redraw(std::string_view text) {
    // A line longer than the terminal would wrap, and only its last row could be redrawn.
    const auto width = columns(fd_);
    // The last column stays free: at width 80, a text of 80 bytes or more is cut to 79. An unknown
    // width (0) leaves the text whole.
    if (width > 1 && text.size() >= width) text = text.substr(0, width - 1);
    // Compared after the cut, so a change beyond the visible part writes nothing.
    if (text == shown_) return;
    std::string bytes = "\r";
    if (style_ == StatusLineStyle::redraw_in_colour) bytes.append(colour_on).append(text).append(colour_off);
    else bytes.append(text);
    // Clears what a longer earlier text left behind; erasing after the new text avoids blanking
    // the line first.
    bytes.append(erase_to_end);
    write_all(bytes);
    shown_ = text;
}

void StatusLine::write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        const auto n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that went away: the status is not worth an error
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace orvessa::support
