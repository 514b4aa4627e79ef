#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvessa::support {

enum class StatusLineStyle {
    redraw_in_colour,    // one line, redrawn in place, in colour
    redraw,              // the same without colour
    one_line_per_phase,  // no redrawing: a line of its own for each phase, no colour
};

// How a status line is drawn on a descriptor: not at all unless it is a terminal; one line per
// phase when the terminal cannot redraw (TERM unset, empty or "dumb"); without colour there and
// when NO_COLOR is set to a non-empty value.
std::optional<StatusLineStyle> status_line_style(bool terminal, const char* term, const char* no_color);

// A status line for a person watching a long run. It writes to its descriptor directly, so it
// must be erased before anything else is written there.
class StatusLine {
public:
    StatusLine(int fd, StatusLineStyle style) : fd_(fd), style_(style) {}

    // The status line of standard error, or none when standard error is not a terminal.
    static std::optional<StatusLine> on_standard_error();

    // Progress within a phase: redrawn in place; not shown when the terminal cannot redraw.
    void update(std::string_view text);

    // A new phase: redrawn in place, or written as a line of its own.
    void phase(std::string_view text);

    // Removes a line drawn in place, leaving the cursor at the start of an empty line.
    void erase();

private:
    void redraw(std::string_view text);
    void write_all(std::string_view bytes) const;

    int fd_;
    StatusLineStyle style_;
    std::string shown_;  // the text on screen, as drawn; empty when nothing is
};

}  // namespace orvessa::support
