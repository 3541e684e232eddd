// The 17 SANE options: table, get/set, scan area and frame parameters.
#pragma once

#include <cstdint>
#include <sane/sane.h>

#include "capability.h"
#include "handle.h"

enum {
    optCount = 0,
    optGroupMode,
    optMode,
    optResolution,
    optScanSrc,
    optBrightness,
    optContrast,
    optMultiFeedDetect,
    optSizeDetect,
    optSkewAdjust,
    optBlankRemoval,
    optBlankRemovalLvl,
    optGroupGeometry,
    optTLX,
    optTLY,
    optBRX,
    optBRY,
};
static_assert(optBRY + 1 == NUM_OPTIONS);

struct PAPER_SIZE {
    int32_t width;
    int32_t height;
    int32_t unit;  // as unitmm takes it: 0 thousandths of an inch, 1 hundredths of a millimetre
};

extern "C" {

extern SANE_Range rangeXmm;
extern SANE_Range rangeYmm;
// Lists of the handle whose options were set up last.
extern SANE_String_Const *scanModeList;
extern SANE_Word *scanResoList;
extern SANE_String_Const *scanSrcList;

extern const int32_t tblResolutionList[11];
extern const uint16_t tblColorTypeToBpp[6];
extern const PAPER_SIZE tblPaperList[25];

int InitOptions(My_Scanner *handle);
void clearOptions(My_Scanner *handle);
int SetupScanMode(My_Scanner *handle, int mode_id);
const char *debug_option_string(int index);
// Body of sane_get_option_descriptor.
const SANE_Option_Descriptor *my_get_option_descriptor(My_Scanner *handle, SANE_Int option);

SANE_String_Const *get_option_menu(My_Scanner *handle, const DEVCAP_LABEL *table, int count);
SANE_Word *get_option_menu_reso(My_Scanner *handle, const DEVCAP_RESO *table, int count);
int get_id_from_label(const DEVCAP_LABEL *table, const char *label, int count, int *id);
int get_scanmode_id(My_Scanner *handle, const char *label);
int get_scansrc_id(My_Scanner *handle, const char *label);
int get_reso_id(My_Scanner *handle, int resolution);
int get_reso_from_id(My_Scanner *handle, int id);
int get_colortype_from_scanmode(int mode_id);

// Body of sane_control_option: refuses an index outside the table and hands a get or
// a set on; the info word is 0 unless a set reports something.
SANE_Status my_control_option(My_Scanner *handle, SANE_Int option, SANE_Action action, void *value, SANE_Int *info);
SANE_Status my_control_get_option(My_Scanner *handle, int index, void *value);
SANE_Status my_control_set_option(My_Scanner *handle, int index, void *value, SANE_Int *info);

// The one place the current identifiers and the scan area (millimetres and pixels)
// are derived from the option values: every set, every frame computation and the
// set-up of a scan job call it once and then read the handle's fields.
SANE_Status SetupInternalParameters(My_Scanner *handle);
// The pixel area from the millimetre area; part of SetupInternalParameters.
int my_get_actual_scanarea(My_Scanner *handle);
// The frame the options ask for; during a scan the entry point then lets the job
// describe the page it delivers (scan_job_parameters).
SANE_Status my_sane_get_parameters(My_Scanner *handle, SANE_Parameters *params);

}  // extern "C"

// A frame of ppl x lines in the current colour mode: format, depth, bytes per line
// and the last-frame flag, as the mode's row layout has them.
void describe_frame(const My_Scanner *handle, SANE_Int ppl, SANE_Int lines, SANE_Parameters *params);
