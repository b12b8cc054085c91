// SPDX-License-Identifier: MIT
// Writing XML and HTML elements, every attribute value and text escaped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check::markup {

using Attributes = std::vector<std::pair<std::string_view, std::string>>;

// `text` with &, <, > and quotes written as entities, and any control
// character but the line end left out, since XML has no way to carry it.
inline std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\n') {
                out += c;
            }
        }
    }
    return out;
}

inline std::string opening(std::string_view name, const Attributes& attributes)
{
    std::string out = "<" + std::string(name);
    for (const auto& [key, value] : attributes) {
        out += ' ';
        out += key;
        out += "=";
        out += '"';
        out += escaped(value);
        out += '"';
    }
    return out;
}

// <NAME ATTRIBUTES>BODY</NAME>: BODY is markup already.
inline std::string element(std::string_view name, const Attributes& attributes, std::string_view body)
{
    return opening(name, attributes) + ">" + std::string(body) + "</" + std::string(name) + ">";
}

// <NAME ATTRIBUTES/>, for SVG's shapes.
inline std::string empty(std::string_view name, const Attributes& attributes)
{
    return opening(name, attributes) + "/>";
}

// An element holding only text.
inline std::string text(std::string_view name, const Attributes& attributes, std::string_view words)
{
    return element(name, attributes, escaped(words));
}

}  // namespace check::markup
