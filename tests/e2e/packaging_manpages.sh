# The manual pages render without a warning, have a NAME line that whatis can index,
# and mention every settings key, environment variable, fixed file path and tool
# option that the sources use; the sample settings file shows every key with the
# default the code uses.
source "$KAVRIN1_SOURCE_DIR/tests/e2e/lib.sh"
source "$S/tests/e2e/packaging_lib.sh"

pages=("$S/docs/sane-kavrin1.5" "$S/docs/kavrinscan1config.8" "$S/docs/kavrin1-record.1" "$S/docs/kavrin1-check.1")
for p in "${pages[@]}"; do
    LC_ALL=C MANWIDTH=80 man --warnings -l "$p" >"$T/${p##*/}.txt" 2>"$T/err" || fail "man -l ${p##*/}"
    [ -s "$T/err" ] && fail "${p##*/} renders with warnings: $(cat "$T/err")"
    [ -s "$T/${p##*/}.txt" ] || fail "${p##*/} renders empty"
    name=${p##*/}
    lexgrog "$p" | has ": \"${name%.*} - " || fail "whatis cannot parse the NAME line of ${p##*/}"
    # Wide, for matching: no line breaks inside the names looked for.
    LC_ALL=C MANWIDTH=250 man -l "$p" 2>/dev/null | col -bx >"$T/${p##*/}.wide"
done
pass "manual pages render without warnings"

"$B/tool/kavrinscan1config" -h >"$T/usage" 2>&1 || true

python3 - "$S" "$T/usage" "$T/sane-kavrin1.5.wide" "$T/kavrinscan1config.8.wide" "$T/kavrin1-check.1.wide" <<'EOF'
import glob, re, sys

src, usage_file, backend_page, tool_page, check_page = sys.argv[1:6]
backend_text = open(backend_page).read()
tool_text = open(tool_page).read()
both = backend_text + tool_text + open(check_page).read()

TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)

def strip_comments(text):
    """Comments say things about names; only code counts. String literals stay."""
    return TOKEN.sub(lambda m: m.group(0) if m.group(0)[0] in "\"'" else " ", text)

def sources(*dirs):
    out = {}
    for d in dirs:
        # A folder's sources lie in its subfolders (its rooms) too.
        for f in sorted(glob.glob(f"{src}/{d}/**/*.cpp", recursive=True) +
                        glob.glob(f"{src}/{d}/**/*.h", recursive=True)):
            out[f] = strip_comments(open(f, errors="replace").read())
    return out

def literal_of(name, texts):
    """The string a named constant stands for, or None."""
    for t in texts.values():
        m = re.search(r"\bchar\s*(?:\*\s*(?:const\s*)?)?%s\s*(?:\[\s*\])?\s*=\s*\"([^\"]*)\"" % re.escape(name), t)
        if m:
            return m.group(1)
    return None

def called_with(func_re, texts):
    found = set()
    for t in texts.values():
        for m in re.finditer(func_re + r"\s*\(\s*(\"([^\"]*)\"|[A-Za-z_][\w:]*)", t):
            if m.group(2) is not None:
                found.add(m.group(2))
            else:
                v = literal_of(m.group(1).split("::")[-1], texts)
                if v is not None:
                    found.add(v)
    return found

backend = sources("backend")
everything = sources("backend", "tool", "netconfig", "simcore")

keys = called_with(r"\bget_inifile_(?:string|int)", backend)
envs = called_with(r"\b(?:secure_)?getenv", everything)
paths = set()
for f, t in sources("backend", "tool", "netconfig").items():
    for m in re.finditer(r"\"(/(?:etc|opt|usr|tmp|proc|var|lib)/[^\"]*)\"", t):
        paths.add(m.group(1))

options = set()
for line in open(usage_file, errors="replace"):
    for m in re.finditer(r"(?:^|\s)(-[A-Za-z?][A-Za-z0-9:]?)", line):
        options.add(m.group(1))
for t in sources("tool").values():
    for m in re.finditer(r"\"(-[A-Za-z?][A-Za-z0-9:]{0,2})\"", t):
        options.add(m.group(1))

def norm(p):
    return re.sub(r"/+", "/", p)

def path_in(p, text):
    p = norm(p)
    if "%" in p:                 # a printf pattern: the page shows the pattern itself
        return p in norm(text) or p.split("%")[0] in norm(text)
    return re.search(re.escape(p) + r"(?![\w.-])", norm(text)) is not None

def word_in(w, text):
    tail = "" if w.endswith(":") else r"(?![\w])"
    return re.search(r"(?<![\w-])" + re.escape(w) + tail, text) is not None

missing = []
for what, found, check, text in (
        ("settings key", keys, word_in, backend_text),
        ("environment variable", envs, word_in, both),
        ("file path", paths, path_in, both),
        ("tool option", options, word_in, tool_text)):
    if not found:
        missing.append(f"no {what} found in the sources (extraction broken?)")
    for x in sorted(found):
        if not check(x, text):
            missing.append(f"{what} {x!r} is not in the manual pages")

# The environment the backend's frame relies on, even where no getenv names it.
for v in ("SANE_DEBUG_KAVRIN1", "SANE_CONFIG_DIR", "kvscan5_debuglog", "kvscan5_memchk",
          "KAVRIN1_SIMCORE_PROFILE", "KAVRIN1_SIMCORE_TRACE"):
    if not word_in(v, backend_text):
        missing.append(f"environment variable {v!r} is not in sane-kavrin1(5)")

# The sample settings file shows every key, commented out, with the default the code uses.
sample = {}
for line in open(f"{src}/packaging/kavrin1.ini"):
    m = re.match(r"#([A-Za-z_]\w*)=(.*)$", line.rstrip("\n"))
    if m:
        sample.setdefault(m.group(1), m.group(2))
defaults = {}
for t in backend.values():
    for m in re.finditer(r"\bget_inifile_int\s*\(\s*(\"([^\"]*)\"|[A-Za-z_][\w:]*)\s*,\s*(-?\d+)\s*\)", t):
        key = m.group(2) if m.group(2) is not None else literal_of(m.group(1).split("::")[-1], backend)
        defaults[key] = m.group(3)
    for m in re.finditer(r"\bget_inifile_string\s*\(\s*(\"([^\"]*)\"|[A-Za-z_][\w:]*)\s*,[^;]*?,\s*\"([^\"]*)\"\s*\)", t):
        key = m.group(2) if m.group(2) is not None else literal_of(m.group(1).split("::")[-1], backend)
        defaults[key] = m.group(3)
for k in sorted(keys):
    if k not in sample:
        missing.append(f"settings key {k!r} is not in packaging/kavrin1.ini")
    elif k in defaults and sample[k] != defaults[k]:
        missing.append(f"packaging/kavrin1.ini shows {k}={sample[k]}, the code's default is {defaults[k]!r}")

print("checked: keys=%s env=%s paths=%d options=%s" % (sorted(keys), sorted(envs), len(paths), sorted(options)))
if missing:
    print("\n".join("FAIL: " + m for m in missing), file=sys.stderr)
    sys.exit(1)
EOF
pass "every settings key, environment variable, file path and tool option is documented"
