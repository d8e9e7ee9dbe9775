/*
 * Defines the FidoNet address that the fatal-error report names.
 */
#include "msgbase/version.h"

namespace quib {

const char* const kMakersAddress = "2:5020/2140.91";

}  // namespace quib
