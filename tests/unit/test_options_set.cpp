// Reading and writing option values: constraints, info bits and the coupling of
// size detection, deskew, blank removal and the flatbed sources.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options_handle.h"

using namespace options_test;

namespace {

// Sets and reads options through sane_kavrin1_control_option or the helpers of Handle, and checks
// three things together: the status, the info word and the value stored afterwards. An invalid
// request returns an error and changes nothing. A correctable one returns GOOD with
// SANE_INFO_INEXACT and stores the nearest allowed value. Setting one option can also change
// others, so several tests run a series of sets on a single handle, where the order matters. The
// info word is mostly preset to 99, so that a call which fails to write it is noticed.
constexpr SANE_Int RELOAD_BOTH = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
// A value refused by a coupling rule: stored otherwise than asked, and options to reload.
constexpr SANE_Int REFUSED = RELOAD_BOTH | SANE_INFO_INEXACT;

TEST(OptionControl, RefusedCallsAndActions) {
    Handle h(full_profile());
    SANE_Word w = 300;
    SANE_Int info = 99;
    // NUM_OPTIONS is the first index past the end. The info word must be cleared even when the
    // index is refused.
    for (int bad : {NUM_OPTIONS, -1, 1000}) {
        info = 99;
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_control_option(h.get(), bad, SANE_ACTION_GET_VALUE, &w, &info));
        EXPECT_EQ(0, info);
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_control_option(h.get(), bad, SANE_ACTION_SET_VALUE, &w, &info));
        EXPECT_EQ(0, info);
    }
    EXPECT_EQ(SANE_STATUS_UNSUPPORTED,
              sane_kavrin1_control_option(h.get(), optResolution, SANE_ACTION_SET_AUTO, nullptr, &info));
    // 3 is one past the last action SANE defines. The call answers GOOD but does nothing: info
    // becomes 0 and the resolution stays at its default of 100 although w holds 300.
    w = 300;
    EXPECT_EQ(SANE_STATUS_GOOD,
              sane_kavrin1_control_option(h.get(), optResolution, static_cast<SANE_Action>(3), &w, &info));
    EXPECT_EQ(0, info);
    EXPECT_EQ(100, h.word(optResolution));

    // Groups have no value; the count is read-only.
    for (int group : {optGroupMode, optGroupGeometry})
        EXPECT_EQ(SANE_STATUS_INVAL, sane_kavrin1_control_option(h.get(), group, SANE_ACTION_GET_VALUE, &w, nullptr));
    for (int ro : {optCount, optGroupMode, optGroupGeometry}) {
        w = 17;
        info = 99;
        EXPECT_EQ(SANE_STATUS_INVAL, h.set_word(ro, w, &info)) << ro;
        EXPECT_EQ(0, info);
    }
    // The attempt to store 17 above must not have reached the count, because a frontend uses it to
    // know how many options to ask for.
    EXPECT_EQ(NUM_OPTIONS, h.word(optCount));
    // A frontend that passes no buffer gets an error, not a crash.
    EXPECT_EQ(SANE_STATUS_INVAL,
              sane_kavrin1_control_option(h.get(), optMode, SANE_ACTION_GET_VALUE, nullptr, nullptr));
    EXPECT_EQ(SANE_STATUS_INVAL,
              sane_kavrin1_control_option(h.get(), optMode, SANE_ACTION_SET_VALUE, nullptr, nullptr));
}

TEST(OptionControl, ReadsTextIntoTheCallersBuffer) {
    Handle h(flatbed_profile());
    char buf[64];
    // The filler shows how far the call writes. FlatBed takes bytes 0 to 6 and its terminator byte
    // 7, so byte 8 must still be an x.
    memset(buf, 'x', sizeof buf);
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_control_option(h.get(), optScanSrc, SANE_ACTION_GET_VALUE, buf, nullptr));
    EXPECT_STREQ("FlatBed", buf);
    EXPECT_EQ('x', buf[8]);  // the terminator, nothing beyond
}

struct WordCase {
    const char *what;
    int index;
    SANE_Word value;
    SANE_Status status;
    SANE_Int info;
    SANE_Word stored;
};

TEST(OptionControl, WordValues) {
    // Each row starts from the defaults of a new handle. A word list refuses what it does not
    // contain, so 250 leaves 100 in place, whereas a range corrects the value: 60 becomes 50, and
    // -7.25 goes to the nearest whole step, -7. Resolution and area edges change the frame, so
    // they ask for the parameters to be reloaded; brightness, contrast and sensitivity do not.
    const WordCase cases[] = {
        {"off-list resolution", optResolution, 250, SANE_STATUS_INVAL, 0, 100},
        {"listed resolution", optResolution, 300, SANE_STATUS_GOOD, SANE_INFO_RELOAD_PARAMS, 300},
        {"inactive brightness is still set", optBrightness, SANE_FIX(10), SANE_STATUS_GOOD, 0, SANE_FIX(10)},
        {"brightness clamped", optBrightness, SANE_FIX(60), SANE_STATUS_GOOD, SANE_INFO_INEXACT, SANE_FIX(50)},
        {"contrast clamped below", optContrast, SANE_FIX(-70), SANE_STATUS_GOOD, SANE_INFO_INEXACT, SANE_FIX(-50)},
        {"contrast quantised", optContrast, SANE_FIX(-7.25), SANE_STATUS_GOOD, SANE_INFO_INEXACT, SANE_FIX(-7)},
        {"double feed", optMultiFeedDetect, SANE_TRUE, SANE_STATUS_GOOD, 0, SANE_TRUE},
        {"sensitivity", optBlankRemovalLvl, SANE_FIX(75), SANE_STATUS_GOOD, 0, SANE_FIX(75)},
        {"sensitivity clamped", optBlankRemovalLvl, SANE_FIX(101), SANE_STATUS_GOOD, SANE_INFO_INEXACT, SANE_FIX(100)},
        {"tl-y on the grid", optTLY, 6553 * 100, SANE_STATUS_GOOD, SANE_INFO_RELOAD_PARAMS, 6553 * 100},
        {"tl-x below the range", optTLX, SANE_FIX(-5), SANE_STATUS_GOOD, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(full_profile());
        SANE_Int info = 99;
        EXPECT_EQ(c.status, h.set_word(c.index, c.value, &info));
        EXPECT_EQ(c.info, info);
        EXPECT_EQ(c.stored, h.word(c.index));
    }
}

TEST(OptionControl, AreaAboveTheMaximumIsClamped) {
    Handle h(full_profile());
    SANE_Int info = 0;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRX, SANE_FIX(500), &info));
    EXPECT_EQ(SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS, info);
    // The maximum, on the tenth-of-a-millimetre grid.
    const SANE_Word stored = h.word(optBRX);
    EXPECT_LE(stored, rangeXmm.max);
    EXPECT_GT(stored, rangeXmm.max - rangeXmm.quant);
    EXPECT_EQ(216, h->mm_right);
}

// A device that lists no modes still has a text stored for the option, Black & White, but no set
// can match anything.
Profile with_empty_modes() {
    Profile p = flatbed_profile();
    p.modes.clear();
    return p;
}

struct TextCase {
    const char *what;
    Profile profile;
    int index;
    const char *typed;
    SANE_Status status;
    SANE_Int info;
    const char *stored;
};

TEST(OptionControl, TextValuesAreCompletedOrRefused) {
    // Typed text is compared without regard to case and may be a prefix, as long as it fits only
    // one entry; the spelling from the list is then stored. An empty text is a prefix of every
    // mode and so is ambiguous. Up to "(center" two feeder sources still fit, while "(center
    // aligned," leaves only the duplex one. Going from one feeder to another reports 0, because no
    // switch changes between active and inactive.
    const TextCase cases[] = {
        {"any case", full_profile(), optMode, "true gray", SANE_STATUS_GOOD, RELOAD_BOTH, "True Gray"},
        {"unambiguous prefix", full_profile(), optMode, "24bit", SANE_STATUS_GOOD, RELOAD_BOTH, "24bit Color[Fast]"},
        {"prefix in another case", full_profile(), optMode, "gray[", SANE_STATUS_GOOD, RELOAD_BOTH,
         "Gray[Error Diffusion]"},
        {"unknown mode", full_profile(), optMode, "Lineart", SANE_STATUS_INVAL, 0, "24bit Color[Fast]"},
        {"ambiguous (empty) mode", full_profile(), optMode, "", SANE_STATUS_INVAL, 0, "24bit Color[Fast]"},
        {"mode not offered", gray_profile(), optMode, "24bit Color[Fast]", SANE_STATUS_INVAL, 0, "Black & White"},
        {"no mode offered", with_empty_modes(), optMode, "Black & White", SANE_STATUS_INVAL, 0, "Black & White"},
        {"ambiguous source", full_profile(), optScanSrc, "automatic document feeder(center", SANE_STATUS_INVAL, 0,
         ADF_LEFT},
        {"feeder source", full_profile(), optScanSrc, "automatic document feeder(center aligned,", SANE_STATUS_GOOD, 0,
         ADF_CENTER_DUPLEX},
        {"flatbed source", full_profile(), optScanSrc, "flatbed", SANE_STATUS_GOOD, RELOAD_BOTH, "FlatBed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.profile);
        SANE_Int info = 99;
        EXPECT_EQ(c.status, h.set_text(c.index, c.typed, &info));
        EXPECT_EQ(c.info, info);
        EXPECT_EQ(c.stored, h.text(c.index));
    }
}

// Steps on one handle: the value set, the info word expected and the switches after it.
struct Step {
    // When source is set, value is ignored and index must name the source option, since the step
    // then stores text.
    int index;
    SANE_Word value;
    const char *source;  // set this source instead when not null
    SANE_Int info;
    SANE_Word size, skew, blank;
};

struct CouplingCase {
    const char *what;
    Profile profile;
    // The steps build on each other, so moving or dropping one changes what the later ones should
    // expect.
    std::vector<Step> steps;
};

Profile no_size_detection() {
    Profile p = full_profile();
    p.size_detect = false;
    return p;
}

TEST(OptionControl, SwitchesFollowSizeDetectionAndSource) {
    // The columns after info are size detection, deskew and blank removal. In the second case
    // setting deskew also turns size detection on, and turning size detection off clears both
    // switches. Turning it on again reports 0 and brings neither back. In the third case the
    // flatbed clears the two switches but leaves size detection on, and returning to a feeder only
    // makes them usable again. In the last case deskew can be on while size detection is 0, and
    // setting size detection to 0 leaves it alone.
    const CouplingCase cases[] = {
        {"right after open the default flatbed source already counts",
         flatbed_profile(),
         {
             {optBlankRemoval, 1, nullptr, REFUSED, 0, 0, 0},
             {optSkewAdjust, 1, nullptr, REFUSED, 0, 0, 0},
             {optSkewAdjust, 0, nullptr, RELOAD_BOTH, 0, 0, 0},
         }},
        {"size detection off clears deskew and blank removal",
         full_profile(),
         {
             {optResolution, 200, nullptr, SANE_INFO_RELOAD_PARAMS, 0, 0, 0},
             {optSkewAdjust, 1, nullptr, RELOAD_BOTH, 1, 1, 0},
             {optBlankRemoval, 1, nullptr, RELOAD_BOTH, 1, 1, 1},
             {optSizeDetect, 0, nullptr, RELOAD_BOTH, 0, 0, 0},
             {optSizeDetect, 1, nullptr, 0, 1, 0, 0},
             {optBlankRemoval, 0, nullptr, 0, 1, 0, 0},
         }},
        {"flatbed source clears both and refuses them",
         full_profile(),
         {
             {optResolution, 200, nullptr, SANE_INFO_RELOAD_PARAMS, 0, 0, 0},
             {optBlankRemoval, 1, nullptr, RELOAD_BOTH, 1, 0, 1},
             {optSkewAdjust, 1, nullptr, RELOAD_BOTH, 1, 1, 1},
             {optScanSrc, 0, "FlatBed", RELOAD_BOTH, 1, 0, 0},
             {optSkewAdjust, 1, nullptr, REFUSED, 1, 0, 0},
             {optBlankRemoval, 1, nullptr, REFUSED, 1, 0, 0},
             // Back on a feeder the switches are active again, which the frontend must reload.
             {optScanSrc, 0, ADF_LEFT_DUPLEX, SANE_INFO_RELOAD_OPTIONS, 1, 0, 0},
             {optScanSrc, 0, ADF_CENTER, 0, 1, 0, 0},
             {optBlankRemoval, 1, nullptr, RELOAD_BOTH, 1, 0, 1},
         }},
        {"without size detection nothing is linked",
         no_size_detection(),
         {
             {optResolution, 200, nullptr, SANE_INFO_RELOAD_PARAMS, 0, 0, 0},
             {optSkewAdjust, 1, nullptr, 0, 0, 1, 0},
             {optBlankRemoval, 1, nullptr, 0, 0, 1, 1},
             {optSizeDetect, 0, nullptr, 0, 0, 1, 1},
             // The flatbed rule holds with or without the link.
             {optScanSrc, 0, "FlatBed", RELOAD_BOTH, 0, 0, 0},
             {optSkewAdjust, 1, nullptr, REFUSED, 0, 0, 0},
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(c.profile);
        int n = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(n++);
            SANE_Int info = 99;
            // A refusal by a coupling rule is not an error: the status is GOOD for every step, and
            // only the inexact bit and the stored 0 reveal it.
            const SANE_Status st = s.source != nullptr ? h.set_text(s.index, s.source, &info)
                                                       : h.set_word(s.index, s.value, &info);
            EXPECT_EQ(SANE_STATUS_GOOD, st);
            EXPECT_EQ(s.info, info);
            EXPECT_EQ(s.size, h.word(optSizeDetect));
            EXPECT_EQ(s.skew, h.word(optSkewAdjust));
            EXPECT_EQ(s.blank, h.word(optBlankRemoval));
        }
    }
}

// In the lists passed to this below, the first name is the one the handle opens with.
Profile with_only_sources(std::vector<std::string> sources) {
    Profile p = full_profile();
    p.sources = std::move(sources);
    return p;
}

// The first set after open is judged on the default source the frontend sees, and
// answers just as the same set does after any other option has been set.
TEST(OptionControl, FirstSetAfterOpenIsJudgedOnTheDefaultSource) {
    const struct {
        Profile profile;
        const char *source;  // the default
    } devices[] = {
        {full_profile(), ADF_LEFT},
        {with_only_sources({"FlatBed", ADF_CENTER}), "FlatBed"},
        {with_only_sources({"FlatBed"}), "FlatBed"},
        {with_only_sources({ADF_CENTER, ADF_CENTER_DUPLEX}), ADF_CENTER},
        {with_only_sources({ADF_LEFT_DUPLEX}), ADF_LEFT_DUPLEX},
        {with_only_sources({"Card Slot"}), "Card Slot"},
    };
    const struct {
        int index;
        // The two switches depend on the source, while the sensitivity is a plain value that any
        // source accepts. Testing all three separates the rule for the flatbed from storing in
        // general.
        SANE_Word value;
    } sets[] = {{optSkewAdjust, SANE_TRUE}, {optBlankRemoval, SANE_TRUE}, {optBlankRemovalLvl, SANE_FIX(70)}};
    for (const auto &d : devices) {
        SCOPED_TRACE(d.source);
        const bool flatbed = std::string(d.source) == "FlatBed";
        for (const auto &s : sets) {
            SCOPED_TRACE(s.index);
            // A new handle for every option, because any earlier set would have recomputed the
            // source id and hidden a wrong one left by opening.
            Handle first(d.profile);
            ASSERT_EQ(d.source, first.text(optScanSrc));
            EXPECT_EQ(get_scansrc_id(first.get(), d.source), first->devcap->cur_src_id);
            SANE_Int info = 99;
            ASSERT_EQ(SANE_STATUS_GOOD, first.set_word(s.index, s.value, &info));
            if (s.index == optBlankRemovalLvl) {
                // Stored on any source.
                EXPECT_EQ(0, info);
                EXPECT_EQ(s.value, first.word(s.index));
            } else {
                // Card Slot is no feeder, yet the switches work there too: only the flatbed
                // refuses them.
                EXPECT_EQ(flatbed ? REFUSED : RELOAD_BOTH, info);
                EXPECT_EQ(flatbed ? 0 : 1, first.word(s.index));
                EXPECT_EQ(1, first.word(optSizeDetect));  // switched on by the link, even where refused
            }

            Handle later(d.profile);
            // An unrelated set comes first and makes the handle recompute its current ids. If
            // opening had left the source id stale, the two handles would answer differently to
            // the set that follows.
            ASSERT_EQ(SANE_STATUS_GOOD, later.set_word(optResolution, 200));
            SANE_Int later_info = 99;
            ASSERT_EQ(SANE_STATUS_GOOD, later.set_word(s.index, s.value, &later_info));
            EXPECT_EQ(later_info, info);
            // This runs over a span of option indexes, so it relies on the switches and the
            // sensitivity lying between these two in the order of the options.
            for (int i = optMultiFeedDetect; i <= optBlankRemovalLvl; ++i)
                EXPECT_EQ(later.word(i), first.word(i)) << i;
        }
    }
}

// Whether deskew, blank removal and its sensitivity can be used, for every source
// and with and without the device's offers: inactive exactly where a set cannot
// switch them on, and a refused set told as inexact.
TEST(OptionControl, SwitchesInactiveWhereTheyCannotBeOn) {
    Profile all = full_profile();
    all.sources.push_back("Card Slot");
    // The variants are copied from all, so Card Slot has to be added before this point to be
    // offered by each of them.
    Profile no_skew = all;
    no_skew.skew = false;
    Profile no_levels = all;
    // -1 in all three levels stands for a device that reports none. Blank removal itself stays
    // usable and only its sensitivity becomes inactive.
    no_levels.blank_def = no_levels.blank_min = no_levels.blank_max = -1;
    Profile none = all;
    none.skew = none.blank = false;
    struct Offer {
        const char *what;
        Profile profile;
        bool skew, blank, level;  // offered by the device
    } const offers[] = {
        {"every feature", all, true, true, true},
        {"no skew adjustment", no_skew, false, true, true},
        {"blank removal without levels", no_levels, true, true, false},
        {"neither", none, false, false, false},
    };
    const char *const sources[] = {"FlatBed", ADF_LEFT, ADF_CENTER, ADF_LEFT_DUPLEX, ADF_CENTER_DUPLEX, "Card Slot"};
    auto active = [](const Handle &h, int i) { return (h.opt(i).cap & SANE_CAP_INACTIVE) == 0; };
    for (const Offer &o : offers) {
        SCOPED_TRACE(o.what);
        // Every ordered pair is tried, including a source followed by itself, since the answer
        // depends on the source being left as well as on the new one.
        for (const char *from : sources) {
            for (const char *to : sources) {
                SCOPED_TRACE(std::string(from) + " -> " + to);
                Handle h(o.profile);
                ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, from));
                const bool was_flatbed = std::string(from) == "FlatBed";
                const bool flatbed = std::string(to) == "FlatBed";
                SANE_Int info = 99;
                ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, to, &info));
                // Options to reload on the flatbed (the switches are cleared) and whenever
                // the activity changed; nothing else.
                const bool changes = was_flatbed != flatbed && (o.skew || o.blank);
                EXPECT_EQ(flatbed ? RELOAD_BOTH : changes ? SANE_INFO_RELOAD_OPTIONS : 0, info);
                EXPECT_EQ(o.skew && !flatbed, active(h, optSkewAdjust));
                EXPECT_EQ(o.blank && !flatbed, active(h, optBlankRemoval));
                EXPECT_EQ(o.level && !flatbed, active(h, optBlankRemovalLvl));
                // The expected value depends on the source alone, not on what the device offers.
                // On a feeder a switch that is shown as inactive is still stored as 1, so the
                // inactive flag guides the frontend but does not block a set. Blank removal comes
                // second, when size detection is already on, and must report the reload all the
                // same.
                for (int i : {optSkewAdjust, optBlankRemoval}) {
                    SCOPED_TRACE(i);
                    info = 99;
                    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(i, 1, &info));
                    EXPECT_EQ(flatbed ? 0 : 1, h.word(i));
                    EXPECT_EQ(flatbed, (info & SANE_INFO_INEXACT) != 0);
                    EXPECT_NE(0, info & SANE_INFO_RELOAD_OPTIONS);  // size detection follows
                }
                // The sensitivity is stored on any source, inactive or not.
                info = 99;
                ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBlankRemovalLvl, SANE_FIX(70), &info));
                EXPECT_EQ(0, info);
                EXPECT_EQ(SANE_FIX(70), h.word(optBlankRemovalLvl));
            }
        }
    }
}

// A word moved by the scan area's own rule is not what was asked for either. The
// 10 mm it moves to lie on the option's grid, so that setting them is exact.
TEST(OptionControl, EqualEdgesReportTheMovedValue) {
    Handle h(full_profile());
    SANE_Int info = 99;
    ASSERT_EQ(0, h.word(optTLX));
    SANE_Word w = 0;  // on the grid: no rounding
    // Called directly because the word is both input and output: the 0 passed in makes the edges
    // equal, and the call writes the moved value back into w. Without that write the frontend
    // would go on showing 0 while the option holds 9.999 mm.
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_control_option(h.get(), optBRX, SANE_ACTION_SET_VALUE, &w, &info));
    EXPECT_EQ(SANE_INFO_RELOAD_PARAMS | SANE_INFO_INEXACT, info);
    EXPECT_EQ(100 * rangeXmm.quant, h.word(optBRX));  // 9.999 mm
    EXPECT_EQ(h.word(optBRX), w);                     // what the frontend was handed
    EXPECT_EQ(10, h->mm_right);
    // Setting the returned word again must change nothing. A value of exactly 10 mm would fail
    // here, since it lies off the grid, would be rounded and so be reported as inexact once more.
    info = 99;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optBRX, w, &info));
    EXPECT_EQ(SANE_INFO_RELOAD_PARAMS, info);
    EXPECT_EQ(w, h.word(optBRX));
}

// What SANE's backend tester does with every range option: a value beyond either
// end is corrected (inexact), and the corrected value handed back, set again, is
// taken exactly. Both on fresh handles and in one pass over every option.
TEST(OptionControl, CorrectedValueSetAgainIsExact) {
    const int ranged[] = {optBrightness, optContrast, optBlankRemovalLvl, optTLX, optTLY, optBRX, optBRY};
    // The two values lie one fixed-point unit, 1/65536, outside the range. The call replaces w
    // with the corrected word, so the second call sets exactly what the first handed back. For
    // br-x the corrected minimum can meet tl-x at 0 and be moved to 10 mm, and that value too must
    // be taken unchanged.
    const auto check = [](Handle &h, int i) {
        SCOPED_TRACE(i);
        const SANE_Range *r = h.opt(i).constraint.range;
        ASSERT_NE(nullptr, r);
        for (SANE_Word beyond : {r->min - 1, r->max + 1}) {
            SCOPED_TRACE(beyond);
            SANE_Word w = beyond;
            SANE_Int info = 0;
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_control_option(h.get(), i, SANE_ACTION_SET_VALUE, &w, &info));
            EXPECT_NE(0, info & SANE_INFO_INEXACT);
            EXPECT_EQ(h.word(i), w);
            const SANE_Word handed = w;
            info = 0;
            ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_control_option(h.get(), i, SANE_ACTION_SET_VALUE, &w, &info));
            EXPECT_EQ(0, info & SANE_INFO_INEXACT);
            EXPECT_EQ(handed, w);
            EXPECT_EQ(handed, h.word(i));
        }
    };
    // New handles test each option against the default edges. The single handle afterwards carries
    // every earlier change along, so each edge meets the ones that the options before it have
    // left.
    for (const Profile &p : {full_profile(), flatbed_profile(), gray_profile()}) {
        for (int i : ranged) {
            Handle h(p);
            check(h, i);
        }
        Handle h(p);
        for (int i : ranged) check(h, i);
    }
}

TEST(OptionControl, ReadingParametersAlsoUpdatesTheSource) {
    Handle h(full_profile());
    SANE_Parameters p;
    // No option has been set yet, so the source id checked next belongs to the default source, the
    // left aligned feeder. Deskew is accepted there and, by switching size detection on, asks for
    // both reloads.
    ASSERT_EQ(SANE_STATUS_GOOD, sane_kavrin1_get_parameters(h.get(), &p));
    EXPECT_EQ(4, h->devcap->cur_src_id);
    SANE_Int info = 99;
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optSkewAdjust, 1, &info));
    EXPECT_EQ(RELOAD_BOTH, info);
    EXPECT_EQ(1, h.word(optSkewAdjust));
}

TEST(OptionControl, EverySetRecomputesTheCurrentIdentifiers) {
    Handle h(full_profile());
    // Changing the mode also brings the other two ids up to date: 0 for the default 100 dpi and 4
    // for the default source. Id 9 further down is the one that the source tables give as duplex,
    // align 0 and paper 2.
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, "true"));
    EXPECT_EQ(3, h->devcap->cur_mode_id);
    EXPECT_EQ(0, h->devcap->cur_reso_id);  // 100 dpi
    EXPECT_EQ(4, h->devcap->cur_src_id);
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_word(optResolution, 600));
    EXPECT_EQ(7, h->devcap->cur_reso_id);
    ASSERT_EQ(SANE_STATUS_GOOD, h.set_text(optScanSrc, "Automatic Document Feeder(center aligned,Duplex)"));
    EXPECT_EQ(9, h->devcap->cur_src_id);
    // A refused set leaves everything as it was.
    EXPECT_EQ(SANE_STATUS_INVAL, h.set_word(optResolution, 400));
    EXPECT_EQ(7, h->devcap->cur_reso_id);
    EXPECT_EQ(600, h.word(optResolution));
}

TEST(OptionControl, NullInfoPointerIsAccepted) {
    Handle h(full_profile());
    // 999 mm is clamped, which would normally be reported as inexact. With no info pointer the
    // report has to be dropped instead of written. The last call covers the same for a refused
    // text.
    EXPECT_EQ(SANE_STATUS_GOOD, h.set_word(optBRX, SANE_FIX(999)));
    EXPECT_EQ(SANE_STATUS_GOOD, h.set_text(optMode, "black"));
    EXPECT_EQ("Black & White", h.text(optMode));
    EXPECT_EQ(SANE_STATUS_INVAL, h.set_text(optMode, "x"));
}

}  // namespace

namespace {

TEST(OptionControl, TraceLines) {
    const int saved = nLogFile;
    nLogFile = 1;  // standard error
    testing::internal::CaptureStderr();
    {
        // The block closes the handle before the captured text is fetched, so the log covers its
        // whole life.
        Handle h(flatbed_profile());
        h.set_word(optResolution, 300);
        h.set_text(optMode, "true");
        h.text(optScanSrc);
        h.set_word(optResolution, 250);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // leave tracing on for the tests that follow.
    nLogFile = saved;

    const auto line = [](int index, const std::string &verb, const std::string &value) {
        return verb + ":" + debug_option_string(index) + "  val=" + value;
    };
    // The entries must appear in this order. The mode was typed as "true" but is logged as True
    // Gray, so the trace shows the completed value and not the text received.
    const std::string want[] = {
        "option(",  // every line names the module
        "InitOptions (My_Scanner *this)",
        "MODE : default = 24bit Color[Fast]",
        "InitOptions (My_Scanner *this) end",
        line(optResolution, "PUT", "300"),
        line(optMode, "PUT", "True Gray"),
        line(optScanSrc, "GET", "FlatBed"),
        "DETECT ERROR @option(",  // the refused 250 dpi
    };
    size_t at = 0;
    for (const std::string &w : want) {
        const size_t found = log.find(w, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << w << "\n" << log;
        // The search resumes at the start of the match and not behind it, so one log line can
        // satisfy two entries, such as the module name and the message after it.
        at = found;
    }
    // The refused resolution leaves an error line but no PUT line, so a PUT in the log means that
    // the value was stored.
    EXPECT_EQ(std::string::npos, log.find(line(optResolution, "PUT", "250")));
}

}  // namespace
