// SPDX-License-Identifier: MIT
#include "formats.hpp"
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

// An entry's verdict as the gradebook writes it, as a key: "pass",
// "fail", "not-run", "error", "missing", "does-not-build" or "nothing-to-run".
std::string verdict_key(const Entry& e)
{
    if (!judged(e)) {
        std::string key = e.standing == Standing::Error ? "error" : verdict_of(e);
        std::ranges::replace(key, ' ', '-');
        return key;
    }
    switch (overall(e.checked)) {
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

// Missing, not built and nothing to run are the learner's, scored 0: shown as a failure is.
std::string verdict_html(const Entry& e)
{
    const std::string key = verdict_key(e);
    return text("span", {{"class", class_of(key == "pass", key != "not-run" && key != "error")}}, verdict_of(e));
}

std::string anchor_of(std::size_t i)
{
    return "program-" + std::to_string(i + 1);
}

// The students, a row each, to sort by any column: what the gradebook says of them.
std::string table_of(const std::vector<Entry>& entries)
{
    std::string head;
    for (const char* column : {"program", "passed", "verdict", "seconds", "failed checks", "note"}) {
        head += element("th", {{"scope", "col"}}, text("button", {{"type", "button"}}, column));
    }
    std::string rows;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        std::string failed;
        for (const auto& name : failed_checks(e)) {
            failed += (failed.empty() ? "" : ", ") + name;
        }
        const auto score = score_of(e);
        const std::string passed_count = score ? std::to_string(score->ok) : "";
        const std::string note = note_of(e);
        rows += element("tr", {{"data-verdict", verdict_key(e)}},
                        cell(e.student, text("a", {{"href", "#" + anchor_of(i)}}, e.student)) +
                            cell(passed_count, score ? passed_count + "/" + std::to_string(score->max) : "-", true) +
                            cell(verdict_of(e), verdict_html(e)) +
                            cell(fixed(e.checked.took.count()), fixed(e.checked.took.count()), true) +
                            cell(failed, markup::escaped(failed)) + cell(note, markup::escaped(note))) +
                "\n";
    }
    return element("table", {{"class", "sortable"}, {"id", "programs"}},
                   "\n" + element("thead", {}, element("tr", {}, head)) + "\n" + element("tbody", {}, "\n" + rows)) +
           "\n";
}

// A program's checks with their reasons, and its picture.
std::string section_of(const Entry& e, std::size_t i)
{
    const ProgramVerdict& p = e.checked;
    const markup::Attributes section = {{"class", "program"}, {"id", anchor_of(i)}, {"data-verdict", verdict_key(e)}};
    const std::string heading = element("h2", {}, markup::escaped(e.student) + ": " + verdict_html(e)) + "\n";
    const std::string note = note_of(e);
    // Nothing was run: what stopped it is told once, a build's output whole.
    if (!judged(e)) {
        std::string told = verdict_of(e) + (e.note.empty() ? "" : ": " + e.note);
        return element("section", section,
                       "\n" + heading +
                           (e.on_roster ? "" : text("p", {{"class", "note"}}, "not on the roster") + "\n") +
                           text("pre", {{"class", "note"}}, told) + "\n" + text("p", {}, "No check was run.") + "\n") +
               "\n";
    }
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
        "\n" + heading + (note.empty() ? "" : text("p", {{"class", "note"}}, note) + "\n") +
        element("table", {{"class", "checks"}},
                "\n" + element("thead", {}, element("tr", {}, head)) + "\n" + element("tbody", {}, "\n" + rows)) +
        "\n";
    if (p.picture) {
        markup::Attributes details = {{"class", "picture"}};
        if (overall(p) == Overall::Fail) {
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
    return element("section", section, body) + "\n";
}

}  // namespace

std::string html_report(const std::vector<Entry>& entries)
{
    const std::string summary = passed_headline(entries);
    std::string body = "\n" + text("h1", {}, "orphan_demo_check: " + summary) + "\n" + table_of(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        body += section_of(entries[i], i);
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
