// Trace log routing, line layout, error markers, and the SANE debug channels.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "bugchk.h"
#include "foundation_util.h"

using foundation::Capture;
using foundation::LOG_FILE;
using foundation::read_file;
using foundation::settings;

namespace {

// The build line as loging_start writes it from the compiler's __TIME__ and __DATE__:
// " bugchk(<line>):compiled at HH:MM:SS in Mon DD YYYY\n". In the pattern, 9 stands
// for a digit, ? for a digit or a blank, A for an upper-case and a for a lower-case letter.
bool is_build_line(const std::string &text) {
    const std::string head = " bugchk(";
    if (text.rfind(head, 0) != 0) return false;
    size_t i = head.size();
    const size_t digits = i;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return false;
    const std::string pattern = "):compiled at 99:99:99 in Aaa ?9 9999\n";
    // Equal lengths rule out trailing text and keep text[i] in range throughout the loop below.
    if (text.size() - i != pattern.size()) return false;
    for (size_t k = 0; k < pattern.size(); ++k, ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok;
        switch (pattern[k]) {
        case '9': ok = isdigit(c) != 0; break;
        // The compiler pads a day below 10 with a blank, so the first position of the day takes
        // either form.
        case '?': ok = isdigit(c) != 0 || c == ' '; break;
        case 'A': ok = isupper(c) != 0; break;
        case 'a': ok = islower(c) != 0; break;
        default: ok = c == static_cast<unsigned char>(pattern[k]); break;
        }
        if (!ok) return false;
    }
    return true;
}

enum class Where { Nowhere, Stderr, File };

struct StartCase {
    const char *what;
    const char *file;  // settings file, nullptr for none
    const char *env;   // kvscan5_debuglog, nullptr for unset
    // Value of nLogFile expected after the start, which can be a level that writes nowhere: 7 and
    // -1 from the settings file are kept as they are, while 5 from the environment gives 0.
    int level;
    Where build_line;
};

TEST(TraceLog, LevelFromSettingsOrEnvironment) {
    // A non-zero settings level wins and writes no build line. The environment is consulted when
    // the settings give 0, and there only the exact texts 1 to 4 count; a level taken from it also
    // announces itself with the build line.
    const StartCase cases[] = {
        {"nothing set", nullptr, nullptr, 0, Where::Nowhere},
        {"settings level 3 wins over the environment", "LOG=3\n", "1", 3, Where::Nowhere},
        {"settings level 1", "LOG=1\n", nullptr, 1, Where::Nowhere},
        {"settings level 7 stays and means off", "LOG=7\n", "1", 7, Where::Nowhere},
        {"negative settings level stays", "LOG=-1\n", "3", -1, Where::Nowhere},
        {"settings 0 falls back to the environment", "LOG=0\n", "2", 2, Where::Stderr},
        {"environment 1", nullptr, "1", 1, Where::Stderr},
        {"environment 2", nullptr, "2", 2, Where::Stderr},
        {"environment 3", nullptr, "3", 3, Where::File},
        {"environment 4", nullptr, "4", 4, Where::File},
        {"environment 0", nullptr, "0", 0, Where::Nowhere},
        {"environment 5", nullptr, "5", 0, Where::Nowhere},
        {"leading zero", nullptr, "01", 0, Where::Nowhere},
        {"leading space", nullptr, " 1", 0, Where::Nowhere},
        {"trailing space", nullptr, "1 ", 0, Where::Nowhere},
        {"empty", nullptr, "", 0, Where::Nowhere},
    };
    for (const auto &c : cases) {
        settings(c.file);
        foundation::set_env("kvscan5_debuglog", c.env);
        // Log lines are appended, so a file left by the previous row would be mistaken for this
        // row's output.
        unlink(LOG_FILE);
        // The row for environment 0 follows one that ends at level 4; the reset keeps such an old
        // level from passing for a result of this start.
        nLogFile = 0;
        Capture err;
        loging_start();
        const std::string err_text = err.text();
        const std::string file_text = read_file(LOG_FILE);
        EXPECT_EQ(nLogFile, c.level) << c.what;
        switch (c.build_line) {
        case Where::Nowhere:
            EXPECT_EQ(err_text, "") << c.what;
            EXPECT_EQ(file_text, "") << c.what;
            break;
        case Where::Stderr:
            EXPECT_TRUE(is_build_line(err_text)) << c.what << ": " << err_text;
            EXPECT_EQ(file_text, "") << c.what;
            break;
        case Where::File:
            EXPECT_EQ(err_text, "") << c.what;
            EXPECT_TRUE(is_build_line(file_text)) << c.what << ": " << file_text;
            break;
        }
    }
    unsetenv("kvscan5_debuglog");
    settings(nullptr);
    nLogFile = 0;
}

// Every level: where a log line and an error marker go.
TEST(TraceLog, RoutingByLevel) {
    const struct {
        int level;
        Where where;
    } cases[] = {{0, Where::Nowhere}, {1, Where::Stderr},  {2, Where::Stderr},   {3, Where::File},
                 {4, Where::File},    {5, Where::Nowhere}, {-1, Where::Nowhere}, {100, Where::Nowhere}};
    // One string for both calls checks their order too. The trace line gets its three blanks of
    // indentation, the marker none, and both end in a line break.
    const std::string expected = "   scan_job(42):hello 7\nDETECT ERROR @scan_job(43)\n";
    for (const auto &c : cases) {
        unlink(LOG_FILE);
        nLogFile = c.level;
        Capture err;
        writelog("scan_job", 42, 3, "hello %d", 7);
        error_detect("scan_job", 43);
        const std::string err_text = err.text();
        nLogFile = 0;
        EXPECT_EQ(err_text, c.where == Where::Stderr ? expected : "") << c.level;
        EXPECT_EQ(read_file(LOG_FILE), c.where == Where::File ? expected : "") << c.level;
    }
}

TEST(TraceLog, LineLayout) {
    // Longer than the 1023 characters kept of a message. The cut applies to the message alone, so
    // the module prefix and the line break still appear around it.
    const std::string two_thousand(2000, 'm');
    const struct {
        const char *what;
        int indent;
        std::string message;
        std::string expected;
    } cases[] = {
        {"indentation 3 and a message with its own line break", 3, "MALLOC ptr=abc   @x(7)\n",
         "   mod(12):MALLOC ptr=abc   @x(7)\n\n"},
        {"indentation 0", 0, "<<< sane_init start >>> ", "mod(12):<<< sane_init start >>> \n"},
        {"negative indentation", -4, "m", "mod(12):m\n"},
        {"indentation 1", 1, "m", " mod(12):m\n"},
        {"long message cut to 1023 characters", 0, two_thousand, "mod(12):" + std::string(1023, 'm') + "\n"},
        {"percent in an argument stays text", 0, "%d%s", "mod(12):%d%s\n"},
    };
    for (int level : {1, 3}) {
        for (const auto &c : cases) {
            unlink(LOG_FILE);
            nLogFile = level;
            Capture err;
            // The message goes in as an argument, not as the format, so that the row with %d%s
            // checks that finished text is not formatted a second time.
            writelog("mod", 12, c.indent, "%s", c.message.c_str());
            const std::string text = level == 1 ? err.text() : read_file(LOG_FILE);
            nLogFile = 0;
            EXPECT_EQ(text, c.expected) << c.what << " at level " << level;
        }
    }
}

TEST(TraceLog, FileAppendsAndIsCreatedPrivate) {
    unlink(LOG_FILE);
    // With an empty mask the file gets exactly the mode asked for at creation, so the 0600 below
    // cannot be owed to the tester's own umask.
    const mode_t old = umask(0);
    nLogFile = 3;
    writelog("a", 1, 0, "one");
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(LOG_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    writelog("a", 2, 0, "two");
    nLogFile = 0;
    EXPECT_EQ(read_file(LOG_FILE), "a(1):one\na(2):two\n");
}

// /tmp is world-writable: whatever is planted at the log's path must not receive
// the backend's lines, nor stall it.
TEST(TraceLog, PlantedLinkOrFifoIsNotWritten) {
    const std::string victim = "/tmp/victim-file";
    foundation::write_file(victim, "precious\n");
    unlink(LOG_FILE);
    ASSERT_EQ(symlink(victim.c_str(), LOG_FILE), 0);
    nLogFile = 3;
    writelog("a", 1, 0, "secret");
    error_detect("a", 2);
    nLogFile = 0;
    EXPECT_EQ(read_file(victim), "precious\n");
    struct stat st;
    // lstat looks at the link itself; it shows that the logger left the link in place instead of
    // putting a file there.
    ASSERT_EQ(lstat(LOG_FILE, &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A dangling link must not create its target either.
    unlink(LOG_FILE);
    // Removing the target first leaves the link pointing at nothing; an open that creates files
    // through links would bring the target back.
    unlink(victim.c_str());
    ASSERT_EQ(symlink(victim.c_str(), LOG_FILE), 0);
    nLogFile = 4;
    writelog("a", 3, 0, "secret");
    nLogFile = 0;
    EXPECT_NE(access(victim.c_str(), F_OK), 0);

    // A FIFO without a reader would block an ordinary open for writing forever.
    unlink(LOG_FILE);
    ASSERT_EQ(mkfifo(LOG_FILE, 0666), 0);
    // If a call blocks, the signal ends the test program after 10 seconds, so a stall shows as a
    // failure. The alarm(0) after the writes is needed, or the signal would strike a later test.
    alarm(10);
    nLogFile = 3;
    writelog("a", 4, 0, "line");
    error_detect("a", 5);
    nLogFile = 0;
    alarm(0);
    unlink(LOG_FILE);
}

// A log file someone else created beforehand (as root, the frontend could append
// to anybody's file) gets no line; the user is told once, and a log of our own
// later gets the lines again.
TEST(TraceLog, LogOwnedByAnotherUserIsNotWritten) {
    constexpr uid_t OTHER_USER = 65534;
    unlink(LOG_FILE);
    foundation::write_file(LOG_FILE, "theirs\n");
    // The same mode that the logger gives its own file, which leaves the owner as the difference.
    chmod(LOG_FILE, 0600);
    // Giving a file away needs privileges. Without them the case cannot be set up, and the file is
    // removed before skipping so that later tests do not find it.
    if (chown(LOG_FILE, OTHER_USER, OTHER_USER) != 0) {
        unlink(LOG_FILE);
        GTEST_SKIP() << "cannot give a file to another user here";
    }
    // Run in a child so that the memory of having told the user stays out of this process. What
    // the child prints comes back in r.out and r.err.
    const auto r = foundation::in_child([] {
        nLogFile = 3;
        writelog("a", 1, 0, "scanner at 10.0.0.7");
        error_detect("a", 2);
        writelog("a", 3, 0, "more");
        printf("%s", read_file(LOG_FILE).c_str());
        unlink(LOG_FILE);
        writelog("a", 4, 0, "ours");
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "theirs\n");
    // One notice for three refused calls, two trace lines and a marker.
    EXPECT_EQ(r.err, "kavrin1: /tmp/kavrin1.log belongs to another user (uid 65534); no trace is written\n");
    EXPECT_EQ(read_file(LOG_FILE), "a(4):ours\n");
    unlink(LOG_FILE);
}

TEST(TraceLog, UnwritableLogDropsLinesQuietly) {
    unlink(LOG_FILE);
    ASSERT_EQ(mkdir(LOG_FILE, 0700), 0);  // a directory cannot be opened for writing
    nLogFile = 3;
    Capture err;
    writelog("a", 1, 0, "line");
    error_detect("a", 2);
    EXPECT_EQ(err.text(), "");
    nLogFile = 0;
    rmdir(LOG_FILE);
    // The next line tries again and succeeds.
    nLogFile = 3;
    writelog("a", 3, 0, "again");
    nLogFile = 0;
    EXPECT_EQ(read_file(LOG_FILE), "a(3):again\n");
}

void channel_print(int level, int channel_level, const char *channel, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sanei_debug_msg(level, channel_level, channel, fmt, ap);
    va_end(ap);
}

TEST(DebugChannel, LevelDecidesAndChannelNamePrefixes) {
    const struct {
        // A message is printed when its level does not exceed the channel's: 2 on 2 prints, 3 on 2
        // does not, and a channel at -1 drops level 1.
        int level;
        int channel_level;
        const char *expected;
    } cases[] = {
        {3, 2, ""}, {2, 2, "[chan] value 5\n"}, {0, 0, "[chan] value 5\n"}, {1, 4, "[chan] value 5\n"}, {1, -1, ""},
    };
    for (const auto &c : cases) {
        Capture err;
        channel_print(c.level, c.channel_level, "chan", "value %d\n", 5);
        EXPECT_EQ(err.text(), c.expected) << c.level << " on " << c.channel_level;
    }
}

TEST(DebugChannel, BackendChannelFollowsItsExportedLevel) {
    const int saved = sanei_debug_kavrin1;
    {
        Capture err;
        backend_debug(2, " version: %lx\n", 0x01000001UL);
        EXPECT_EQ(err.text(), "") << "level 0 at load prints nothing";
    }
    sanei_debug_kavrin1 = 2;
    {
        Capture err;
        backend_debug(2, " version: %lx\n", 0x01000001UL);
        EXPECT_EQ(err.text(), "[kavrin1]  version: 1000001\n");
    }
    sanei_debug_kavrin1 = saved;
}

TEST(DebugChannel, InitFromEnvironment) {
    const std::string long_channel(300, 'c');
    // The prefix SANE_DEBUG_ is 11 characters, so 244 letters fill the name up to 255. The cut
    // concerns the variable's name only: the printed message shows all 300 characters of the
    // channel.
    const std::string long_var = "SANE_DEBUG_" + std::string(255 - 11, 'C');
    const struct {
        const char *what;
        std::string channel;
        std::string var;
        const char *value;
        int level;
        std::string message;
    } cases[] = {
        {"set to 4", "sanei_config", "SANE_DEBUG_SANEI_CONFIG", "4", 4,
         "[sanei_debug] Setting debug level of sanei_config to 4.\n"},
        {"unset", "sanei_config", "SANE_DEBUG_SANEI_CONFIG", nullptr, 0, ""},
        {"not a number", "sanei_config", "SANE_DEBUG_SANEI_CONFIG", "abc", 0,
         "[sanei_debug] Setting debug level of sanei_config to 0.\n"},
        {"trailing text", "Mixed_Case", "SANE_DEBUG_MIXED_CASE", "3rd", 3,
         "[sanei_debug] Setting debug level of Mixed_Case to 3.\n"},
        {"name cut to 255 characters", long_channel, long_var, "2", 2,
         "[sanei_debug] Setting debug level of " + long_channel + " to 2.\n"},
    };
    for (const auto &c : cases) {
        foundation::set_env(c.var.c_str(), c.value);
        // A value no row expects, so that the unset case proves that 0 was really written.
        int level = 99;
        Capture err;
        sanei_init_debug(c.channel.c_str(), &level);
        EXPECT_EQ(err.text(), c.message) << c.what;
        EXPECT_EQ(level, c.level) << c.what;
        unsetenv(c.var.c_str());
    }
}

// With standard error on a socket (as under inetd-started saned), channel output
// goes to the system log. The child gets a private /dev with its own /dev/log.
TEST(DebugChannel, SocketStderrGoesToSystemLog) {
    const auto r = foundation::in_child([] {
        // The exit code 77 tells the parent that the environment does not allow this setup, which
        // becomes a skip instead of a failure.
        if (unshare(CLONE_NEWNS) != 0) return 77;
        // Makes mounts private, recursively, before /dev is covered; with shared propagation the
        // tmpfs would appear outside this namespace as well.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0) return 77;
        // A datagram socket keeps message boundaries, so one recv below returns one log message.
        // It must be bound before the first debug call, which needs /dev/log to be there.
        const int logsock = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        if (bind(logsock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return 77;
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 77;
        const int saved_err = dup(STDERR_FILENO);
        dup2(pair[0], STDERR_FILENO);
        sanei_debug_kavrin1 = 2;
        backend_debug(2, "hello %d\n", 42);
        // The percent sign in the channel name must come out as plain text and not be taken as the
        // start of a conversion.
        channel_print(1, 1, "odd%channel", "x%sy\n", "Z");
        dup2(saved_err, STDERR_FILENO);
        char buf[512];
        for (int i = 0; i < 2; ++i) {
            // Without waiting, a message that was not sent ends the child with code 2 instead of
            // hanging it. One byte is left for the terminator.
            const ssize_t n = recv(logsock, buf, sizeof buf - 1, MSG_DONTWAIT);
            if (n <= 0) return 2;
            buf[n] = '\0';
            // The system log text starts with a priority and a time; printing from the first
            // bracket drops them and leaves a fixed text to compare.
            printf("%s|", strchr(buf, '[') != nullptr ? strchr(buf, '[') : buf);
        }
        // Nothing reached the socket that stands for standard error.
        if (recv(pair[1], buf, sizeof buf, MSG_DONTWAIT) > 0) return 3;
        return 0;
    });
    if (r.exit_code == 77) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "[kavrin1] hello 42\n|[odd%channel] xZy\n|");
}

}  // namespace
