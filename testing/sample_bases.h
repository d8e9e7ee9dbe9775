// The sample bases that other FidoNet software wrote, for tests that read
// every one of them.
#ifndef KIP_TESTING_SAMPLE_BASES_H_
#define KIP_TESTING_SAMPLE_BASES_H_

#include <string>
#include <vector>

#include "testing/fixtures.h"

namespace quib::testing {

// Copies the shared sample directory into dir (so that nothing a test runs
// touches the shared files) and returns the names of the bases in the
// copy, as OpenBase takes them, sorted: each packet, each directory of
// .msg files, each JAM header file and each Squish data file. Empty when
// the sample directory is absent (see SKIP_WITHOUT_SAMPLES) or cannot be
// copied.
std::vector<std::string> CopySampleBases(const TempDir& dir);

}  // namespace quib::testing

#endif  // KIP_TESTING_SAMPLE_BASES_H_
