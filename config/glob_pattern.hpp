#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace parlandrix::config {

// A shell-style pattern matched against a whole text: `*` any run of characters (slashes
// included), `?` one character, `[abc]`, `[a-z]` and `[!abc]` one character of a class,
// `\x` the character x itself. Everything else matches itself, case-sensitively.
class GlobPattern {
  public:
    // Fails on an unclosed bracket or a trailing backslash.
    static Result<GlobPattern> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return pattern_; }

    friend bool operator==(const GlobPattern& a, const GlobPattern& b) {
        return a.pattern_ == b.pattern_;
    }

  private:
    explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
    std::string pattern_;
};

}  // namespace parlandrix::config
