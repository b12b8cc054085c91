// SPDX-License-Identifier: MIT
// Writing XML and HTML elements, every attribute value and text escaped.
#pragma once

#include "clean.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check::markup {

using Attributes = std::vector<std::pair<std::string_view, std::string>>;

// Where escaped text goes: an attribute's value is normalized by every XML
// reader (a line end read as a space), so there line ends and tabs are
// character references.
enum class Place { Text, Attribute };

// `text`, clean (clean.hpp: whatever XML 1.0 cannot carry shown as \xNN),
// with &, <, > and quotes written as entities: well formed whatever the bytes.
inline std::string escaped(std::string_view text, Place place = Place::Text)
{
    std::string out;
    for (const char c : clean_text(text)) {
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
        case '\n':
            out += place == Place::Attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += place == Place::Attribute ? "&#9;" : "\t";
            break;
        default:
            out += c;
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
        out += escaped(value, Place::Attribute);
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
