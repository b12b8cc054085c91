// SPDX-License-Identifier: MIT
#include "report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

namespace check {
namespace {

std::string joined(const std::vector<std::string>& lines, const std::string& indent)
{
    std::string text;
    for (const auto& line : lines) {
        text += indent + line + "\n";
    }
    return text;
}

std::string fixed(double value, int decimals)
{
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.*f", decimals, value));
    return text.data();
}

std::size_t count(const ProgramVerdict& p, Result result)
{
    return static_cast<std::size_t>(std::ranges::count(p.verdicts, result, &Verdict::result));
}

std::string text_of(const ProgramVerdict& p)
{
    std::string text;
    for (const Verdict& v : p.verdicts) {
        switch (v.result) {
        case Result::Ok:
            text += std::string("ok   ") + v.name + "\n" + joined(v.reasons, "     ");
            break;
        case Result::Fail:
            text += std::string("FAIL ") + v.name + "\n" + joined(v.reasons, "     ");
            break;
        case Result::NotRunHere:
            text += std::string("--   ") + v.name + "  not run here: " + (v.reasons.empty() ? "" : v.reasons[0]) + "\n";
            break;
        }
    }
    const std::size_t run = p.verdicts.size() - count(p, Result::NotRunHere);
    text += std::to_string(count(p, Result::Ok)) + " of " + std::to_string(run) + " checks passed";
    if (count(p, Result::NotRunHere) > 0) {
        text += ", " + std::to_string(count(p, Result::NotRunHere)) + " not run here";
    }
    text += " (" + fixed(p.took.count(), 1) + " s): " + (passed(p) ? "PASS" : "FAIL") + "\n";
    return text;
}

std::string table_of(const std::vector<ProgramVerdict>& programs)
{
    const std::size_t width =
        std::accumulate(programs.begin(), programs.end(), std::size_t{7},
                        [](std::size_t w, const auto& p) { return std::max(w, p.program.size()); });
    const auto padded = [](std::string text, std::size_t to) {
        text.resize(std::max(text.size(), to), ' ');
        return text;
    };
    std::string text = padded("program", width) + "  passed  verdict  seconds\n";
    std::size_t passing = 0;
    for (const auto& p : programs) {
        const std::size_t run = p.verdicts.size() - count(p, Result::NotRunHere);
        text += padded(p.program, width) + "  " +
                padded(std::to_string(count(p, Result::Ok)) + "/" + std::to_string(run), 6) + "  " +
                padded(passed(p) ? "PASS" : "FAIL", 7) + "  " + fixed(p.took.count(), 1) + "\n";
        passing += passed(p) ? 1 : 0;
    }
    return text + std::to_string(passing) + " of " + std::to_string(programs.size()) + " programs passed\n";
}

std::string tap_of(const std::vector<ProgramVerdict>& programs, bool in_class)
{
    const std::size_t total = std::accumulate(programs.begin(), programs.end(), std::size_t{0},
                                              [](std::size_t sum, const auto& p) { return sum + p.verdicts.size(); });
    std::string text = "TAP version 13\n1.." + std::to_string(total) + "\n";
    std::size_t n = 0;
    for (const auto& p : programs) {
        for (const Verdict& v : p.verdicts) {
            const std::string name = in_class ? p.program + ": " + v.name : std::string(v.name);
            const std::string number = std::to_string(++n);
            switch (v.result) {
            case Result::Ok:
                text += "ok ";
                text += number;
                text += " - ";
                text += name;
                text += "\n";
                text += joined(v.reasons, "# ");
                break;
            case Result::Fail:
                text += "not ok ";
                text += number;
                text += " - ";
                text += name;
                text += "\n  ---\n  message: |\n";
                text += joined(v.reasons, "    ");
                text += "  ...\n";
                break;
            case Result::NotRunHere:
                text += "ok ";
                text += number;
                text += " - ";
                text += name;
                text += " # SKIP not run here: ";
                text += v.reasons.empty() ? "" : v.reasons[0];
                text += "\n";
                break;
            }
        }
    }
    return text;
}

std::string gradescope_of(const std::vector<ProgramVerdict>& programs, bool in_class)
{
    std::size_t score = 0;
    std::string tests;
    for (const auto& p : programs) {
        for (const Verdict& v : p.verdicts) {
            const std::string name = in_class ? p.program + ": " + v.name : std::string(v.name);
            const int max = v.result == Result::NotRunHere ? 0 : 1;
            const int got = v.result == Result::Ok ? 1 : 0;
            score += static_cast<std::size_t>(got);
            std::string output;
            if (v.result != Result::NotRunHere) {
                output = joined(v.reasons, "");
            } else {
                output = "not run here: " + (v.reasons.empty() ? std::string() : v.reasons[0]);
            }
            tests += std::string(tests.empty() ? "" : ",\n") + "    {\"name\": " + json_string(name) +
                     ", \"score\": " + std::to_string(got) + ", \"max_score\": " + std::to_string(max) +
                     ", \"output\": " + json_string(output) + "}";
        }
    }
    return "{\n  \"score\": " + std::to_string(score) + ",\n  \"tests\": [\n" + tests + "\n  ]\n}\n";
}

}  // namespace

bool passed(const ProgramVerdict& program)
{
    return count(program, Result::Fail) == 0;
}

std::string json_string(std::string_view text)
{
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                // Bytes beyond ASCII are shown as the reasons' own \x escapes
                // already; any other is kept valid as a code point.
                std::array<char, 8> escaped{};
                static_cast<void>(std::snprintf(escaped.data(), escaped.size(), "\\u%04x", byte));
                json += escaped.data();
            } else {
                json += c;
            }
        }
    }
    return json + "\"";
}

std::string report(const std::vector<ProgramVerdict>& programs, Format format, bool in_class)
{
    switch (format) {
    case Format::Tap:
        return tap_of(programs, in_class);
    case Format::Gradescope:
        return gradescope_of(programs, in_class);
    case Format::Text:
        break;
    }
    if (!in_class) {
        return programs.empty() ? std::string() : text_of(programs.front());
    }
    std::string text;
    for (const auto& p : programs) {
        text += "== " + p.program + "\n" + text_of(p) + "\n";
    }
    return text + table_of(programs);
}

}  // namespace check
