# The SANE descriptions file parses and agrees with the sample model files and the
# backend's version; the hwdb entry compiles and matches the maker's USB devices only.
source "$KAVRIN1_SOURCE_DIR/tests/e2e/lib.sh"

# The sample model files keep some lines scrambled; compare with their plain text.
mkdir -p "$T/models"
for m in "$S"/packaging/models/*.ini; do
    "$B/tests/tool_unscramble" <"$m" >"$T/models/${m##*/}" || fail "cannot decode ${m##*/}"
done

python3 - "$S" "$T/models" <<'EOF'
import glob, re, sys

src, plain_models = sys.argv[1:3]
desc = f"{src}/docs/kavrin1.desc"

# The description format: ":keyword" followed by strings, ":keywords" or numbers;
# ";" starts a comment outside strings.
TOKEN = re.compile(r'\s*(?:(;[^\n]*)|(:[a-z]+)|"((?:\\.|[^"\\])*)"|(\S+))')

def parse(text):
    entries, lineno = [], 0
    for lineno, line in enumerate(text.splitlines(), 1):
        pos, cur = 0, None
        while pos < len(line):
            m = TOKEN.match(line, pos)
            if not m or m.end() == pos:
                break
            pos = m.end()
            comment, kw, string, other = m.groups()
            if comment is not None:
                break
            if kw is not None:
                if cur is None:
                    cur = (lineno, kw, [])
                    entries.append(cur)
                else:
                    cur[2].append(kw)
            elif string is not None:
                if cur is None:
                    raise SystemExit(f"{desc}:{lineno}: value without keyword")
                cur[2].append(string)
            elif other is not None:
                raise SystemExit(f"{desc}:{lineno}: unquoted value {other!r}")
    return entries

STRING_ARGS = {":backend": 1, ":version": 1, ":manpage": 1, ":url": 1, ":comment": 1,
               ":mfg": 1, ":model": 1, ":interface": 1, ":usbid": 2}
KEYWORD_ARGS = {":devicetype": {":scanner", ":stillcam", ":vidcam", ":meta", ":api"},
                ":status": {":minimal", ":basic", ":good", ":complete", ":untested", ":unsupported"},
                ":new": {":yes", ":no"}}

errors = []
entries = parse(open(desc).read())
for lineno, kw, args in entries:
    if kw in STRING_ARGS:
        if len(args) != STRING_ARGS[kw] or any(a.startswith(":") for a in args):
            errors.append(f"{lineno}: {kw} takes {STRING_ARGS[kw]} string(s), got {args}")
    elif kw in KEYWORD_ARGS:
        if len(args) != 1 or args[0] not in KEYWORD_ARGS[kw]:
            errors.append(f"{lineno}: {kw} {args} is not one of {sorted(KEYWORD_ARGS[kw])}")
    else:
        errors.append(f"{lineno}: unknown keyword {kw}")

kws = [kw for _, kw, _ in entries]
if kws[:1] != [":backend"]:
    errors.append(":backend must come first")
for need in (":backend", ":version", ":manpage", ":devicetype", ":mfg"):
    if kws.count(need) != 1:
        errors.append(f"{need} must appear once")
first = {kw: args for _, kw, args in reversed(entries)}
if first.get(":backend") != ["kavrin1"]:
    errors.append(":backend is not kavrin1")
if first.get(":manpage") != ["sane-kavrin1"]:
    errors.append(":manpage is not sane-kavrin1")
cmake = open(f"{src}/CMakeLists.txt").read()
version = re.search(r"project\(\s*kavrin1\s+VERSION\s+([\d.]+)", cmake).group(1)
if first.get(":version") != [version]:
    errors.append(f":version {first.get(':version')} differs from the project's {version}")

# Every model: an interface, a USB id of the maker and a status, following the :mfg.
models, cur = {}, None
for lineno, kw, args in entries:
    if kw == ":model":
        cur = models.setdefault(args[0], {"line": lineno})
    elif kw in (":interface", ":usbid", ":status") and cur is not None:
        cur[kw] = args
    elif kw in (":interface", ":usbid", ":status"):
        errors.append(f"{lineno}: {kw} outside a :model")
for name, m in models.items():
    for need in (":interface", ":usbid", ":status"):
        if need not in m:
            errors.append(f"model {name}: no {need}")
    if m.get(":interface") and set(m[":interface"][0].split()) - {"USB", "Ethernet"}:
        errors.append(f"model {name}: interface {m[':interface']}")
    if m.get(":usbid") and m[":usbid"][0].lower() != "0x3b19":
        errors.append(f"model {name}: vendor {m[':usbid'][0]} is not the maker's")

# The models of the sample model files, with their product ids, are all described.
sample = {}
for f in glob.glob(f"{plain_models}/*.ini"):
    for line in open(f, errors="replace"):
        fields = line.strip().split(",")
        if len(fields) >= 4 and re.match(r"0x[0-9a-fA-F]+$", fields[0].strip()):
            sample[fields[3].strip().strip('"')] = int(fields[0], 16)
if not sample:
    errors.append("no model lines in packaging/models/*.ini")
for name, pid in sorted(sample.items()):
    if name == "*":
        continue
    if name not in models:
        errors.append(f"sample model {name} is not described")
    elif ":usbid" in models[name] and int(models[name][":usbid"][1], 16) != pid:
        errors.append(f"model {name}: usbid {models[name][':usbid'][1]} but the model file says 0x{pid:04x}")

if errors:
    print("\n".join("FAIL: kavrin1.desc:" + e for e in errors), file=sys.stderr)
    sys.exit(1)
print(f"described models: {sorted(models)}")
EOF
pass "descriptions file parses and matches the model files"

# The hwdb entry compiles strictly and gives exactly the maker's devices the SANE mark.
mkdir -p "$T/hw/etc/udev/hwdb.d"
cp "$S/packaging/udev/60-kavrin1.hwdb" "$T/hw/etc/udev/hwdb.d/"
systemd-hwdb --root="$T/hw" update --strict 2>"$T/err" || fail "hwdb does not compile: $(cat "$T/err")"
[ -s "$T/err" ] && fail "hwdb compiles with messages: $(cat "$T/err")"
while read -r modalias want; do
    [ "$want" = - ] && want=
    got=$(systemd-hwdb --root="$T/hw" query "$modalias" | grep '^libsane_matched=' || true)
    expect_eq "hwdb $modalias" "$want" "$got"
done <<'CASES'
usb:v3B19p0100d0100dc00dsc00dp00ic06isc01ip01in00 libsane_matched=yes
usb:v3B19p1000 libsane_matched=yes
usb:v3B19p0050 libsane_matched=yes
usb:v3B18p0100 -
usb:v04A9p1904 -
CASES
pass "hwdb entry matches the maker's USB vendor only"
