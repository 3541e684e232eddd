// Page list, scan job with its reader thread, and image delivery.
#include "scan.h"

#include "bugchk.h"

namespace {
constexpr const char MODULE_NAME[] = "scan";
}  // namespace

extern "C" {

int initialize_pagelink(My_Scanner *) { return -1; }
int add_page_to_pagelink(My_Scanner *, VC_BMP_DATA *, int, unsigned) { return -1; }
pagelink *get_page_from_pagelink(My_Scanner *, int, int *skipped) {
    if (skipped != nullptr) *skipped = 0;
    return nullptr;
}
int unlock_last_pagelink_mutex(My_Scanner *) { return -1; }
int get_bmp_page_size(My_Scanner *, int *, int *, int *) { return -1; }
int remove_page_from_pagelink(My_Scanner *, int) { return -1; }
int remove_page_link(My_Scanner *) { return 0; }
int debug_print_all_pagelink(My_Scanner *) { return 0; }

SANE_Status my_sane_start(My_Scanner *) {
    ERROR_DETECT();
    return SANE_STATUS_INVAL;
}
SANE_Status scan_job_start(My_Scanner *) { return SANE_STATUS_INVAL; }
void *scan_all_page(void *) { return nullptr; }
int read_one_page(My_Scanner *) { return -1; }
SANE_Status my_sane_cancel(My_Scanner *) { return SANE_STATUS_GOOD; }
int scan_job_end(My_Scanner *) { return 0; }
void debug_print_scan_setting(const VC_SCAN_PARAM *) {}

SANE_Status my_sane_read(My_Scanner *, SANE_Byte *, SANE_Int, SANE_Int *length) {
    if (length != nullptr) *length = 0;
    return SANE_STATUS_INVAL;
}
int get_rawdata_from_vc_bmp(My_Scanner *, pagelink *, unsigned char *, int, int *length) {
    if (length != nullptr) *length = 0;
    return -1;
}
unsigned char check_next_end_of_job(My_Scanner *) { return 0; }
void debug_save_scanned_data(pagelink *) {}

}  // extern "C"
