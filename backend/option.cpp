// The 17 SANE options (first cut: definitions only, filled in next).
#include "option.h"

#include "bugchk.h"

namespace {
// Defines the option module's shared tables and entry points, whose results here are fixed and
// leave the handle and the output arguments untouched. Lists, menus and descriptors come back
// null, and mode and resolution lookups as -1, so a caller must test for both.
// SetupInternalParameters and my_sane_get_parameters report success, while InitOptions and the
// three control calls report an error.
constexpr const char MODULE_NAME[] = "option";
}  // namespace

extern "C" {

// SANE_Range holds minimum, maximum and step in that order, so both ends start at 0 here.
SANE_Range rangeXmm = {0, 0, 6553};
SANE_Range rangeYmm = {0, 0, 6553};
SANE_String_Const *scanModeList = nullptr;
SANE_Word *scanResoList = nullptr;
SANE_String_Const *scanSrcList = nullptr;

const int32_t tblResolutionList[11] = {100, 150, 200, 300, 400, 600, 1200, 2400, 4800, 9600, 19200};
// Indexed by colour type, so types 0 and 5 give 24 bits per pixel, 1 and 2 give 1, and 3 and 4
// give 8.
const uint16_t tblColorTypeToBpp[6] = {24, 1, 1, 8, 8, 24};
const PAPER_SIZE tblPaperList[25] = {};

int InitOptions(My_Scanner *) { return SANE_STATUS_NO_MEM; }
void clearOptions(My_Scanner *) {}
int SetupScanMode(My_Scanner *, int) { return 0; }
const char *debug_option_string(int) { return "optUNKNOWN         "; }
const SANE_Option_Descriptor *my_get_option_descriptor(My_Scanner *, SANE_Int) { return nullptr; }
SANE_String_Const *get_option_menu(My_Scanner *, const DEVCAP_LABEL *, int) { return nullptr; }
SANE_Word *get_option_menu_reso(My_Scanner *, const DEVCAP_RESO *, int) { return nullptr; }
int get_id_from_label(const DEVCAP_LABEL *, const char *, int, int *) {
    ERROR_DETECT();
    return SANE_STATUS_INVAL;
}
int get_scanmode_id(My_Scanner *, const char *) { return -1; }
int get_scansrc_id(My_Scanner *, const char *) { return 0; }
int get_reso_id(My_Scanner *, int) { return -1; }
int get_reso_from_id(My_Scanner *, int) { return -1; }
int get_colortype_from_scanmode(int) { return -2; }
SANE_Status my_control_option(My_Scanner *, SANE_Int, SANE_Action, void *, SANE_Int *) { return SANE_STATUS_INVAL; }
SANE_Status my_control_get_option(My_Scanner *, int, void *) { return SANE_STATUS_INVAL; }
SANE_Status my_control_set_option(My_Scanner *, int, void *, SANE_Int *) { return SANE_STATUS_INVAL; }
SANE_Status SetupInternalParameters(My_Scanner *) { return SANE_STATUS_GOOD; }
int my_get_actual_scanarea(My_Scanner *) { return 0; }
SANE_Status my_sane_get_parameters(My_Scanner *, SANE_Parameters *) { return SANE_STATUS_GOOD; }

}  // extern "C"
