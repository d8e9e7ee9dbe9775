// The JAM format's row in the table of formats (base_format.h).
#ifndef KIP_MSGBASE_FORMATS_JAM_JAM_FORMAT_H_
#define KIP_MSGBASE_FORMATS_JAM_JAM_FORMAT_H_

#include "msgbase/base_format.h"

namespace quib {

extern const FormatDescriptor kJamFormat;

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_JAM_JAM_FORMAT_H_
