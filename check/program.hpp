// SPDX-License-Identifier: MIT
// The program a learner hands in, as a file: what language it is written
// in, so that a hint fits it, and whether the kernel can start it at all,
// with a reason a learner can act on where it cannot.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// A prebuilt binary tells no source: it is C or C++ (CorCxx). The shells
// are told apart, since they fail a fork each its own way.
enum class Language { C, Cxx, CorCxx, Python, Perl, Ruby, Sh, Bash, Zsh, Other };

// The words of a `#!` line at the start of `opening`: the interpreter and
// what follows it; nothing where it has none.
std::vector<std::string> interpreter_words(const std::string& opening);

// The interpreter a `#!` line's words name, `env`'s program where it goes through env.
std::string interpreter_name(const std::vector<std::string>& words);

// By a binary's ELF header, a script's `#!` line, else its extension.
Language language_of(const std::string& program);

// Whether a source of this extension is C++, as gcc and g++ read it (.c alone is C).
inline bool is_cxx_extension(std::string_view ext)
{
    constexpr std::array<std::string_view, 7> cxx = {".C", ".cc", ".cp", ".cxx", ".cpp", ".CPP", ".c++"};
    return std::ranges::find(cxx, ext) != cxx.end();
}

// A source's language, by its extension, where the checker builds it.
Language language_of_source(const std::string& source);

// Why the kernel would not start `program` (an absolute path to a regular,
// executable file), where it would not: no `#!` line on a file that is no
// binary, an interpreter that is not there. `path` is the search path the
// runs get, for `#!/usr/bin/env NAME`.
std::optional<std::string> why_not_startable(const std::string& program, const std::string& path);

// The search path every run gets.
constexpr const char* kRunPath = "/usr/local/bin:/usr/bin:/bin";

}  // namespace check
