// SPDX-License-Identifier: MIT
#include "markup.hpp"
#include "report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace check {
namespace {

std::string result_name(Result result)
{
    switch (result) {
    case Result::Ok:
        return "ok";
    case Result::Fail:
        return "FAIL";
    case Result::NotRunHere:
        return "not run here";
    case Result::Error:
        return "ERROR: not judged, the checker's error";
    }
    return "";
}

std::string result_key(Result result)
{
    switch (result) {
    case Result::Ok:
        return "ok";
    case Result::Fail:
        return "fail";
    case Result::NotRunHere:
        return "not-run";
    case Result::Error:
        return "error";
    }
    return "";
}

std::string fixed(double value)
{
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.1f", value));
    return text.data();
}

// An inline SVG needs no namespace of its own in HTML; without it the page
// names no address at all.
std::string inline_svg(std::string svg)
{
    const std::string ns = " xmlns=\"http://www.w3.org/2000/svg\"";
    if (const auto at = svg.find(ns); at != std::string::npos) {
        svg.erase(at, ns.size());
    }
    return svg;
}

constexpr const char* kStyle = R"(
body{font-family:'DejaVu Sans',Verdana,sans-serif;margin:1.5em;color:#000;background:#fff;max-width:80em}
h1{font-size:1.4em}h2{font-size:1.15em;display:inline}
table{border-collapse:collapse;margin:.5em 0 1.5em}
th,td{border:1px solid #888;padding:.3em .6em;text-align:left;vertical-align:top}
th button{font:inherit;font-weight:bold;background:none;border:none;padding:0;cursor:pointer}
table.sorting th button::after{content:" \2195"}
th[aria-sort=ascending] button::after{content:" \2191"}th[aria-sort=descending] button::after{content:" \2193"}
td.num{text-align:right}
.fail{font-weight:bold;color:#b00000}.fail::before{content:"\2715 "}
.ok::before{content:"\2713 "}
pre{margin:0;white-space:pre-wrap;font-family:'DejaVu Sans Mono',Menlo,monospace;font-size:.9em}
section.program{border-top:2px solid #000;margin-top:1.5em;padding-top:.5em}
details.picture{margin:.5em 0}details.picture>summary{cursor:pointer;font-weight:bold}
figure{margin:.5em 0;overflow-x:auto}
@media print{details.picture{display:block}th button::after{content:""}}
)";

// Sorts the class table by the column whose heading is pressed: by each
// cell's data-sort, numbers as numbers; pressed again, the other way. An
// address ending in #sort=COLUMN (or #sort=COLUMN-down) opens it sorted.
constexpr const char* kScript = R"(
document.querySelectorAll('table.sortable').forEach(function (table) {
  table.classList.add('sorting');
  var buttons = table.querySelectorAll('th button');
  buttons.forEach(function (button, column) {
    button.addEventListener('click', function () {
      var th = button.parentNode;
      var up = th.getAttribute('aria-sort') !== 'ascending';
      table.querySelectorAll('th').forEach(function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = a.cells[column].getAttribute('data-sort'), y = b.cells[column].getAttribute('data-sort');
        var nx = parseFloat(x), ny = parseFloat(y);
        var order = (!isNaN(nx) && !isNaN(ny)) ? nx - ny : x.localeCompare(y);
        return up ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
  var asked = /^#sort=(.+?)(-down)?$/.exec(decodeURIComponent(location.hash));
  buttons.forEach(function (button) {
    if (asked && button.textContent === asked[1]) {
      button.click();
      if (asked[2]) { button.click(); }
    }
  });
});
)";

using markup::element;
using markup::text;

std::string cell(const std::string& sort, const std::string& html, bool number = false)
{
    markup::Attributes attributes;
    if (number) {
        attributes.emplace_back("class", "num");
    }
    attributes.emplace_back("data-sort", sort);
    return element("td", attributes, html);
}

std::string verdict_key(Overall verdict)
{
    switch (verdict) {
    case Overall::Pass:
        return "pass";
    case Overall::Fail:
        return "fail";
    case Overall::NotRunHere:
        return "not-run";
    case Overall::Error:
        return "error";
    }
    return "";
}

// The class that colours a result: "ok", "fail", or none.
const char* class_of(bool ok, bool fail)
{
    if (ok) {
        return "ok";
    }
    return fail ? "fail" : "";
}

std::string verdict_html(Overall verdict)
{
    return text("span", {{"class", class_of(verdict == Overall::Pass, verdict == Overall::Fail)}}, name_of(verdict));
}

std::string anchor_of(std::size_t i)
{
    return "program-" + std::to_string(i + 1);
}

// The programs, a row each, to sort by any column.
std::string table_of(const std::vector<ProgramVerdict>& programs)
{
    std::string head;
    for (const char* column : {"program", "passed", "verdict", "seconds", "failed checks"}) {
        head += element("th", {{"scope", "col"}}, text("button", {{"type", "button"}}, column));
    }
    std::string rows;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const ProgramVerdict& p = programs[i];
        const std::size_t run = p.verdicts.size() - count(p, Result::NotRunHere) - count(p, Result::Error);
        std::string failed;
        for (const Verdict& v : p.verdicts) {
            if (v.result == Result::Fail) {
                failed += (failed.empty() ? "" : ", ") + std::string(v.name);
            }
        }
        const std::string passed_count = std::to_string(count(p, Result::Ok));
        rows += element("tr", {},
                        cell(p.program, text("a", {{"href", "#" + anchor_of(i)}}, p.program)) +
                            cell(passed_count, passed_count + "/" + std::to_string(run), true) +
                            cell(name_of(overall(p)), verdict_html(overall(p))) +
                            cell(fixed(p.took.count()), fixed(p.took.count()), true) +
                            cell(failed, markup::escaped(failed))) +
                "\n";
    }
    return element("table", {{"class", "sortable"}, {"id", "programs"}},
                   "\n" + element("thead", {}, element("tr", {}, head)) + "\n" + element("tbody", {}, "\n" + rows)) +
           "\n";
}

// A program's checks with their reasons, and its picture.
std::string section_of(const ProgramVerdict& p, std::size_t i)
{
    const Overall verdict = overall(p);
    std::string rows;
    for (const Verdict& v : p.verdicts) {
        std::string why;
        for (const auto& reason : v.reasons) {
            why += reason + "\n";
        }
        const char* shown = class_of(v.result == Result::Ok, v.result == Result::Fail);
        rows += element("tr", {{"data-result", result_key(v.result)}},
                        text("td", {}, v.name) + text("td", {{"class", shown}}, result_name(v.result)) +
                            element("td", {}, text("pre", {}, why))) +
                "\n";
    }
    std::string head;
    for (const char* column : {"check", "result", "why"}) {
        head += text("th", {{"scope", "col"}}, column);
    }
    std::string body =
        "\n" + element("h2", {}, markup::escaped(p.program) + ": " + verdict_html(verdict)) + "\n" +
        element("table", {{"class", "checks"}},
                "\n" + element("thead", {}, element("tr", {}, head)) + "\n" + element("tbody", {}, "\n" + rows)) +
        "\n";
    if (p.picture) {
        markup::Attributes details = {{"class", "picture"}};
        if (verdict == Overall::Fail) {
            details.emplace_back("open", "");
        }
        body += element("details", details,
                        "\n" + text("summary", {}, "The pipe run, drawn over time") + "\n" +
                            element("figure", {},
                                    "\n" + inline_svg(*p.picture) +
                                        text("figcaption", {},
                                             "Time runs down; a lane a process. Each mark's own text says what "
                                             "it is.")) +
                            "\n") +
                "\n";
    } else {
        body += text("p", {}, "No picture: the pipe run was not made here.") + "\n";
    }
    return element("section", {{"class", "program"}, {"id", anchor_of(i)}, {"data-verdict", verdict_key(verdict)}},
                   body) +
           "\n";
}

}  // namespace

std::string html_report(const std::vector<ProgramVerdict>& programs)
{
    const auto passing = std::ranges::count_if(programs, [](const ProgramVerdict& p) { return passed(p); });
    const std::string summary = std::to_string(passing) + " of " + std::to_string(programs.size()) +
                                (programs.size() == 1 ? " program" : " programs") + " passed";
    std::string body = "\n" + text("h1", {}, "orphan_demo_check: " + summary) + "\n" + table_of(programs);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        body += section_of(programs[i], i);
    }
    body += element("script", {}, kScript) + "\n";
    const std::string head =
        "\n" + markup::empty("meta", {{"charset", "utf-8"}}) + "\n" +
        markup::empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}}) + "\n" +
        text("title", {}, "orphan_demo_check: " + summary) + "\n" + element("style", {}, kStyle) + "\n";
    return "<!DOCTYPE html>\n" +
           element("html", {{"lang", "en"}}, "\n" + element("head", {}, head) + "\n" + element("body", {}, body)) +
           "\n";
}

}  // namespace check
