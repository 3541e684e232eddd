#!/usr/bin/env python3
"""Scanning benchmarks as one table, run inside tests/sandbox by scripts/bench.

Every figure is the minimum and the median of at least RUNS runs (the samples column)
next to a baseline measured in the same run: memcpy or copy-and-invert of the same
bytes for delivery, the sane `test` backend ("Color pattern", the same pixel geometry,
through dll like ours) for everything a frontend sees. The ratio compares medians; the
target column holds what the figure should reach, and the last column whether this
run reaches it.

  bench.py BUILD_DIR [--quick | --smoke] [--build-type TYPE] [--only PART,...]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SRC = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
DEV = "kavrin1:net1;dev0"
DUPLEX = "Automatic Document Feeder(left aligned,Duplex)"
COLOUR = "24bit Color[Fast]"
A4 = (210.0, 297.0)
KIB32, MIB1 = 32 << 10, 1 << 20
RUN_TIMEOUT_S = 30  # the longest run here takes some 10 s
SMOKE_RUN_TIMEOUT_S = 20  # within the smoke test's own time limit, so a hang is named
TEST_BACKEND_TRIES = 6  # it was seen to hang three times in a row
# A listing takes a few milliseconds, mostly the start of scanimage itself, and one
# preemption moves a run by a fifth: many runs keep the median still.
LISTING_RUNS = 31
PARTS = ("delivery", "batches", "memory", "first-byte", "listing")


def run_bounded(cmd, env, cwd, capture, timeout):
    """subprocess.run with a time bound that also ends the command's own children (the
    peak-memory wrapper runs scanimage below it)."""
    p = subprocess.Popen(cmd, env=env, cwd=cwd, start_new_session=True,
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        raise
    return subprocess.CompletedProcess(cmd, p.returncode, out, err)


class Bench:
    def __init__(self, build, work, smoke=False):
        self.build, self.work, self.smoke = build, work, smoke
        self.timeout = SMOKE_RUN_TIMEOUT_S if smoke else RUN_TIMEOUT_S
        self.rows = []
        self.notes = []
        self.env = dict(os.environ)
        self.env["LD_LIBRARY_PATH"] = f"{build}/backend:{build}/simcore"
        self.env["KAVRIN1_SIMCORE_PROFILE"] = f"{work}/profile"
        for name, backend in (("ours", "kavrin1"), ("test", "test")):
            os.makedirs(f"{work}/{name}.d")
            with open(f"{work}/{name}.d/dll.conf", "w") as f:
                f.write(backend + "\n")
        os.makedirs("/opt/kavrin/scanner/kavrin1/models", exist_ok=True)
        os.makedirs("/etc/opt/kavrin/scanner/kavrin1", exist_ok=True)
        models = f"{SRC}/packaging/models"
        for m in os.listdir(models):
            if m.endswith(".ini"):
                shutil.copy(f"{models}/{m}", "/opt/kavrin/scanner/kavrin1/models/")
        with open("/usr/local/etc/sane.d/kavrin1.ini", "w") as f:
            f.write("Browse=0\n")  # no mDNS search: the listing compares local work only
        with open("/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg", "w") as f:
            f.write('DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 \n')
        self.profile(1)  # the simulated core starts only with a profile, whichever part runs

    def profile(self, sheets):
        with open(f"{self.work}/profile", "w") as f:
            f.write(f"sheets = {sheets}\n")

    def env_for(self, who):
        e = dict(self.env)
        e["SANE_CONFIG_DIR"] = f"{self.work}/{who}.d"
        return e

    def run(self, cmd, who="ours", capture=True):
        env = self.env_for(who)
        if os.path.basename(cmd[0]) == "scanimage" and os.environ.get("KAVRIN1_PRELOAD"):
            # a sanitised backend inside an uninstrumented frontend (the smoke test)
            env["LD_PRELOAD"] = os.environ["KAVRIN1_PRELOAD"]
            env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
        for attempt in range(TEST_BACKEND_TRIES if who == "test" else 1):
            try:
                r = run_bounded(cmd, env, self.work, capture, self.timeout)
                break
            except subprocess.TimeoutExpired:
                # The test backend was seen to block for good on the dynamic loader's
                # lock (sane_start in pthread_create mid-batch, sane_exit in dlclose).
                # Such a run is its fault, not a figure: it is run again. A hang of
                # ours is not excused.
                if who != "test" or attempt + 1 == TEST_BACKEND_TRIES:
                    raise RuntimeError(f"{' '.join(cmd)} ran over {self.timeout} s") from None
                names = [os.path.basename(c) for c in cmd]
                shown = cmd[names.index("scanimage"):] if "scanimage" in names else cmd
                self.notes.append(f"the test backend hung once and was run again: {' '.join(shown)[:100]}")
        if r.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.strip()[-400:]}")
        return r.stdout

    def add(self, case, unit, ours, base, base_name, higher_is_better, target=None):
        """ours and base are samples; the ratio is ours/base in the sense of `unit`."""
        self.rows.append((case, unit, ours, base, base_name, higher_is_better, target))

    # --- in-process delivery -------------------------------------------------------
    def delivery(self, dpi, size_mm, runs, processes=3):
        """The runs of `processes` processes together: the 1-bit ratio of one process
        was seen anywhere from 0.90 to 1.05, the same in all its runs (where its
        threads ran, which memory it got), and one process alone can be either."""
        self.profile(1)
        out = "".join(self.run([f"{self.build}/bench/bench_scan", DEV.split(":", 1)[1], str(dpi),
                                str(size_mm[0]), str(size_mm[1]), str(runs)]) for _ in range(processes))
        cases = {}
        for line in out.splitlines():
            f = line.split()
            if not f or f[0] != "read":
                continue
            key = (f[1], int(f[2]))
            vals = dict(zip(f[4::2], f[5::2]))
            mb = int(vals["bytes"]) / 1e6
            c = cases.setdefault(key, {})
            for k in ("memcpy", "invert"):
                if k in vals:
                    c.setdefault(k, []).append(mb / float(vals[k]))
            c.setdefault("read", []).append(mb / float(f[3]))
        for (mode, buf), c in cases.items():
            bname = "32 KiB" if buf == KIB32 else "1 MiB"
            if mode == "1-bit":
                self.add(f"sane_read 1-bit {dpi} dpi, {bname}", "MB/s", c["read"], c["memcpy"], "memcpy", True)
                self.add(f"sane_read 1-bit {dpi} dpi, {bname}", "MB/s", c["read"], c["invert"],
                         "copy+invert", True, 0.95)
            else:
                self.add(f"sane_read {mode} {dpi} dpi, {bname}", "MB/s", c["read"], c["memcpy"], "memcpy", True,
                         0.95 if buf == MIB1 else 0.90)

    # --- geometry ------------------------------------------------------------------
    def our_options(self, dpi, size_mm, source=DUPLEX):
        return [f"source={source}", f"mode={COLOUR}", f"resolution={dpi}", "tl-x=0", "tl-y=0",
                f"br-x={size_mm[0]}", f"br-y={size_mm[1]}"]

    def geometry(self, who, device, options):
        out = self.run([f"{self.build}/bench/bench_frontend", device, "0", "1", *options], who)
        for line in out.splitlines():
            if line.startswith("geometry"):
                return tuple(int(x) for x in line.split()[1:3])
        raise RuntimeError(f"no geometry from {device}")

    def test_options(self, ppl, lines):
        """Resolution and area (whole millimetres, at most 200 each) that give the test
        backend the frame ppl x lines, or the nearest one found."""
        best = None
        low = max(1, int(max(ppl, lines) * 25.4 / 200) + 1)
        for res in range(low, 1201):
            for x in (int(ppl * 25.4 / res), int(ppl * 25.4 / res) + 1):
                for y in (int(lines * 25.4 / res), int(lines * 25.4 / res) + 1):
                    if not (0 < x <= 200 and 0 < y <= 200):
                        continue
                    p, l = int(res * x / 25.4), int(res * y / 25.4)
                    err = abs(p - ppl) / ppl + abs(l - lines) / lines
                    if best is None or err < best[0]:
                        best = (err, res, x, y)
            if best and best[0] == 0:
                break
        _, res, x, y = best
        opts = ["mode=Color", "depth=8", "test-picture=Color pattern", f"resolution={res}",
                "tl-x=0", "tl-y=0", f"br-x={x}", f"br-y={y}"]
        got = self.geometry("test", "test", opts)
        return opts, got

    def both_geometries(self, dpi, size_mm):
        self.profile(1)
        ours = self.geometry("ours", DEV, self.our_options(dpi, size_mm))
        topts, tgeom = self.test_options(*ours)
        if tgeom != ours:
            self.notes.append(f"{dpi} dpi: test backend frame {tgeom[0]}x{tgeom[1]} for our {ours[0]}x{ours[1]};"
                              " its speed is scaled by the pixel counts")
        return ours, topts, tgeom

    def scanimage_cmd(self, device, options, pages, out="p%d.pnm"):
        conv = {"tl-x": "-l", "tl-y": "-t", "br-x": "-x", "br-y": "-y"}
        args = ["scanimage", "-d", device, "--format=pnm", f"--batch={out}"]
        for o in options:
            k, v = o.split("=", 1)
            args += [conv.get(k, f"--{k}"), v]
        if device == "test":
            args.append(f"--batch-count={pages}")
        return args

    def clear_pages(self):
        for f in os.listdir(self.work):
            if f.startswith("p") and (f.endswith(".pnm") or f.endswith(".pnm.part")):
                os.unlink(f"{self.work}/{f}")

    def batch_once(self, who, cmd, pages, discard=False):
        """Seconds of one batch; with `discard`, every page goes to /dev/null through
        the file scanimage writes it to first (p<n>.pnm.part, renamed when done)."""
        self.clear_pages()
        if who == "ours":
            self.profile(pages // 2)
        if discard:
            for n in range(1, pages + 2):  # ours tries one page more and meets the empty feeder
                os.symlink("/dev/null", f"{self.work}/p{n}.pnm.part")
        t0 = time.monotonic()
        self.run(cmd, who, capture=False)
        t = time.monotonic() - t0
        n = len([f for f in os.listdir(self.work) if f.startswith("p") and f.endswith(".pnm")])
        self.clear_pages()
        if n != pages:
            raise RuntimeError(f"{who}: {n} pages instead of {pages}")
        return t

    # --- scanimage batches ---------------------------------------------------------
    def batches(self, resolutions, pages, runs):
        """Each batch twice: written to files, as a user's are, and discarded. The
        sandbox's tmpfs takes three quarters of a batch's time writing the files, the
        same for both backends, and its spread hides how far apart the two are."""
        for dpi in resolutions:
            ours, topts, tgeom = self.both_geometries(dpi, A4)
            scale = (tgeom[0] * tgeom[1]) / (ours[0] * ours[1])
            ocmd = self.scanimage_cmd(DEV, self.our_options(dpi, A4), pages)
            tcmd = self.scanimage_cmd("test", topts, pages)
            # A batch at 100 or 300 dpi is over in a few tenths of a second, where runs
            # of one batch were seen to take from 45 to 78 ms: three times the runs.
            batch_runs = runs * 3 if dpi <= 300 else runs
            for discard, sink in ((False, "files"), (True, "/dev/null")):
                o, t = [], []
                for _ in range(batch_runs):  # interleaved, so drifting load hits both alike
                    o.append(pages / self.batch_once("ours", ocmd, pages, discard))
                    t.append(pages / scale / self.batch_once("test", tcmd, pages, discard))
                self.add(f"scanimage {pages}-page batch, {dpi} dpi A4 colour, to {sink}", "pages/s", o, t,
                         "test backend", True, 1.0)

    def peak_kb(self, who, cmd, pages):
        self.clear_pages()
        if who == "ours":
            self.profile((pages + 1) // 2)
        # A fresh child per measurement: ru_maxrss of RUSAGE_CHILDREN is the largest
        # child so far, so each batch runs under its own python that reports its child.
        code = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],check=True,"
                "stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
                "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        kb = int(self.run([sys.executable, "-c", code, *cmd], who))
        self.clear_pages()
        return kb

    def memory(self, page_counts, runs):
        dpi = 300
        ours, topts, _ = self.both_geometries(dpi, A4)
        got = {}
        for pages in page_counts:
            # an odd count ends on a front side: the last sheet is scanned on one side only
            ocmd = self.scanimage_cmd(DEV, self.our_options(dpi, A4, DUPLEX if pages > 1 else "FlatBed"), pages)
            if pages == 1:
                ocmd = [a for a in ocmd if not a.startswith("--batch")] + ["-o", "p1.pnm"]
            tcmd = self.scanimage_cmd("test", topts, pages)
            o = [self.peak_kb("ours", ocmd, pages) for _ in range(runs)]
            t = [self.peak_kb("test", tcmd, pages) for _ in range(runs)]
            got[pages] = o
            self.add(f"peak memory of scanimage, {pages} page{'s' if pages > 1 else ''} 300 dpi A4", "kB",
                     o, t, "test backend", False)
        if len(page_counts) >= 2:
            a, b = page_counts[-2], page_counts[-1]
            self.add(f"peak memory {b} pages against {a} pages", "kB", got[b], got[a], f"{a} pages", False, 1.05)

    # --- what a frontend waits for -------------------------------------------------
    def first_byte(self, pages, runs):
        dpi = 300
        ours, topts, tgeom = self.both_geometries(dpi, A4)
        fe = f"{self.build}/bench/bench_frontend"
        self.profile(1)
        # The smoke run scans nothing with the test backend: under the sanitisers its
        # scans hang in the dynamic loader's lock often enough to fail a check that
        # is only there to keep our side of the benchmarks working.
        test_scans = not self.smoke
        flat = self.run([fe, DEV, "1", str(runs), *self.our_options(dpi, A4, "FlatBed")])
        tflat = self.run([fe, "test", "1", str(runs), *topts], "test") if test_scans else None
        self.profile(pages // 2)
        batch = self.run([fe, DEV, str(pages), str(runs), *self.our_options(dpi, A4)])
        tbatch = self.run([fe, "test", str(pages), str(runs), *topts], "test") if test_scans else None

        def samples(out, key):
            """The figures under `key`; None for a side that did not run."""
            if out is None:
                return None
            return [float(l.split()[1]) * 1e3 for l in out.splitlines() if l.startswith(key + " ")]

        self.add("time to first byte, 300 dpi A4 colour, no delays", "ms", samples(flat, "first"),
                 samples(tflat, "first"), "test backend", False, ("abs", 10.0))
        self.add(f"page-to-page gap, {pages}-page batch 300 dpi", "ms", samples(batch, "gap"),
                 samples(tbatch, "gap"), "test backend", False)
        self.add("sane_init + sane_get_devices through dll", "ms", samples(flat, "init"),
                 samples(tflat, "init"), "test backend", False)

    def listing(self, runs):
        o, t = [], []
        for _ in range(runs):
            for who, dest in (("ours", o), ("test", t)):
                t0 = time.monotonic()
                out = self.run(["scanimage", "-L"], who)
                dest.append((time.monotonic() - t0) * 1e3)
                if "device" not in out:
                    raise RuntimeError(f"scanimage -L lists nothing for {who}: {out!r}")
        self.add("scanimage -L (mDNS off)", "ms", o, t, "test backend", False, 1.2)

    # --- the table -----------------------------------------------------------------
    def table(self):
        head = ("case", "unit", "samples", "best", "median", "baseline", "base best", "base med", "ratio", "target", "")
        lines = []
        for case, unit, o, b, bname, higher, target in self.rows:
            best = max if higher else min
            om = statistics.median(o)
            bm = statistics.median(b) if b else None
            ratio = om / bm if bm else None
            if isinstance(target, tuple):
                tt = f"<= {target[1]:g} {unit}"
                verdict = "pass" if om <= target[1] else "short"
            elif target is None or ratio is None:
                tt, verdict = "", ""
            elif higher:
                tt = f">= {target:.2f}"
                verdict = "pass" if ratio >= target else "short"
            else:
                tt = f"<= {target:.2f}"
                verdict = "pass" if ratio <= target else "short"
            fmt = (lambda v: f"{v:.0f}") if unit in ("MB/s", "kB") else (lambda v: f"{v:.3g}")
            lines.append((case, unit, str(len(o)), fmt(best(o)), fmt(om), bname, fmt(best(b)) if b else "-",
                          fmt(bm) if b else "-", f"{ratio:.2f}" if ratio else "-", tt, verdict))
        widths = [max(len(r[i]) for r in [head, *lines]) for i in range(len(head))]
        out = []
        for r in [head, *lines]:
            out.append("  ".join(c.ljust(w) if i in (0, 1, 5, 9, 10) else c.rjust(w)
                                 for i, (c, w) in enumerate(zip(r, widths))).rstrip())
            if r is head:
                out.append("-" * len(out[0]))
        return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--quick", action="store_true", help="smaller pages and batches; not for the record")
    ap.add_argument("--smoke", action="store_true", help="tiny run that only checks the benchmarks work")
    ap.add_argument("--build-type", default="?")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", default=",".join(PARTS),
                    help="comma-separated parts to run, of " + ", ".join(PARTS))
    a = ap.parse_args()
    parts = set(a.only.split(","))
    if not parts <= set(PARTS):
        ap.error(f"--only takes {', '.join(PARTS)}")
    work = tempfile.mkdtemp(prefix="bench.", dir="/tmp")
    b = Bench(os.path.realpath(a.build), work, smoke=a.smoke)
    try:
        if a.smoke:
            b.delivery(100, (100.0, 100.0), 1, processes=1)
            b.first_byte(2, 1)
            b.listing(1)
            print(b.table())
            return 0
        runs = max(a.runs, 5)
        if "delivery" in parts:
            b.delivery(300 if a.quick else 600, A4, runs)
        if "batches" in parts:
            b.batches([100, 300] if a.quick else [100, 300, 600], 4 if a.quick else 20, runs)
        if "memory" in parts:
            b.memory([1, 2, 10] if a.quick else [1, 10, 50], runs)
        if "first-byte" in parts:
            b.first_byte(6 if a.quick else 20, runs)
        if "listing" in parts:
            b.listing(max(runs, LISTING_RUNS))
        cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
        print(f"build type {a.build_type}; pinned to cpus {cpus}; at least {runs} runs per figure"
              f"{' (quick: smaller pages and batches, not for the record)' if a.quick else ''}")
        print("samples: the runs (or page gaps) that went into a figure")
        print("best: the run of least time or memory (as a speed for MB/s and pages/s); "
              "ratio: median against the baseline's median,\n"
              "as a speed (targets >=) or as time or memory (targets <=)")
        print(b.table())
        for n in b.notes:
            print("note: " + n)
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
