// The checker's two outputs: lines for a person, one JSON document for a bug report.
#include <cstdio>
#include <string>

#include "check.h"

namespace check {
namespace {

// Turns a Report into either output: text_report() writes a line for each finding with its fix
// below it, json_report() writes the findings, the devices and the usable count. Both pass free
// text through clean() first, which leaves valid UTF-8 without control characters. json_string()
// relies on that and escapes only quotes and backslashes, so a new field with outside text has to
// be cleaned before it is quoted.
constexpr char FIX_PREFIX[] = "        fix: ";

const char *level_word(Level level) {
    switch (level) {
    case Level::Ok: return "OK";
    case Level::Problem: return "PROBLEM";
    case Level::Note: return "NOTE";
    }
    return "NOTE";
}

// Length of the UTF-8 sequence starting at s[i], 0 when it is broken or overlong.
size_t utf8_length(const std::string &s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    unsigned cp;
    if (c < 0x80) return 1;
    if ((c & 0xe0) == 0xc0) {
        n = 2, min = 0x80, cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3, min = 0x800, cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as broken, which also keeps the loop below
    // inside the string.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3f);
    }
    // The bytes C0 AF decode to 0x2f, below the 0x80 that a two-byte form must reach, so they are
    // refused as overlong.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    // C1 controls are control characters too.
    if (cp >= 0x80 && cp < 0xa0) return 0;
    return n;
}

void json_string(std::string &out, const std::string &text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c;  // clean() left no control character
        }
    }
    out += '"';
}

}  // namespace

std::string clean(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (n == 0 || c < 0x20 || c == 0x7f) {
            // Only one byte is given up and reading resumes at the next: the C1 control C2 85
            // becomes two question marks, a newline one.
            out += '?';
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::string text_report(const Report &report) {
    std::string out;
    char lead[16];
    const std::vector<Finding> &all = report.findings;
    for (size_t i = 0; i < all.size(); ++i) {
        const Finding &f = all[i];
        // "PROBLEM" has seven letters, so padding to eight keeps a blank after it and puts the
        // section in the column where the fix line starts.
        std::snprintf(lead, sizeof lead, "%-8s", level_word(f.level));
        out += lead + f.section + ": " + clean(f.text) + "\n";
        // A run of problems with the same fix (84 registry lines over the limit, say)
        // gets the fix once, after its last line.
        const bool same_next = i + 1 < all.size() && all[i + 1].level == Level::Problem &&
                               all[i + 1].section == f.section && all[i + 1].fix == f.fix;
        // A note between two such problems ends the run, and the fix is then printed after each of
        // them.
        if (f.level == Level::Problem && !f.fix.empty() && !same_next) out += FIX_PREFIX + clean(f.fix) + "\n";
    }
    return out;
}

std::string json_report(const Report &report) {
    std::string out = "{\n  \"findings\": [";
    // The separator goes before each entry and changes after the first, so no comma follows the
    // last one and an empty list stays valid JSON.
    const char *sep = "\n";
    for (const Finding &f : report.findings) {
        out += sep;
        out += "    {\"section\": ";
        json_string(out, f.section);
        out += ", \"level\": ";
        json_string(out, level_word(f.level));
        out += ", \"text\": ";
        json_string(out, clean(f.text));
        if (f.level == Level::Problem) {
            out += ", \"fix\": ";
            json_string(out, clean(f.fix));
        }
        out += "}";
        sep = ",\n";
    }
    out += "\n  ],\n  \"devices\": [";
    sep = "\n";
    for (const Device &d : report.devices) {
        out += sep;
        out += "    {\"name\": ";
        json_string(out, clean(d.name));
        out += ", \"vendor\": ";
        json_string(out, clean(d.vendor));
        out += ", \"model\": ";
        json_string(out, clean(d.model));
        out += ", \"type\": ";
        json_string(out, clean(d.type));
        out += ", \"opens\": ";
        // A negative value means that opening was not tried, which is null here and not false.
        out += d.opens < 0 ? "null" : d.opens > 0 ? "true" : "false";
        out += "}";
        sep = ",\n";
    }
    out += "\n  ],\n  \"usable\": " + std::to_string(report.usable) + "\n}\n";
    return out;
}

}  // namespace check
