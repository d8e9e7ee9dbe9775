// The packet format's row in the table of formats (base_format.h).
#ifndef KIP_MSGBASE_FORMATS_PKT_PKT_FORMAT_H_
#define KIP_MSGBASE_FORMATS_PKT_PKT_FORMAT_H_

#include "msgbase/base_format.h"

namespace quib {

extern const FormatDescriptor kPacketFormat;

}  // namespace quib

#endif  // KIP_MSGBASE_FORMATS_PKT_PKT_FORMAT_H_
