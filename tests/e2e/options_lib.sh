# Shared by the option end-to-end tests: one registered network scanner, which the
# simulated core answers with the profile named in KAVRIN1_SIMCORE_PROFILE.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

FIX=$S/tests/fixtures/options
DEV='kavrin1:net1;dev0'
install_models
registry 'DEVICE=office , "SCN-1000W" , 0x3b19:0x1000 , IP-ADDRESS=127.0.0.1 '

use_profile() { export KAVRIN1_SIMCORE_PROFILE=$FIX/$1.profile; }

# The descriptors as a Python frontend sees them, one option per line.
descriptors() {
    frontend /usr/bin/python3 - "$DEV" <<'PY'
import sys
import sane
sane.init()
dev = sane.open(sys.argv[1])
for opt in dev.get_options():
    print(opt)
dev.close()
sane.exit()
PY
}
