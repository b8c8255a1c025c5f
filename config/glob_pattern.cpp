/*
 * Validates shell-style patterns once and matches them against whole texts by walking pattern and
 * text side by side. compile checks only that every bracket class closes and that no backslash
 * ends the pattern, then stores the text unchanged. matches reinterprets it on each call and
 * relies on those two checks to stay in bounds. On a mismatch it backtracks to the most recent
 * star.
 */
#include "config/glob_pattern.hpp"

namespace parlandrix::config {
namespace {

// Index just past the class that opens at `open` ('['), or npos when it is unclosed.
std::size_t class_end(std::string_view p, std::size_t open) {
    // Skips the optional negation mark and then a leading ']', so "[]a]" and "[!]]" each close at
    // their second ']'.
    std::size_t i = open + 1;
    if (i < p.size() && p[i] == '!') ++i;
    if (i < p.size() && p[i] == ']') ++i;  // a leading ']' is a member
    while (i < p.size() && p[i] != ']') ++i;
    return i < p.size() ? i + 1 : std::string_view::npos;
}

bool class_matches(std::string_view cls, char c) {
    // cls holds what lies between '[' and the closing ']'.
    bool negate = false;
    std::size_t i = 0;
    if (!cls.empty() && cls[0] == '!') {
        negate = true;
        i = 1;
    }
    bool found = false;
    while (i < cls.size()) {
        char lo = cls[i];
        // A range needs a character on both sides of the dash: in "a-" the dash is last, so 'a'
        // and '-' are both plain members.
        if (i + 2 < cls.size() && cls[i + 1] == '-') {
            char hi = cls[i + 2];
            if (lo <= c && c <= hi) found = true;
            i += 3;
        } else {
            if (lo == c) found = true;
            ++i;
        }
    }
    // Flips the result for a negated class: "[!a-c]" against 'd' finds nothing, so false != true
    // gives a match.
    return found != negate;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            if (i + 1 == pattern.size()) {
                return fail("Pattern " + std::string(pattern) + " ends in a backslash");
            }
            ++i;
        } else if (pattern[i] == '[') {
            std::size_t end = class_end(pattern, i);
            if (end == std::string_view::npos) {
                return fail("Pattern " + std::string(pattern) + " has an unclosed bracket");
            }
            // Jumps to the closing ']', so backslashes inside a class are not checked as escapes.
            i = end - 1;
        }
    }
    return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const {
    const std::string_view p = pattern_;
    std::size_t pi = 0, ti = 0;
    // Where to resume after the last star: the pattern just past it, and the text it covers.
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (ti < text.size()) {
        if (pi < p.size()) {
            char pc = p[pi];
            if (pc == '*') {
                // Example "a*c" against "abbc": the star records pattern index 2 and text index 1,
                // 'c' fails on each 'b', and each retry moves the star's end one character on
                // until 'c' meets 'c'.
                star_p = ++pi;
                star_t = ti;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ++ti;
                continue;
            }
            if (pc == '[') {
                std::size_t end = class_end(p, pi);
                if (class_matches(p.substr(pi + 1, end - pi - 2), text[ti])) {
                    pi = end;
                    ++ti;
                    continue;
                }
            } else {
                char literal = pc;
                std::size_t next = pi + 1;
                if (pc == '\\') {
                    literal = p[pi + 1];
                    next = pi + 2;
                }
                if (literal == text[ti]) {
                    pi = next;
                    ++ti;
                    continue;
                }
            }
        }
        // With no star seen, a mismatch is final; otherwise the last star covers one more
        // character and matching resumes just past it.
        if (star_p == std::string_view::npos) return false;
        pi = star_p;
        ti = ++star_t;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace parlandrix::config
