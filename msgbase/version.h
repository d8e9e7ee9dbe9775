// Version of the library and of the kip collector built on it.
#ifndef KIP_MSGBASE_VERSION_H_
#define KIP_MSGBASE_VERSION_H_

namespace quib {

inline constexpr const char* kVersion = "0.2";

// The FidoNet address that the fatal-error report asks users to write to.
extern const char* const kMakersAddress;

}  // namespace quib

#endif  // KIP_MSGBASE_VERSION_H_
