// The SANE entry points.
#pragma once

#include <sane/sane.h>

#include "handle.h"

constexpr SANE_Int KAVRIN1_VERSION_CODE = 0x01000001;  // SANE_VERSION_CODE(1, 0, 1)

// Takes the handle's call lock and carries out a recorded cancel (for tests that hold
// no entry point of their own).
void settle_cancel(My_Scanner *h);

extern "C" {

SANE_Status sane_kavrin1_init(SANE_Int *version_code, SANE_Auth_Callback authorize);
void sane_kavrin1_exit(void);
SANE_Status sane_kavrin1_get_devices(const SANE_Device ***device_list, SANE_Bool local_only);
SANE_Status sane_kavrin1_open(SANE_String_Const devicename, SANE_Handle *handle);
void sane_kavrin1_close(SANE_Handle handle);
const SANE_Option_Descriptor *sane_kavrin1_get_option_descriptor(SANE_Handle handle, SANE_Int option);
SANE_Status sane_kavrin1_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action, void *value,
                                        SANE_Int *info);
SANE_Status sane_kavrin1_get_parameters(SANE_Handle handle, SANE_Parameters *params);
SANE_Status sane_kavrin1_start(SANE_Handle handle);
SANE_Status sane_kavrin1_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
void sane_kavrin1_cancel(SANE_Handle handle);
SANE_Status sane_kavrin1_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking);
SANE_Status sane_kavrin1_get_select_fd(SANE_Handle handle, SANE_Int *fd);

}  // extern "C"
