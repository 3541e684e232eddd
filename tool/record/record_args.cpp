// kavrin1-record's command line.
#include "record_args.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "record_output.h"

#ifndef KAVRIN1_VERSION
#error "KAVRIN1_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace recorder {

namespace {

// Turns argv into an Args, or ends the process before the caller has started anything. The OPTIONS
// table drives it all: parse_args builds getopt_long's letters and long rows from it, usage prints
// it, and row_of leads from a returned code back to the row whose `what` picks the action. Checks
// on single values happen inside the loop, checks on combinations after it. printable stands
// apart: refuse passes its messages through it, and other parts use it for text from outside.
constexpr size_t NUM_OPTIONS = sizeof OPTIONS / sizeof OPTIONS[0];
// getopt_long's code of a row without a letter: above every character.
constexpr int LONG_ONLY_BASE = 0x100;

// The letter itself, or 0x100 plus the row: --source is row 4 and has no letter, so its code is
// 0x104. This keeps codes unique without a second table.
int code_of(size_t row) {
    return OPTIONS[row].letter != 0 ? static_cast<unsigned char>(OPTIONS[row].letter)
                                    : LONG_ONLY_BASE + static_cast<int>(row);
}

const OptionRow *row_of(int code) {
    for (size_t i = 0; i < NUM_OPTIONS; ++i) {
        if (code_of(i) == code) return &OPTIONS[i];
    }
    return nullptr;
}

void usage(FILE *f) {
    fprintf(f,
            "Usage: %s --list\n"
            "       %s --device=ID --output=DIR [SETTING...] [--scan [SETTING...]]... [--images]\n"
            "              [--timeout=SECONDS]\n"
            "Records a scanner as a profile of the simulated scan core in DIR/%s.\n\n",
            PROGRAM, PROGRAM, PROFILE_NAME);
    for (const OptionRow &o : OPTIONS) {
        char left[40];
        // Four blanks keep the long names aligned in rows without a letter; "-L, " fills the same
        // four characters.
        char letter[5] = "    ";
        if (o.letter != 0) snprintf(letter, sizeof letter, "-%c, ", o.letter);
        snprintf(left, sizeof left, "%s--%s%s%s", letter, o.name, o.value != nullptr ? "=" : "",
                 o.value != nullptr ? o.value : "");
        if (o.what == Opt::Timeout)
            fprintf(f, "  %-26s %s (%d)\n", left, o.help, NO_PROGRESS_LIMIT_SECONDS);
        else
            fprintf(f, "  %-26s %s\n", left, o.help);
    }
}

// Plain exit is enough here: main parses before it starts the guard thread or creates the output.
[[noreturn]] void refuse(const std::string &message) {
    fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, printable(message).c_str(), PROGRAM);
    exit(EXIT_USAGE);
}

std::string option_text(const OptionRow &o) { return std::string("--") + o.name; }

}  // namespace

Args parse_args(int argc, char **argv) {
    std::string letters = ":";  // ':' first: a missing value is told apart from an unknown option
    // The extra row stays all zero, which is how getopt_long finds the end of the table.
    option longopts[NUM_OPTIONS + 1] = {};
    for (size_t i = 0; i < NUM_OPTIONS; ++i) {
        const OptionRow &o = OPTIONS[i];
        // With a null flag, getopt_long returns the row's code, the same for the long name and the
        // letter. The letters come out as ":Ld:o:sihV".
        longopts[i] = {o.name, o.value != nullptr ? required_argument : no_argument, nullptr, code_of(i)};
        if (o.letter != 0) {
            letters += o.letter;
            if (o.value != nullptr) letters += ':';
        }
    }
    Args a;
    // getopt_long prints nothing itself, so each message is worded by refuse.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, letters.c_str(), longopts, nullptr)) != -1) {
        if (c == '?') {
            // optopt is 0 for an unknown long name; the word just passed is then shown, cut at '='
            // so that its value is left out.
            const std::string arg = optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            refuse("unknown option " + arg.substr(0, arg.find('=')));
        }
        if (c == ':') {
            const OptionRow *o = row_of(optopt);
            refuse("option " + (o != nullptr ? option_text(*o) : std::string(argv[optind - 1])) + " needs a value");
        }
        const OptionRow *o = row_of(c);
        if (o == nullptr) refuse("unknown option");
        const std::string value = optarg != nullptr ? optarg : "";
        // "--device=" counts as given for getopt_long, so the empty value has to be caught here.
        if (o->value != nullptr && value.empty()) refuse("option " + option_text(*o) + " needs a value");
        switch (o->what) {
        case Opt::List: a.list = true; break;
        case Opt::Device: a.device = value; break;
        case Opt::Output: a.output = value; break;
        case Opt::Scan:
            a.scan = true;
            // "--mode=Gray --scan --resolution=300 --scan" gives {1, 2}: main applies both
            // settings to job 1 and nothing new to job 2.
            a.scan_at.push_back(a.settings.size());
            break;
        case Opt::Setting: a.settings.emplace_back(o->name, value); break;
        case Opt::Images: a.images = true; break;
        case Opt::Timeout: {
            char *end = nullptr;
            errno = 0;
            const long t = strtol(value.c_str(), &end, 10);
            // An empty value was refused above, so a null at `end` means the whole text was read:
            // "30s" fails here. The upper limit also keeps the cast to int exact.
            if (*end != '\0' || errno != 0 || t < 1 || t > MAX_TIMEOUT_SECONDS) {
                refuse("--timeout expects seconds from 1 to " + std::to_string(MAX_TIMEOUT_SECONDS));
            }
            a.timeout = static_cast<int>(t);
            break;
        }
        case Opt::Help: usage(stdout); exit(EXIT_OK);
        case Opt::Version: printf("%s (kavrin1) %s\n", PROGRAM, KAVRIN1_VERSION); exit(EXIT_OK);
        }
    }
    // getopt_long moves words that are no options to the end, so they are found here wherever they
    // stood.
    if (optind < argc) refuse(std::string("unexpected argument ") + argv[optind]);
    if (a.list) {
        if (!a.device.empty() || !a.output.empty() || a.scan) refuse("--list takes no other option");
        return a;
    }
    if (a.device.empty() || a.output.empty()) refuse("give --device and --output, or --list");
    if (!a.scan && (a.images || !a.settings.empty())) refuse("scan settings and --images need --scan");
    return a;
}

std::string printable(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Sequence length from the lead byte; 0 marks a byte that cannot start one, such as a
        // stray continuation byte.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = n != 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        // The mask keeps the lead byte's payload: 0xC3 0xA9 has n = 2, mask 0x1F, and gives (3 <<
        // 6) | 0x29 = 0xE9.
        if (ok && n > 1) {
            // No overlong forms, surrogates or values past U+10FFFF.
            uint32_t cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            constexpr uint32_t MIN_OF[] = {0, 0, 0x80, 0x800, 0x10000};
            // U+0080 to U+009F are valid UTF-8 but control characters, so they go too.
            ok = cp >= MIN_OF[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && !(cp >= 0x80 && cp < 0xA0);
        }
        if (!ok || c < 0x20 || c == 0x7F) {
            out += '?';
            // Only one byte is skipped, so a good character right after a broken sequence
            // survives.
            i += 1;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace recorder
