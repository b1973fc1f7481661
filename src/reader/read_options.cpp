/*
 * Refuses a limit that is set to zero, since leaving it unset is how a caller asks for none; the
 * first zero in the order tested decides the message.
 */
#include "reader/read_options.hpp"

namespace korvane::reader {

Status ReadOptions::validate() const {
    if (max_work_units && *max_work_units == 0) return fail("max_work_units must be greater than zero");
    if (timeout_ms && *timeout_ms == 0) return fail("read timeout_ms must be greater than zero");
    if (max_xml_elements && *max_xml_elements == 0) return fail("max_xml_elements must be greater than zero");
    if (max_xml_attributes && *max_xml_attributes == 0) return fail("max_xml_attributes must be greater than zero");
    return {};
}

}  // namespace korvane::reader
