// SPDX-License-Identifier: MIT
// A run's timeline as the tests read it back from the picture itself: its
// lanes and marks, by the data each carries beside what it draws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace picture {

struct Element {
    std::map<std::string, std::string> data;  // data-* attributes, without "data-"
    std::string title;                        // what a screen reader says of it
    std::string label;                        // the text it draws beside it, its lines joined
    double top = 0;                           // the baselines of the label's first and last lines
    double bottom = 0;

    [[nodiscard]] std::string of(const std::string& key) const
    {
        const auto it = data.find(key);
        return it == data.end() ? "" : it->second;
    }
    [[nodiscard]] double seconds(const std::string& key) const { return std::stod(of(key)); }
};

struct Drawn {
    std::vector<Element> lanes;
    std::vector<Element> marks;  // top to bottom

    [[nodiscard]] std::vector<Element> marks_of(const std::string& kind) const
    {
        std::vector<Element> found;
        std::ranges::copy_if(marks, std::back_inserter(found), [&](const Element& m) { return m.of("kind") == kind; });
        return found;
    }
};

inline std::string unescaped(std::string text)
{
    for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + c.size())) {
            text.replace(at, entity.size(), c);
        }
    }
    return text;
}

// The label of an element whose body is `body`: a mark's may take lines,
// each a text of class "label", joined here; a lane's is the last text it
// draws.
inline void read_label(const std::string& body, Element& e)
{
    static const std::regex text("<text([^>]*)>([^<>]*)</text>");
    static const std::regex baseline(R"re( y="([0-9.]+)")re");
    std::vector<std::string> lines;
    for (auto t = std::sregex_iterator(body.begin(), body.end(), text); t != std::sregex_iterator(); ++t) {
        e.label = unescaped((*t)[2]);
        const std::string attrs = (*t)[1];
        if (attrs.find(R"(class="label)") == std::string::npos) {
            continue;
        }
        std::smatch y;
        if (std::regex_search(attrs, y, baseline)) {
            e.bottom = std::stod(y[1]);
            e.top = lines.empty() ? e.bottom : e.top;
        }
        lines.push_back(e.label);
    }
    if (!lines.empty()) {
        e.label = lines.front();
        for (std::size_t i = 1; i < lines.size(); ++i) {
            e.label += " " + lines[i];
        }
    }
}

// The groups of class "lane" and "mark" in `svg`, as the timeline writes
// them: one group a line.
inline Drawn read(const std::string& svg)
{
    static const std::regex group(R"(<g class="(lane|mark)[^"]*"([^>]*)>(.*)</g>)");
    static const std::regex attribute(R"re( data-([a-z-]+)="([^"]*)")re");
    static const std::regex title("<title>([^<]*)</title>");
    Drawn drawn;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), group); it != std::sregex_iterator(); ++it) {
        Element e;
        const std::string attrs = (*it)[2];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a) {
            e.data[(*a)[1]] = unescaped((*a)[2]);
        }
        const std::string body = (*it)[3];
        std::smatch m;
        if (std::regex_search(body, m, title)) {
            e.title = unescaped(m[1]);
        }
        read_label(body, e);
        ((*it)[1] == "lane" ? drawn.lanes : drawn.marks).push_back(std::move(e));
    }
    return drawn;
}

}  // namespace picture
